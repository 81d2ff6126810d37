// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "StgLib/stglib/shared/restorepoint/digests_recalc.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/stg_path.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "io/block/compression_spec.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "io/digest/file_signature.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::shared {

namespace {

// Keeps one restore descriptor per block of a file and answers reads, digests, masks and
// signatures from them. Layers are registered first, because descriptors name them by number;
// descriptors then pass the id and size checks, which also record key sets not yet held. A read
// goes from block id to descriptor, and either yields zeros for a sparse block or goes to the
// numbered layer through the prefetcher. File size and descriptor count grow together, so the
// length of a block's place can be worked out from its id alone.
const logging::channel_t& rp_channel() { return logging::channels::stg(); }

// What padded AES-CBC may add to an encrypted block.
constexpr std::uint64_t kCipherBlockSize = 16;

}  // namespace

// Compares the ids rather than the pointer addresses, so two separate pointers to equal ids count
// as one entry in the set of missing key sets.
bool keyset_id_less_t::operator()(const std::shared_ptr<crypto::CKeySetId>& a,
                                  const std::shared_ptr<crypto::CKeySetId>& b) const {
  return crypto::CKeySetId::SharedLess(a, b);
}

CFileRestorePoint::CFileRestorePoint(std::string fileName, std::uint64_t fileSize, std::uint64_t stdBlockSize)
    : m_keySets(std::make_shared<crypto::CRestoreKeySetCollection>()),
      m_blockSize(stdBlockSize),
      m_fileName(std::move(fileName)),
      m_fileSize(fileSize),
      m_layers(std::make_shared<CStubPrefetcher>()) {
  // The messages use m_fileName because the parameter has already been moved from. The descriptors
  // are built in the body, not in the initialiser list, so that a failure there also gets the file
  // name and sizes added.
  try {
    rp_channel().trace(util::str_format(
        "Initializing empty restore point. File name: [%1]. File size: [%2]. Standard block size: [%3].", m_fileName,
        fileSize, stdBlockSize));
    // Must come before BlocksOf, which divides by the block size.
    if (stdBlockSize == 0) throw exc::runtime_exc_t("The standard block size of the restore point is zero.");
    m_descriptors = std::make_shared<CBlockRestoreDescriptorsArray>(stdBlockSize);
    m_descriptors->Reset(BlocksOf(fileSize));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize restore point. File: [%1]. Length: [%2]. Standard block size: [%3].",
                            m_fileName, fileSize, stdBlockSize, e);
  }
}

// Rounds up by testing the remainder instead of adding the block size minus one, a sum that could
// overflow for sizes near the 64-bit limit. With 256 KiB blocks, 600 KiB gives 2 whole blocks and
// a remainder, so 3; a size of 0 gives 0 blocks.
std::uint64_t CFileRestorePoint::BlocksOf(std::uint64_t fileSize) const {
  const std::uint64_t count = fileSize / m_blockSize + (fileSize % m_blockSize != 0 ? 1 : 0);
  if (count > kMaxBlocksNum)
    throw exc::runtime_exc_t(
        "File size [%1] with the standard block size [%2] makes [%3] blocks, more than a restore point holds [%4].",
        fileSize, m_blockSize, count, kMaxBlocksNum);
  return count;
}

// Valid ids run from 0 to the count minus one, so an empty file refuses every id. The count is
// read on each call, so ids added by UpdateFileSize are accepted at once.
void CFileRestorePoint::CheckBlockId(std::uint64_t blockId) const {
  const std::uint64_t count = m_descriptors->GetCount();
  if (blockId >= count)
    throw exc::runtime_exc_t(
        "The block with the specified ID  [%1] does not exist in file restore snapshot. File: [%2]. Blocks number: "
        "[%3].",
        blockId, m_fileName, count);
}

// Every block but the last fills a whole standard block. For a file of 600 KiB with 256 KiB
// blocks, block 2 starts at 512 KiB and gets min(256, 88) = 88 KiB. Pass only ids below the block
// count: for those the product stays below the file size and can't overflow.
std::uint64_t CFileRestorePoint::PlaceLength(std::uint64_t blockId) const {
  const std::uint64_t offset = blockId * m_blockSize;
  return offset >= m_fileSize ? 0 : std::min(m_blockSize, m_fileSize - offset);
}

std::shared_ptr<cnt::CPropsDictionary> CFileRestorePoint::GetProps() {
  if (!m_props) throw exc::runtime_exc_t("Custom item properties is not specified for the item.");
  return m_props;
}

bool CFileRestorePoint::IsBlockInitialized(std::uint64_t blockId) {
  CheckBlockId(blockId);
  return m_descriptors->IsSet(blockId);
}

bool CFileRestorePoint::IsBlockSparse(std::uint64_t blockId) {
  CheckBlockId(blockId);
  // IsSet comes first, so that the descriptor is asked for its kind only where one has been set.
  return m_descriptors->IsSet(blockId) && m_descriptors->GetDescriptor(blockId).IsSparse();
}

bool CFileRestorePoint::IsBlockArchived(std::uint64_t blockId) {
  CheckBlockId(blockId);
  return m_descriptors->IsSet(blockId) && m_descriptors->GetDescriptor(blockId).IsArchived();
}

// The set of zero-block digests is shared by all readers and not const, so it is used only under
// the lock. The result goes into the caller's own vector, which stays valid after the lock is
// released.
void CFileRestorePoint::GetSparseDigest(std::uint64_t size, std::vector<char>& digest) {
  const std::lock_guard<std::mutex> guard(m_sparseDigestsLock);
  m_sparseDigests.GetSparseDigest(size, digest);
}

void CFileRestorePoint::GetBlockDigest(std::uint64_t blockId, std::vector<char>& digest) {
  const bool initialized = m_descriptors->IsSet(blockId);
  if (!initialized) throw exc::runtime_exc_t("Unable to get block digest: block is not initialized.");
  const SBlockRestoreDescriptor& descriptor = m_descriptors->GetDescriptor(blockId);
  // A sparse block has no stored bytes, so its digest comes from its length: a short last block
  // has another digest than a full-size one.
  if (descriptor.IsSparse()) {
    GetSparseDigest(descriptor.GetBlockSize(), digest);
    return;
  }
  descriptor.GetDigest(digest);
}

void CFileRestorePoint::FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) {
  try {
    logging::trace_t trace(rp_channel(), util::str_format("Filling thin allocation table for item '%1'.", m_fileName));
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < m_descriptors->GetCount(); ++i) {
      if (m_descriptors->IsSet(i) && m_descriptors->GetDescriptor(i).IsSparse()) continue;
      // The length is cut at the end of the file, so the table is never marked past it. With 600
      // KiB in 256 KiB blocks and block 1 sparse, the sum is 256 + 88 = 344 KiB.
      const std::uint64_t length = PlaceLength(i);
      table->SetByteRange(i * m_blockSize, length, true);
      sum += length;
    }
    trace.finish_with_message(util::str_format("Table is initialized. Size of non-zero data: '%1'.", sum));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to fill thin allocation table for item '%1'.", m_fileName, e);
  }
}

std::shared_ptr<digest::digests_array_t> CFileRestorePoint::GetDigests() {
  const std::uint64_t count = m_descriptors->GetCount();
  auto digests = std::make_shared<digest::digests_array_t>(kDigestSize, count);
  std::vector<char> digest;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The try stands inside the loop so that the failure can name the block it happened at.
    try {
      if (!m_descriptors->IsSet(i)) throw exc::runtime_exc_t("Block is not initialized.");
      m_descriptors->GetDescriptor(i).GetDigest(digest);
      digests->SetElement(i, digest);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to get digest of the [%1] block of item [%2].", i, m_fileName, e);
    }
  }
  return digests;
}

io::block::fib_block_ref_t CFileRestorePoint::ReadBlock(std::uint64_t blockId, std::uint32_t mode) {
  try {
    CheckBlockId(blockId);
    if (!m_descriptors->IsSet(blockId)) throw exc::runtime_exc_t("Restore block [%1] is not initialized.", blockId);
    const SBlockRestoreDescriptor& descriptor = m_descriptors->GetDescriptor(blockId);
    const std::uint64_t offset = blockId * m_blockSize;
    // The declared size is compared with the exact place here, at read time, because
    // UpdateFileSize can still lengthen the last block's place after its descriptor was set.
    // SetBlockDescriptor checks only the upper limit.
    const std::uint64_t place = PlaceLength(blockId);
    if (descriptor.IsSparse()) {
      // The zeros of a sparse block fill its place: a run of another length would shift every later
      // byte, or stand for bytes of the file that no layer holds.
      if (descriptor.GetBlockSize() != place)
        throw exc::runtime_exc_t("Sparse block declares [%1] bytes; its place in the file is [%2] bytes long.",
                                 descriptor.GetBlockSize(), place);
      return io::block::CreateSparseFibBlock(offset, blockId, place);
    }
    const io::block::data_block_ref_t data = m_layers->ReadBlock(descriptor.GetLayerIndex(), descriptor, mode);
    // Tested before the size check below, which goes through the reference.
    if (data.IsEmpty()) throw exc::runtime_exc_t("Restore layer [%1] gave no data block.", descriptor.GetLayerIndex());
    if (data->GetDataSize() != place)
      throw exc::runtime_exc_t("Stored block declares [%1] bytes; its place in the file is [%2] bytes long.",
                               data->GetDataSize(), place);
    return io::block::CreateFibBlock(offset, blockId, data);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve restore block [%1] for file [%2].", blockId, m_fileName, e);
  }
}

void CFileRestorePoint::ReadDataInBlock(std::uint64_t blockId, std::uint64_t offset, std::uint64_t count,
                                        void* buffer) {
  try {
    CheckBlockId(blockId);
    if (!m_descriptors->IsSet(blockId)) throw exc::runtime_exc_t("Restore block [%1] is not initialized.", blockId);
    const SBlockRestoreDescriptor& descriptor = m_descriptors->GetDescriptor(blockId);
    // Bytes past the block's place belong to another block of the storage, or to none.
    const std::uint64_t place = PlaceLength(blockId);
    // Written as a subtraction so that a huge count can't wrap around; the first test ensures that
    // place - offset is not negative. With a place of 88 KiB, offset 80 KiB and count 16 KiB, 16 >
    // 8 and the range is refused. Offset 88 KiB with count 0 passes.
    if (offset > place || count > place - offset)
      throw exc::runtime_exc_t("Range of [%1] bytes at offset [%2] lies beyond the block's [%3] bytes.", count, offset,
                               place);
    // A sparse block's bytes are zeros: the caller's buffer would otherwise hand on whatever it held.
    if (descriptor.IsSparse()) {
      // memset must not be given a null pointer even for zero bytes, so an empty range doesn't
      // touch the buffer.
      if (count != 0) std::memset(buffer, 0, count);
      return;
    }
    m_layers->ReadDataInBlock(descriptor.GetLayerIndex(), descriptor.GetLocation(), offset, count, buffer);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve restore block [%1] for file [%2].", blockId, m_fileName, e);
  }
}

std::shared_ptr<digest::file_signature_t> CFileRestorePoint::GetSignature() {
  const std::uint64_t count = m_descriptors->GetCount();
  auto digests = std::make_shared<digest::digests_array_t>(kDigestSize, count);
  std::vector<char> digest;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Goes through GetBlockDigest, so sparse blocks get the digest of their zeros, and the first
    // uninitialised block ends the whole call with an exception.
    GetBlockDigest(i, digest);
    digests->SetElement(i, digest);
  }
  return std::make_shared<digest::file_signature_t>(m_fileSize, m_blockSize, digests);
}

std::shared_ptr<digest::file_signature_t> CFileRestorePoint::SynthesizeFullSignature(
    const std::shared_ptr<digest::file_signature_t>& fullSignature) {
  try {
    // Digests are matched by block number, and equal numbers cover the same bytes only when both
    // block sizes are equal.
    if (fullSignature->GetBlockSize() != m_blockSize)
      throw exc::runtime_exc_t(
          "Size of the standard block in full image '%1' is not equal to block size in increment '%2'.",
          fullSignature->GetBlockSize(), m_blockSize);
    // The result has this file's block count and size, not the full image's. If the full image has
    // 3 blocks and this file 5, blocks 3 and 4 must be initialised here or the call fails; if the
    // full image is longer, its extra digests are ignored.
    const std::uint64_t count = m_descriptors->GetCount();
    const std::shared_ptr<digest::digests_array_t> full = fullSignature->GetDigests();
    const std::uint64_t fullCount = full ? full->GetCount() : 0;
    auto digests = std::make_shared<digest::digests_array_t>(kDigestSize, count);
    std::vector<char> digest;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (m_descriptors->IsSet(i)) {
        GetBlockDigest(i, digest);
      } else {
        if (i >= fullCount)
          throw exc::runtime_exc_t(
              "Digest for block number '%1' is not defined in signature of full image ('%2' blocks in total).", i,
              fullCount);
        full->GetElement(i, digest);
      }
      digests->SetElement(i, digest);
    }
    return std::make_shared<digest::file_signature_t>(m_fileSize, m_blockSize, digests);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Unable to synthesize signature of the full disk image. Disk: '%1', current disk size: '%2', standard block "
        "size: '%3', full restore point size: '%4'.",
        m_fileName, m_fileSize, m_blockSize, fullSignature ? fullSignature->GetFileSize() : 0, e);
  }
}

// Works in two passes: the first sorts the blocks by layer and settles the sparse ones at once,
// the second lets each layer digest its own blocks into the shared sink. Uninitialised blocks are
// counted and logged but don't fail the call.
std::shared_ptr<digest::file_signature_t> CFileRestorePoint::RecalcDigests(IRecalcProgressSource& progressSource,
                                                                           std::uint64_t& total) {
  const std::shared_ptr<progress::progress_base_t> progress = progressSource.CreateProgress(m_fileSize);
  auto sink = std::make_shared<CDigestsRecalcSink>(m_blockSize, m_fileSize, progress);
  // Ordered by layer number: the layers run in that order.
  std::map<std::uint16_t, std::shared_ptr<IRestoreLayerDigestsRecalcHandle>> handles;
  std::uint64_t uninitialized = 0;
  std::vector<char> digest;
  for (std::uint64_t i = 0; i < m_descriptors->GetCount(); ++i) {
    if (!m_descriptors->IsSet(i)) {
      ++uninitialized;
      continue;
    }
    const SBlockRestoreDescriptor& descriptor = m_descriptors->GetDescriptor(i);
    if (descriptor.IsSparse()) {
      GetSparseDigest(descriptor.GetBlockSize(), digest);
      sink->PushBlockDigest(i, digest);
      continue;
    }
    // The map's operator[] adds an empty pointer for a layer met for the first time. As the handle
    // is a reference into the map, the assignment below stores the new handle there, and later
    // blocks of that layer reuse it.
    std::shared_ptr<IRestoreLayerDigestsRecalcHandle>& handle = handles[descriptor.GetLayerIndex()];
    if (!handle) handle = GetRestoreLayer(descriptor.GetLayerIndex())->CreateDigestsRecalcHandle();
    handle->AddBlock(i, descriptor);
  }
  if (uninitialized != 0)
    rp_channel().warning("Some blocks are not initialized in restore point, blocks count: [%1].", uninitialized);
  for (const auto& [index, handle] : handles) handle->RecalcDigests(sink, *m_keySets);
  // Read only after all handles have run, since they are what reports to the sink. The output is
  // the number of bad blocks, despite its name.
  total = sink->GetBadBlocksCount();
  return std::make_shared<digest::file_signature_t>(m_fileSize, m_blockSize, sink->GetDigests());
}

void CFileRestorePoint::AddKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) {
  // SetBlockDescriptor fills this set, so a key set may arrive before or after the descriptors
  // that need it. Erasing an id that isn't there does nothing.
  m_missingKeySetIds.erase(keySet->GetId());
  m_keySets->AddKeySet(keySet);
}

void CFileRestorePoint::AddAuxiliaryKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) {
  m_keySets->AddAuxKeySet(keySet);
}

std::shared_ptr<cnt::CBlocksBitMask> CFileRestorePoint::GetInitializedBlocksMask() {
  logging::trace_t trace(rp_channel(), "Obtaining already initialized blocks mask.");
  // Built from the same file size and block size as the descriptors, so bit i stands for block i.
  // The mask is a snapshot: later descriptors or a larger file don't change it.
  auto mask = std::make_shared<cnt::CBlocksBitMask>(m_fileSize, m_blockSize, false);
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < m_descriptors->GetCount(); ++i) {
    if (!m_descriptors->IsSet(i)) continue;
    mask->SetBit(i, true);
    ++count;
  }
  trace.finish_with_message(
      util::str_format("Blocks mask was obtained. [%1] blocks have already been initialized.", count));
  return mask;
}

std::shared_ptr<cnt::CBlocksBitMask> CFileRestorePoint::GetArchBlocksMask() {
  logging::trace_t trace(rp_channel(),
                         util::str_format("Obtaining bitmask of archived blocks for file '%1'", m_fileName));
  auto mask = std::make_shared<cnt::CBlocksBitMask>(m_fileSize, m_blockSize, false);
  for (std::uint64_t i = 0; i < m_descriptors->GetCount(); ++i)
    if (m_descriptors->IsSet(i) && m_descriptors->GetDescriptor(i).IsArchived()) mask->SetBit(i, true);
  trace.finish_quietly();
  return mask;
}

// The caller fills in the block ids; only the flags are written. An id out of range throws, with
// the entries before it already updated.
void CFileRestorePoint::GetInitializedBlocksInfo(std::vector<SBlockInitInfo>& blocks) {
  for (SBlockInitInfo& block : blocks) block.initialized = IsBlockInitialized(block.blockId);
}

void CFileRestorePoint::UpdateFileSize(std::uint64_t newSize, bool final) {
  if (m_fileSizeFinal) return;
  if (newSize > m_fileSize) {
    // Computed before anything changes, so a size with too many blocks throws and leaves the
    // restore point as it was. Growing from 600 to 1000 KiB with 256 KiB blocks goes from 3 to 4
    // blocks: block 2's place grows from 88 to 256 KiB and block 3 gets 232 KiB.
    const std::uint64_t count = BlocksOf(newSize);
    rp_channel().info(util::str_format("Increasing file restore point size. New file size: [%1].", newSize));
    m_descriptors->Resize(count);
    m_fileSize = newSize;
  }
  // Set even when the size did not grow: a smaller or equal size is ignored, but the final flag
  // with it still counts.
  m_fileSizeFinal = final;
}

std::uint16_t CFileRestorePoint::AddRestoreLayer(const std::shared_ptr<IRestoreLayer>& layer) {
  // Descriptors carry a 16-bit layer number.
  if (m_layers->GetExtentsCount() > 0xFFFF)
    throw exc::runtime_exc_t("Restore point of file [%1] already has [%2] restore layers.", m_fileName,
                             m_layers->GetExtentsCount());
  return static_cast<std::uint16_t>(m_layers->AddExtent(layer));
}

void CFileRestorePoint::CheckDeclaredSizes(std::uint64_t blockId, const SBlockRestoreDescriptor& descriptor) const {
  // An uninitialised descriptor declares no size to check.
  if (!descriptor.IsInitialized()) return;
  std::uint64_t declared = 0;
  const char* what = "Stored";
  switch (descriptor.GetKind()) {
    case SBlockRestoreDescriptor::ESparse:
      declared = descriptor.GetBlockSize();
      what = "Sparse";
      break;
    case SBlockRestoreDescriptor::EDataBlock: {
      const SDataBlockRef& location = descriptor.GetLocation();
      declared = location.uncompressedSize;
      // An uncompressed block is stored at its own size, which sizes the read; padded CBC adds
      // up to one cipher block to an encrypted one.
      if (!location.IsLegacyFormat() && location.compression == io::block::kCompressionNone) {
        const std::uint64_t padding = crypto::CKeySetId::IsNullPtr(descriptor.GetKeySetId()) ? 0 : kCipherBlockSize;
        // With 256 KiB blocks (262144 bytes), an encrypted block may take 262160 bytes. At 262161
        // the stored size becomes the declared one and the check at the end refuses it; without a
        // key set that happens from 262145 on.
        if (location.compressedSize > m_blockSize + padding)
          declared = std::max<std::uint64_t>(declared, location.compressedSize);
      }
      break;
    }
    // Kinds other than sparse and data block all end here and are reported as archived.
    default:
      declared = descriptor.GetA();
      what = "Archived";
      break;
  }
  if (declared > m_blockSize)
    throw exc::runtime_exc_t("%1 block [%2] of file [%3] declares [%4] bytes, more than the standard block size [%5].",
                             std::string(what), blockId, m_fileName, declared, m_blockSize);
}

void CFileRestorePoint::SetBlockDescriptor(std::uint64_t blockId, const SBlockRestoreDescriptor& descriptor) {
  CheckBlockId(blockId);
  // Both checks run before the descriptor is stored, so a refused one leaves the block's earlier
  // state in place.
  CheckDeclaredSizes(blockId, descriptor);
  m_descriptors->SetDescriptor(blockId, descriptor);
  if (!descriptor.IsInitialized()) return;
  const std::shared_ptr<crypto::CKeySetId> keySetId = descriptor.GetKeySetId();
  // A null id means that the block needs no key set. The lookup in the set comes first and spares
  // the search of both collections for the many blocks that can share one missing id.
  if (crypto::CKeySetId::IsNullPtr(keySetId) || m_missingKeySetIds.count(keySetId) != 0) return;
  if (!m_keySets->GetKeySets().FindById(*keySetId) && !m_keySets->GetAuxKeySets().FindById(*keySetId))
    m_missingKeySetIds.insert(keySetId);
}

// Only records the state: it doesn't check that every block is initialised, and descriptors can
// still be set afterwards.
void CFileRestorePoint::SetCompleted(const std::shared_ptr<CFibSrcRestoreInfo>& info) {
  m_completed = true;
  m_srcInfo = info;
}

void CFileRestorePoint::SetBlocksDescriptors(const std::shared_ptr<CBlockRestoreDescriptorsList>& descriptors) {
  // The list keeps the position of the walk itself, so it must not be walked elsewhere at the same
  // time. If a descriptor is refused, those before it stay set.
  for (CBlockRestoreDescriptorsList::pair_ptr_t pair = descriptors->First(); pair; pair = descriptors->Next())
    SetBlockDescriptor(pair->blockIndex, pair->descriptor);
}

void CFileRestorePoint::GetBlocksStgPaths(const std::vector<std::uint64_t>& blockIds,
                                          std::vector<stglib::CStgPath>& paths) {
  std::set<std::uint16_t> seen;
  for (const std::uint64_t id : blockIds) {
    CheckBlockId(id);
    if (!m_descriptors->IsSet(id)) continue;
    const SBlockRestoreDescriptor& descriptor = m_descriptors->GetDescriptor(id);
    if (descriptor.IsSparse()) continue;
    // Repeats are recognised by layer number. Blocks in layers 1, 0, 1 give the path of layer 1,
    // then that of layer 0. Paths are appended, so whatever the caller's vector already held stays
    // in front.
    if (!seen.insert(descriptor.GetLayerIndex()).second) continue;
    paths.emplace_back(GetRestoreLayer(descriptor.GetLayerIndex())->GetStgLayerPath().ToString());
  }
}

}  // namespace stglib::shared
