// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/fib_block.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/block/zero_block_digest.h"
#include "io/pool/pools_mngr.h"

namespace io::block {

namespace {

// Builds pooled FIB blocks and converts them to and from streams and file block records. Blocks
// come from one shared pool, get an identity, and then either a data block or nothing; the empty
// reference is what makes a block sparse. MakeFibBlock and MakeBlockRec are the two directions of
// the record conversion: both copy the bytes, so record and block share no buffer, and both carry
// the compression code as a history of at most one entry. A sparse block becomes real zero bytes
// in a record, so it comes back from there as a data block.
fib_block_ref_t take_fib_block() { return pool::CPoolsMngr::InstanceShared()->GetFibBlockPool()->Take(); }

// Equal is allowed: with a block size of 1048576, a length of 1048576 passes and 1048577 throws.
void check_record_sparse_length(std::uint64_t length, std::uint64_t blockSize) {
  if (length > blockSize)
    throw exc::runtime_exc_t("Sparse block is longer than the block size. Block length: [%1]. Block size: [%2].",
                             util::to_str(length), util::to_str(blockSize));
}

}  // namespace

// Both members must be cleared: a data block left from an earlier use would make a new sparse
// block report itself as a data block.
void CFibBlock::Init() {
  m_dataBlock.Release();
  m_identity = block_identity_t();
}

CDataBlock& CFibBlock::GetDataBlock() {
  if (m_dataBlock.IsEmpty()) throw exc::runtime_exc_t("Sparse block does not have attached data-block.");
  return *m_dataBlock;
}

const CDataBlock& CFibBlock::GetDataBlock() const {
  if (m_dataBlock.IsEmpty()) throw exc::runtime_exc_t("Sparse block does not have attached data-block.");
  return *m_dataBlock;
}

std::string CFibBlock::ToString() const {
  return "Block ID:[" + util::to_str(m_identity.GetBlockId()) + "]," + "offset:[" +
         util::to_str(m_identity.GetOffset()) + "]," + "size:[" + util::to_str(m_identity.GetLength()) + "]," +
         (IsSparse() ? "Sparse block" : "Data block");
}

fib_block_ref_t CFibBlock::Clone() const {
  fib_block_ref_t copy = take_fib_block();
  copy->m_identity = m_identity;
  // Copying the reference instead would leave both FIB blocks sharing one data block, so a
  // transform on one would change the other.
  if (!IsSparse()) copy->m_dataBlock = m_dataBlock->Clone(nullptr, nullptr);
  return copy;
}

void CFibBlock::Serialize(binary_stream_tt& stream) const {
  m_identity.Serialize(stream);
  // This flag is the only thing that tells a reader whether a data block follows, so it must agree
  // with the condition on the next write.
  stream.WriteValue(static_cast<std::uint32_t>(IsSparse() ? 0 : 1));
  if (!IsSparse()) m_dataBlock->Serialize(stream);
}

fib_block_ref_t CFibBlock::Deserialize(binary_stream_tt& stream) {
  try {
    fib_block_ref_t block = take_fib_block();
    block->m_identity.Deserialize(stream);
    // Any nonzero flag means a data block follows; on zero the reference stays empty and the block
    // is sparse.
    if (stream.ReadValue<std::uint32_t>() != 0) block->m_dataBlock = CDataBlock::Deserialize(stream);
    return block;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize FIB block.", e);
  }
}

// For a data block that serializes to 1056 bytes this gives 1060; a sparse block gives 4 whatever
// its length.
std::uint64_t CFibBlock::GetSerializedSize() const { return IsSparse() ? 4 : 4 + m_dataBlock->GetSerializedSize(); }

fib_block_ref_t CreateSparseFibBlock(std::uint64_t offset, std::uint64_t blockId, std::uint64_t length) {
  fib_block_ref_t block = take_fib_block();
  block->SetIdentity(block_identity_t(blockId, offset, length));
  return block;
}

fib_block_ref_t CreateFibBlock(std::uint64_t offset, std::uint64_t blockId, const data_block_ref_t& dataBlock) {
  if (dataBlock.IsEmpty()) throw exc::runtime_exc_t("nullptr");
  fib_block_ref_t block = take_fib_block();
  block->SetIdentity(block_identity_t(blockId, offset, dataBlock->GetDataSize()));
  block->SetDataBlock(dataBlock);
  return block;
}

fib_block_ref_t CreateFibBlock(std::uint64_t offset, std::uint64_t blockId, const content_ref_t& content) {
  if (content.GetPtr() == nullptr) throw exc::runtime_exc_t("nullptr");
  data_block_ref_t dataBlock =
      CDataBlock::Create(content->GetSize(), kCompressionNone, content, digest_ref_t(), nullptr);
  return CreateFibBlock(offset, blockId, dataBlock);
}

fib_block_ref_t MakeFibBlock(const BlockRecPtr& record) {
  if (!record) throw exc::runtime_exc_t("nullptr");
  digest_ref_t digest;
  if (const digest_bytes_ptr_t bytes = record->GetAttachedRef()) digest.assign(*bytes);
  const std::shared_ptr<buf_t> buffer = record->GetPreallocatedBuf();
  const buf_transforms_history_t& history = buffer->GetHistory();
  std::uint8_t compression = kCompressionNone;
  // A data block holds a single compression code, so content that went through two or more
  // transforms cannot be described and is refused.
  if (history.GetSize() > 1)
    throw exc::runtime_exc_t("The block compression history is too long: [%1].", history.GetSize());
  history.GetLast(compression);
  const std::uint64_t size = buffer->GetDataSize();
  content_ref_t content = AllocContentBuf(size);
  if (content.GetPtr() == nullptr) throw exc::runtime_exc_t("nullptr");
  if (size != 0) std::memcpy(content->GetData(), buffer->GetData(), static_cast<std::size_t>(size));
  const block_identity_t& identity = record->GetIdentity();
  // The data size is the identity's length, not the buffer's: a block of 1048576 bytes compressed
  // to 300000 keeps 1048576 here while its content holds 300000. CreateFibBlock then takes its
  // length from this value, so the identity survives unchanged.
  data_block_ref_t dataBlock = CDataBlock::Create(identity.GetLength(), compression, content, digest, nullptr);
  return CreateFibBlock(identity.GetOffset(), identity.GetBlockId(), dataBlock);
}

BlockRecPtr MakeBlockRec(const zero_block_digest_t& zeroDigest, const fib_block_ref_t& fibBlock,
                         std::uint64_t blockSize) {
  if (fibBlock.IsEmpty()) throw exc::runtime_exc_t("nullptr");
  const block_identity_t& identity = fibBlock->GetIdentity();
  if (fibBlock->IsSparse()) check_record_sparse_length(identity.GetLength(), blockSize);
  BlockRecPtr record = BlockRecPtr::Create();
  record->SetIdentity(identity);
  auto digest = std::make_shared<pool::byte_vector_t>();
  if (fibBlock->IsSparse()) {
    const std::uint64_t length = identity.GetLength();
    // This may fill and digest a zero buffer of the full length, one more reason for checking the
    // length first.
    zeroDigest.GetDigest(length, *digest);
    record->SetAttachedRef(digest);
    const std::shared_ptr<buf_t> buffer = record->GetOrCreateBuf(length);
    if (length != 0) std::memset(buffer->GetData(), 0, static_cast<std::size_t>(length));
    buffer->SetDataSize(length);
    buffer->GetHistory().Clear();
    return record;
  }
  CDataBlock& dataBlock = fibBlock->GetDataBlock();
  // A missing digest is no error here: the record then gets an empty byte vector attached.
  const digest_ref_t blockDigest = dataBlock.CopyDigest();
  digest->assign(blockDigest.data(), blockDigest.data() + blockDigest.size());
  record->SetAttachedRef(digest);
  // This loads the block if needed; a data block with empty content yields null and is refused.
  const CContentBuf* content = dataBlock.GetContentBuf();
  if (content == nullptr) throw exc::runtime_exc_t("nullptr");
  const std::uint64_t size = content->GetSize();
  const std::shared_ptr<buf_t> buffer = record->GetOrCreateBuf(size);
  if (size != 0) std::memcpy(buffer->GetData(), content->GetData(), static_cast<std::size_t>(size));
  buffer->SetDataSize(size);
  buffer->GetHistory().Clear();
  const std::uint8_t compression = dataBlock.GetCompression();
  // Uncompressed content is recorded as an empty history, which MakeFibBlock reads back as
  // kCompressionNone.
  if (compression != kCompressionNone) buffer->GetHistory().Push(compression);
  return record;
}

const pool::byte_vector_t& data_block_metrics_t::GetDigest() const {
  if (m_digest.IsEmpty()) throw exc::runtime_exc_t("Data block metrics does not contain block digest.");
  return *m_digest;
}

void data_block_metrics_t::Assign(const digest_ref_t& digest, const keyset_id_ptr_t& keySetId, std::uint64_t length) {
  m_length = length;
  // When both references already hold the same digest buffer, the assignment is skipped.
  if (digest.get() != m_digest.get()) m_digest = digest;
  m_keySetId = keySetId;
}

}  // namespace io::block
