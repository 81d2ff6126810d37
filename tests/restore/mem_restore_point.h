// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A file restore point in memory for the restore engine's tests: every block is missing from
// the chain, sparse, or a real stored data block (plain, compressed or encrypted) made afresh
// from its bytes on each read, and the signature is the MD5 of each block's bytes.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "crypto/keyset_collection.h"
#include "io/block/compression_spec.h"
#include "io/block/fib_block.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "io/digest/file_signature.h"
#include "tests/transfer/transfer_test_support.h"

namespace restoretest {

// The MD5 of each block of a byte image.
inline std::shared_ptr<digest::file_signature_t> signature_of(const std::string& image, std::uint64_t blockSize) {
  // Rounds up so that a short tail gets a digest of its own: 10000 bytes in blocks of 4096 give
  // 14095 / 4096 = 3 blocks. An empty image gives no digests, and the block size must not be 0,
  // since it is the divisor.
  const std::uint64_t count = (image.size() + blockSize - 1) / blockSize;
  // 16 is the length of an MD5 digest in bytes; GetSignature builds its array with the same width,
  // so the two signatures can be compared.
  auto digests = std::make_shared<digest::digests_array_t>(16, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // substr stops at the end of the image, so the last digest covers only the bytes that are
    // there: 1808 of them for block 2 of a 10000-byte image in blocks of 4096.
    const std::string md5 = transfertest::md5_of(image.substr(i * blockSize, blockSize));
    digests->SetElement(i, md5.data(), md5.size());
  }
  return std::make_shared<digest::file_signature_t>(image.size(), blockSize, std::move(digests));
}

// Holds one entry per block, indexed by block id. The setters replace whole entries, and the
// IFileRestorePoint overrides answer from them at the time of the call, so a test may change a
// block between two reads. The public fields are the rest of the state a test can preset or
// inspect.
class mem_restore_point_t : public stglib::shared::IFileRestorePoint {
 public:
  enum class kind_t { missing, sparse, data };

  mem_restore_point_t(std::string name, std::uint64_t fileSize, std::uint64_t blockSize)
      : m_name(std::move(name)), m_fileSize(fileSize), m_blockSize(blockSize) {
    // A block size of 0 leaves the table empty instead of dividing by zero. Otherwise the count is
    // rounded up for a short last block, and each new entry starts as missing until a setter fills
    // it.
    if (blockSize != 0) m_blocks.resize((fileSize + blockSize - 1) / blockSize);
  }

  // Every block of the image stored (in the given form), all-zero blocks too.
  static std::shared_ptr<mem_restore_point_t> FromImage(const std::string& image, std::uint64_t blockSize,
                                                        std::uint8_t compression = io::block::kCompressionNone) {
    auto point = std::make_shared<mem_restore_point_t>("disk.img", image.size(), blockSize);
    // The constructor has already sized the table from the image, so its size drives the loop, and
    // substr gives the last block its shorter length.
    for (std::uint64_t i = 0; i < point->m_blocks.size(); ++i)
      point->SetData(i, image.substr(i * blockSize, blockSize), compression);
    // A new point reports itself as not completed; here each block has just been filled, so the
    // flag can be raised.
    point->completed = true;
    return point;
  }

  // Keeps the bytes in plain form; compression and encryption are applied only when ReadBlock
  // builds the stored block. The length is not compared with the block's place in the file, so a
  // block of the wrong length can be set up on purpose. An id past the table makes at() throw
  // std::out_of_range.
  void SetData(std::uint64_t id, std::string bytes, std::uint8_t compression = io::block::kCompressionNone,
               crypto::keyset_ptr_t keySet = nullptr) {
    // The brace list fills block_t in the order its fields are declared, so reordering those
    // fields means changing this list and the one in SetSparse.
    m_blocks.at(id) = {kind_t::data, std::move(bytes), compression, std::move(keySet), 0};
  }
  // A sparse length of 0 is the block's own length; another one is what damaged metadata says.
  void SetSparse(std::uint64_t id, std::uint64_t sparseLength = 0) {
    m_blocks.at(id) = {kind_t::sparse, {}, 0, nullptr, sparseLength};
  }
  // An empty brace list restores the defaults of block_t, which drops the old bytes and key set
  // and makes the kind missing again.
  void SetMissing(std::uint64_t id) { m_blocks.at(id) = {}; }
  // The block count the restore point reports, whatever the file size says.
  void SetBlocksCount(std::uint64_t count) { m_blocks.resize(count); }

  std::string GetFileName() override { return m_name; }
  std::uint64_t GetStdBlockSize() override { return m_blockSize; }
  std::uint64_t GetTotalBlocksNum() override { return m_blocks.size(); }
  std::uint64_t GetFileSize() override { return m_fileSize; }
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override {
    // Throws when no properties were set, while GetBackupMeta returns the same pointer even when
    // it is null.
    if (!props) throw exc::runtime_exc_t("Custom item properties is not specified for the item.");
    return props;
  }
  std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() override { return props; }
  // A sparse block counts as initialized; only a missing one does not. An id past the table throws
  // from Block rather than giving false.
  bool IsBlockInitialized(std::uint64_t id) override { return Block(id).kind != kind_t::missing; }
  bool IsBlockSparse(std::uint64_t id) override { return Block(id).kind == kind_t::sparse; }
  void FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) override {
    for (std::uint64_t i = 0; i < m_blocks.size(); ++i) {
      // Only sparse blocks stay unmarked. A missing block is marked as allocated just like a data
      // block.
      if (m_blocks[i].kind == kind_t::sparse) continue;
      const std::uint64_t start = i * m_blockSize;
      // The last range is cut at the end of the file: with 10000 bytes in blocks of 4096, block 2
      // starts at 8192 and marks 1808 bytes.
      table->SetByteRange(start, std::min(m_blockSize, m_fileSize - start), true);
    }
  }
  io::block::fib_block_ref_t ReadBlock(std::uint64_t id, std::uint32_t) override {
    // Counted before the lookup, so a read that then fails on a missing block or a bad id is
    // counted too.
    ++reads;
    const block_t& block = Block(id);
    const std::uint64_t offset = id * m_blockSize;
    switch (block.kind) {
      case kind_t::missing:
        throw exc::runtime_exc_t("Restore block [%1] is not initialized.", util::to_str(id));
      case kind_t::sparse:
        // A recorded length of 0 stands for the block's real place in the file, which is shorter
        // for the last block; another value is passed on as it is, even when it does not fit.
        return io::block::CreateSparseFibBlock(
            offset, id, block.sparseLength != 0 ? block.sparseLength : std::min(m_blockSize, m_fileSize - offset));
      case kind_t::data:
        break;
    }
    // Reached only by data blocks, as the other kinds have returned or thrown. The stored form is
    // built anew for each call from the bytes, the codec and the key set.
    return io::block::CreateFibBlock(offset, id,
                                     transfertest::stored_block(block.bytes, block.compression, block.keySet));
  }
  bool IsCompleted() override { return completed; }
  // Digests are taken over plain contents, so the compression or key set of a block does not
  // change the signature. One missing block makes the whole call fail.
  std::shared_ptr<digest::file_signature_t> GetSignature() override {
    auto digests = std::make_shared<digest::digests_array_t>(16, m_blocks.size());
    for (std::uint64_t i = 0; i < m_blocks.size(); ++i) {
      const block_t& block = m_blocks[i];
      if (block.kind == kind_t::missing)
        throw exc::runtime_exc_t("Unable to get block digest: block is not initialized.");
      // Used for sparse blocks alone, which are hashed as zeros of their real place in the file.
      // The sparseLength that ReadBlock reports plays no part here, so a damaged length leaves the
      // signature as it was.
      const std::uint64_t length = std::min(m_blockSize, m_fileSize - i * m_blockSize);
      const std::string md5 =
          transfertest::md5_of(block.kind == kind_t::data ? block.bytes : std::string(length, '\0'));
      digests->SetElement(i, md5.data(), md5.size());
    }
    return std::make_shared<digest::file_signature_t>(m_fileSize, m_blockSize, std::move(digests));
  }
  // Hands out a reference to the member, so it is valid only as long as this restore point lives,
  // and changes made through it show in keySets.
  crypto::CRestoreKeySetCollection& GetKeySetCollection() override { return keySets; }

  // The builder's side: not used by readers.
  std::shared_ptr<cnt::CBlocksBitMask> GetInitializedBlocksMask() override {
    throw exc::CNotImplExc("mem_restore_point_t", "GetInitializedBlocksMask");
  }
  void UpdateFileSize(std::uint64_t, bool) override { throw exc::CNotImplExc("mem_restore_point_t", "UpdateFileSize"); }
  std::uint16_t AddRestoreLayer(const std::shared_ptr<stglib::shared::IRestoreLayer>&) override {
    throw exc::CNotImplExc("mem_restore_point_t", "AddRestoreLayer");
  }
  void SetBlockDescriptor(std::uint64_t, const stglib::shared::SBlockRestoreDescriptor&) override {
    throw exc::CNotImplExc("mem_restore_point_t", "SetBlockDescriptor");
  }
  // The restore information is ignored; only the flag changes.
  void SetCompleted(const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>&) override { completed = true; }

  // Neither the stream nor its readers ask for these.
  std::uint64_t GetArchBlocksNum() override { throw NotImpl("GetArchBlocksNum"); }
  std::uint64_t GetArchBlocksTotalSize() override { throw NotImpl("GetArchBlocksTotalSize"); }
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>&) override { throw NotImpl("SetProps"); }
  void GetBlockDigest(std::uint64_t, std::vector<char>&) override { throw NotImpl("GetBlockDigest"); }
  std::shared_ptr<digest::digests_array_t> GetDigests() override { throw NotImpl("GetDigests"); }
  // Goes through the two-argument overload, so the call adds exactly one to reads.
  io::block::fib_block_ref_t ReadBlock(std::uint64_t id) override { return ReadBlock(id, 0); }
  void ReadDataInBlock(std::uint64_t, std::uint64_t, std::uint64_t, void*) override {
    throw NotImpl("ReadDataInBlock");
  }
  std::shared_ptr<stglib::shared::CFibSrcRestoreInfo> GetFibSrcRestoreInfo() override {
    throw NotImpl("GetFibSrcRestoreInfo");
  }
  std::shared_ptr<digest::file_signature_t> RecalcDigests(stglib::shared::IRecalcProgressSource&,
                                                          std::uint64_t&) override {
    throw NotImpl("RecalcDigests");
  }
  std::shared_ptr<digest::file_signature_t> SynthesizeFullSignature(
      const std::shared_ptr<digest::file_signature_t>&) override {
    throw NotImpl("SynthesizeFullSignature");
  }
  void GetMissingKeySetIds(stglib::shared::keyset_id_set_t&) override { throw NotImpl("GetMissingKeySetIds"); }
  void AddKeySet(const std::shared_ptr<crypto::CKeySet>&) override { throw NotImpl("AddKeySet"); }
  void AddAuxiliaryKeySet(const std::shared_ptr<crypto::CKeySet>&) override { throw NotImpl("AddAuxiliaryKeySet"); }
  std::shared_ptr<cnt::CBlocksBitMask> GetArchBlocksMask() override { throw NotImpl("GetArchBlocksMask"); }
  void GetInitializedBlocksInfo(std::vector<SBlockInitInfo>&) override { throw NotImpl("GetInitializedBlocksInfo"); }
  bool IsFileSizeFinal() override { throw NotImpl("IsFileSizeFinal"); }
  std::shared_ptr<crypto::CRestoreKeySetCollection> GetSharedKeySetCollection() override {
    throw NotImpl("GetSharedKeySetCollection");
  }
  void SetBlocksDescriptors(const std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsList>&) override {
    throw NotImpl("SetBlocksDescriptors");
  }
  void GetBlocksStgPaths(const std::vector<std::uint64_t>&, std::vector<stglib::CStgPath>&) override {
    throw NotImpl("GetBlocksStgPaths");
  }
  std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsArray> GetBlockDescriptors() override {
    throw NotImpl("GetBlockDescriptors");
  }

  // Null until a test assigns it, which is the state GetProps refuses.
  std::shared_ptr<cnt::CPropsDictionary> props;
  crypto::CRestoreKeySetCollection keySets;
  bool completed = false;
  // Number of ReadBlock calls, failed ones included; a test can use it to see whether blocks were
  // fetched.
  int reads = 0;

 private:
  // One entry of the table. The field order is relied on by the brace lists in SetData and
  // SetSparse, and the defaults describe a missing block.
  struct block_t {
    kind_t kind = kind_t::missing;
    std::string bytes;
    std::uint8_t compression = 0;
    crypto::keyset_ptr_t keySet;
    std::uint64_t sparseLength = 0;
  };

  // Returns the exception instead of throwing it, so that the throw stands in the caller and a
  // method with a result needs no return statement after it.
  static exc::CNotImplExc NotImpl(const char* method) { return exc::CNotImplExc("mem_restore_point_t", method); }

  const block_t& Block(std::uint64_t id) const {
    // Guards the unchecked index below for IsBlockInitialized, IsBlockSparse and ReadBlock. The
    // setters use at() instead and so fail with a different exception.
    if (id >= m_blocks.size())
      throw exc::runtime_exc_t("The block with the specified ID  [%1] does not exist in file restore snapshot.",
                               util::to_str(id));
    return m_blocks[id];
  }

  std::string m_name;
  std::uint64_t m_fileSize;
  std::uint64_t m_blockSize;
  std::vector<block_t> m_blocks;
};

// Reads the restore point's blocks as they are; a block the chain lacks fails as the restore
// point block reader fails it.
class mem_block_reader_t : public stglib::shared::IBlockReader {
 public:
  explicit mem_block_reader_t(std::shared_ptr<stglib::shared::IFileRestorePoint> point) : m_point(std::move(point)) {}

  // Reads the ids in the given order and stops at the first that fails, with the blocks read
  // before it already in the map. An id listed twice is read twice, and the later block replaces
  // the earlier one.
  void ReadBlocks(const std::vector<std::uint64_t>& ids, blocks_map_t& blocks) override {
    // Not blocks[id] = ...: GCC 12 follows the release of the empty reference that operator[]
    // puts into a new node down to the pool's atomic counter (a false -Wstringop-overflow).
    for (const std::uint64_t id : ids) blocks.insert_or_assign(id, ReadBlock(id));
  }
  io::block::fib_block_ref_t ReadBlock(std::uint64_t id) override {
    // Checked first so that a missing block fails with this reader's message about an incremental
    // backup, not with the message the restore point's own ReadBlock would give.
    Check(id);
    return m_point->ReadBlock(id, 0);
  }
  bool IsBlockInitialized(std::uint64_t id) override { return m_point->IsBlockInitialized(id); }
  // The result tells whether the block is sparse, not whether it is present: a missing block
  // throws, and a stored data block gives false.
  bool CheckBlock(std::uint64_t id) override {
    Check(id);
    return m_point->IsBlockSparse(id);
  }
  std::uint64_t GetStdBlockSize() override { return m_point->GetStdBlockSize(); }
  std::uint64_t GetFileSize() override { return m_point->GetFileSize(); }

 private:
  void Check(std::uint64_t id) {
    if (!m_point->IsBlockInitialized(id))
      throw exc::runtime_exc_t(
          "The specified backup is incremental and doesn't contain block required for restore, block number '%1'.",
          util::to_str(id));
  }

  std::shared_ptr<stglib::shared::IFileRestorePoint> m_point;
};

}  // namespace restoretest
