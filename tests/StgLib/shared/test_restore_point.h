/*
 * Collects what a storage layer's export hands over and turns it back into the bytes of the file.
 * Layers register and receive an index, descriptors fill the slots and name a layer by that index,
 * and a read goes from slot to layer to data. A layer must therefore be registered before a block
 * that names it is read, and every slot must be set before the whole file is restored or its
 * digests are gathered. The file size decides the number of slots and can grow until it is
 * declared final. Nothing here takes a lock, so concurrent calls need ordering from outside.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/block_restore_descriptors.h"
#include "StgLib/stglib/shared/file_restore_point.h"
#include "StgLib/stglib/shared/restore_layer.h"
#include "compression/compressor.h"
#include "core/exc/exceptions.h"
#include "crypto/keyset_collection.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"

namespace stgtest {

// A file restore point in memory for the storage layer tests: one descriptor slot per block,
// the registered restore layers, and a read of each block through its layer. It stands in for
// the restore engine's own and does only what the layers and readers under test call.
class test_restore_point_t : public stglib::shared::IFileRestorePoint {
 public:
  test_restore_point_t(std::string name, std::uint64_t fileSize, std::uint64_t blockSize = 0x100000)
      : m_name(std::move(name)), m_blockSize(blockSize), m_fileSize(fileSize), m_descriptors(blockSize) {
    // All slots start out unset, which is what IsBlockInitialized and the masks report until
    // descriptors arrive.
    m_descriptors.Reset(block_count(fileSize));
  }

  std::string GetFileName() override { return m_name; }
  std::uint64_t GetStdBlockSize() override { return m_blockSize; }
  std::uint64_t GetTotalBlocksNum() override { return m_descriptors.GetCount(); }
  std::uint64_t GetFileSize() override { return m_fileSize; }
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override {
    // A test that needs properties assigns `props` first. GetBackupMeta returns the same pointer
    // but hands out null instead of throwing.
    if (!props) throw exc::runtime_exc_t("Custom item properties is not specified for the item.");
    return props;
  }
  std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() override { return props; }
  bool IsBlockInitialized(std::uint64_t blockId) override { return m_descriptors.IsSet(blockId); }
  bool IsBlockSparse(std::uint64_t blockId) override { return m_descriptors.GetDescriptor(blockId).IsSparse(); }
  void FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>&) override {
    throw exc::CNotImplExc("test_restore_point_t", "FillThinAllocationTable");
  }
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId, std::uint32_t mode) override {
    // Counted before the checks, so a read that throws is included as well.
    ++reads;
    if (!m_descriptors.IsSet(blockId)) throw exc::runtime_exc_t("Block [%1] is not initialized.", blockId);
    const stglib::shared::SBlockRestoreDescriptor& descriptor = m_descriptors.GetDescriptor(blockId);
    const std::uint64_t offset = blockId * m_blockSize;
    // A sparse block is built here without asking a layer. Its length is cut at the end of the
    // file: with 143417 bytes in 65536-byte blocks, block 2 starts at 131072 and has 12345 bytes.
    if (descriptor.IsSparse())
      return io::block::CreateSparseFibBlock(offset, blockId, std::min(m_blockSize, m_fileSize - offset));
    // at() throws if the descriptor names an index that no layer was given.
    return io::block::CreateFibBlock(offset, blockId,
                                     m_layers.at(descriptor.GetLayerIndex())->GetBlockSource(descriptor, mode));
  }
  bool IsCompleted() override { return completions > 0; }
  std::shared_ptr<digest::file_signature_t> GetSignature() override {
    throw exc::CNotImplExc("test_restore_point_t", "GetSignature");
  }
  crypto::CRestoreKeySetCollection& GetKeySetCollection() override { return m_keySets; }
  std::shared_ptr<cnt::CBlocksBitMask> GetInitializedBlocksMask() override {
    auto mask = std::make_shared<cnt::CBlocksBitMask>(m_fileSize, m_blockSize, false);
    for (std::uint64_t i = 0; i < m_descriptors.GetCount(); ++i)
      if (m_descriptors.IsSet(i)) mask->SetBit(i, true);
    return mask;
  }
  std::shared_ptr<cnt::CBlocksBitMask> GetArchBlocksMask() override {
    auto mask = std::make_shared<cnt::CBlocksBitMask>(m_fileSize, m_blockSize, false);
    for (std::uint64_t i = 0; i < m_descriptors.GetCount(); ++i)
      if (m_descriptors.IsSet(i) && m_descriptors.GetDescriptor(i).IsArchived()) mask->SetBit(i, true);
    return mask;
  }
  std::shared_ptr<digest::digests_array_t> GetDigests() override {
    // Each element has room for 16 bytes, the length of an MD5 digest. Unlike the masks, which
    // leave unset blocks out, this fails on the first unset block.
    auto digests = std::make_shared<digest::digests_array_t>(16, m_descriptors.GetCount());
    for (std::uint64_t i = 0; i < m_descriptors.GetCount(); ++i) {
      if (!m_descriptors.IsSet(i)) throw exc::runtime_exc_t("Block is not initialized.");
      std::vector<char> digest;
      m_descriptors.GetDescriptor(i).GetDigest(digest);
      digests->SetElement(i, digest.data(), digest.size());
    }
    return digests;
  }
  void SetBlocksDescriptors(const std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsList>& list) override {
    // The count is noted before the base class handles the list, so a batch is recorded even if
    // handling it throws; a null list is recorded as 0.
    batches.push_back(list ? list->GetCount() : 0);
    IFileRestorePoint::SetBlocksDescriptors(list);
  }
  void UpdateFileSize(std::uint64_t newSize, bool final) override {
    // Once the size is final, later calls change nothing. Before that the size can only grow: a
    // call with 100 and `final` on a 200-byte file keeps 200 but still closes it to changes.
    if (m_final) return;
    if (newSize > m_fileSize) {
      m_fileSize = newSize;
      m_descriptors.Resize(block_count(newSize));
    }
    m_final = final;
  }
  std::uint16_t AddRestoreLayer(const std::shared_ptr<stglib::shared::IRestoreLayer>& layer) override {
    // Layers are only ever appended, so an index handed out stays valid for the life of the point.
    // It is the position in the vector, starting at 0.
    m_layers.push_back(layer);
    return static_cast<std::uint16_t>(m_layers.size() - 1);
  }
  void SetBlockDescriptor(std::uint64_t blockId, const stglib::shared::SBlockRestoreDescriptor& descriptor) override {
    m_descriptors.SetDescriptor(blockId, descriptor);
  }
  // Completions are counted, not just flagged, so a test can tell one call from two.
  void SetCompleted(const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>&) override { ++completions; }

  const stglib::shared::SBlockRestoreDescriptor& Descriptor(std::uint64_t blockId) const {
    return m_descriptors.GetDescriptor(blockId);
  }
  stglib::shared::CBlockRestoreDescriptorsArray& Descriptors() { return m_descriptors; }
  const std::vector<std::shared_ptr<stglib::shared::IRestoreLayer>>& Layers() const { return m_layers; }
  bool IsFinal() const { return m_final; }

  // The file as a restore would write it: every block read through its layer and decompressed,
  // sparse blocks as zeros.
  std::string Restore() {
    std::string out;
    for (std::uint64_t i = 0; i < GetTotalBlocksNum(); ++i) {
      // An unset block makes ReadBlock throw, so a file with gaps is never returned as if it were
      // complete.
      const io::block::fib_block_ref_t block = ReadBlock(i, 0);
      const std::uint64_t length = std::min(m_blockSize, m_fileSize - i * m_blockSize);
      if (block->IsSparse()) {
        out.append(length, '\0');
        continue;
      }
      io::block::CDataBlock& data = block->GetDataBlock();
      alglib::compress::CCompressorImpl decompressor(io::block::kCompressionNone, m_blockSize);
      // Compressing to "none" is how the block gets decompressed: its content buffer then holds
      // the plain bytes.
      data.Compress(decompressor);
      const io::block::CContentBuf* content = data.GetContentBuf();
      // The content's own size is used, not `length`, so a block stored with the wrong size shows
      // up as a difference in the result.
      out.append(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
    }
    return out;
  }

  std::shared_ptr<cnt::CPropsDictionary> props;
  int completions = 0;
  int reads = 0;
  // The pair count of every list handed over.
  std::vector<std::uint64_t> batches;

 private:
  // Rounds up so that a short last block gets a slot: 143417 bytes in blocks of 65536 give 3, and
  // an empty file gives 0.
  std::uint64_t block_count(std::uint64_t size) const { return (size + m_blockSize - 1) / m_blockSize; }

  std::string m_name;
  std::uint64_t m_blockSize;
  std::uint64_t m_fileSize;
  bool m_final = false;
  stglib::shared::CBlockRestoreDescriptorsArray m_descriptors;
  std::vector<std::shared_ptr<stglib::shared::IRestoreLayer>> m_layers;
  crypto::CRestoreKeySetCollection m_keySets;
};

}  // namespace stgtest
