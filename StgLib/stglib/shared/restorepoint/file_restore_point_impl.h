// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/stub_prefetcher.h"
#include "compression/digest_calc.h"

namespace stglib::shared {

// One file in backup as it was at a point of a backup chain: its name, size and standard
// block size, one restore descriptor per block, the restore layers that serve the stored
// blocks (registered with a prefetcher, a layer's number is its position in registration
// order), the key sets encrypted blocks need, the item's properties and the FIB's source
// information.
//
// No lock: one thread fills it (the restore point builder) before it is shared, and readers
// change nothing but the zero-block digests, which are guarded.
class CFileRestorePoint : public IFileRestorePoint {
 public:
  // More blocks than this come only from a damaged size: the descriptors' bit per block would
  // need 128 MiB (with 256 KiB blocks a file of 256 TiB).
  static constexpr std::uint64_t kMaxBlocksNum = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kDigestSize = 16;

  // Every block uninitialised; a block size of 0 and a size of too many blocks are refused.
  CFileRestorePoint(std::string fileName, std::uint64_t fileSize, std::uint64_t stdBlockSize);
  CFileRestorePoint(const CFileRestorePoint&) = delete;
  CFileRestorePoint& operator=(const CFileRestorePoint&) = delete;

  std::string GetFileName() override { return m_fileName; }
  std::uint64_t GetStdBlockSize() override { return m_blockSize; }
  std::uint64_t GetTotalBlocksNum() override { return m_descriptors->GetCount(); }
  std::uint64_t GetArchBlocksNum() override { return m_descriptors->GetArchBlocksNum(); }
  std::uint64_t GetArchBlocksTotalSize() override { return m_descriptors->GetArchBlocksTotalSize(); }
  std::uint64_t GetFileSize() override { return m_fileSize; }
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override;
  std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() override { return m_props; }
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override { m_props = props; }
  bool IsBlockInitialized(std::uint64_t blockId) override;
  bool IsBlockSparse(std::uint64_t blockId) override;
  void GetBlockDigest(std::uint64_t blockId, std::vector<char>& digest) override;
  void FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) override;
  std::shared_ptr<digest::digests_array_t> GetDigests() override;
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) override { return ReadBlock(blockId, 0); }
  // A stored block whose declared size is not the length of its place in the file is refused:
  // only a damaged storage declares one, and written out it would shift or cut the file.
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId, std::uint32_t mode) override;
  // The range must lie inside the block's place in the file.
  void ReadDataInBlock(std::uint64_t blockId, std::uint64_t offset, std::uint64_t count, void* buffer) override;
  bool IsCompleted() override { return m_completed; }
  std::shared_ptr<CFibSrcRestoreInfo> GetFibSrcRestoreInfo() override { return m_srcInfo; }
  std::shared_ptr<digest::file_signature_t> GetSignature() override;
  std::shared_ptr<digest::file_signature_t> RecalcDigests(IRecalcProgressSource& progressSource,
                                                          std::uint64_t& total) override;
  std::shared_ptr<digest::file_signature_t> SynthesizeFullSignature(
      const std::shared_ptr<digest::file_signature_t>& fullSignature) override;
  void GetMissingKeySetIds(keyset_id_set_t& ids) override { ids = m_missingKeySetIds; }
  crypto::CRestoreKeySetCollection& GetKeySetCollection() override { return *m_keySets; }
  void AddKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) override;
  void AddAuxiliaryKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) override;
  std::shared_ptr<cnt::CBlocksBitMask> GetInitializedBlocksMask() override;
  std::shared_ptr<cnt::CBlocksBitMask> GetArchBlocksMask() override;
  void GetInitializedBlocksInfo(std::vector<SBlockInitInfo>& blocks) override;
  void UpdateFileSize(std::uint64_t newSize, bool final) override;
  std::uint16_t AddRestoreLayer(const std::shared_ptr<IRestoreLayer>& layer) override;
  // A descriptor that declares more bytes than the standard block size is refused: a sparse
  // block's size sizes its zero block and the zeros written for it, a stored block's the read.
  void SetBlockDescriptor(std::uint64_t blockId, const SBlockRestoreDescriptor& descriptor) override;
  void SetCompleted(const std::shared_ptr<CFibSrcRestoreInfo>& info) override;
  bool IsFileSizeFinal() override { return m_fileSizeFinal; }
  std::shared_ptr<crypto::CRestoreKeySetCollection> GetSharedKeySetCollection() override { return m_keySets; }
  void SetBlocksDescriptors(const std::shared_ptr<CBlockRestoreDescriptorsList>& descriptors) override;
  void GetBlocksStgPaths(const std::vector<std::uint64_t>& blockIds, std::vector<stglib::CStgPath>& paths) override;
  std::shared_ptr<CBlockRestoreDescriptorsArray> GetBlockDescriptors() override { return m_descriptors; }

  // Initialised and of the archived kind.
  bool IsBlockArchived(std::uint64_t blockId);

  // The layer of a number ("Invalid extent id." beyond the list) and the number of layers.
  std::shared_ptr<IRestoreLayer> GetRestoreLayer(std::uint64_t index) { return m_layers->GetExtent(index); }
  std::uint64_t GetRestoreLayersNum() const { return m_layers->GetExtentsCount(); }

 private:
  std::uint64_t BlocksOf(std::uint64_t fileSize) const;
  void CheckBlockId(std::uint64_t blockId) const;
  void CheckDeclaredSizes(std::uint64_t blockId, const SBlockRestoreDescriptor& descriptor) const;
  // The length of block i's place in the file.
  std::uint64_t PlaceLength(std::uint64_t blockId) const;
  void GetSparseDigest(std::uint64_t size, std::vector<char>& digest);

  keyset_id_set_t m_missingKeySetIds;
  std::shared_ptr<crypto::CRestoreKeySetCollection> m_keySets;
  std::shared_ptr<CBlockRestoreDescriptorsArray> m_descriptors;
  std::uint64_t m_blockSize;
  std::string m_fileName;
  std::shared_ptr<CFibSrcRestoreInfo> m_srcInfo;
  std::shared_ptr<cnt::CPropsDictionary> m_props;
  std::mutex m_sparseDigestsLock;
  alglib::calc::CSparseDigestsSet m_sparseDigests;
  std::uint64_t m_fileSize;
  bool m_fileSizeFinal = false;
  bool m_completed = false;
  std::shared_ptr<CStubPrefetcher> m_layers;
};

}  // namespace stglib::shared
