// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"

namespace synch {
class CMtaLock;
}

namespace backup {

// A file restore point handed out by the multi-threaded apartment. Reads of plain values (sizes,
// counts, flags, metadata) go straight to the wrapped restore point; everything that reads blocks,
// digests or layers or changes the restore point runs under the apartment's MTA lock, so it never
// meets backup work on the same storages. Three operations are refused.
class CMtaFileRestorePointProxy : public stglib::shared::IFileRestorePoint {
 public:
  CMtaFileRestorePointProxy(std::shared_ptr<synch::CMtaLock> lock,
                            std::shared_ptr<stglib::shared::IFileRestorePoint> restorePoint);
  // Releases the wrapped restore point under the lock, so it is destroyed there when this was its
  // last holder; when the lock cannot be taken it is released without it and the failure logged.
  ~CMtaFileRestorePointProxy() override;
  CMtaFileRestorePointProxy(const CMtaFileRestorePointProxy&) = delete;
  CMtaFileRestorePointProxy& operator=(const CMtaFileRestorePointProxy&) = delete;

  std::string GetFileName() override;
  std::uint64_t GetStdBlockSize() override;
  std::uint64_t GetTotalBlocksNum() override;
  std::uint64_t GetArchBlocksNum() override;
  std::uint64_t GetArchBlocksTotalSize() override;
  std::uint64_t GetFileSize() override;
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override;
  std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() override;
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  bool IsBlockInitialized(std::uint64_t blockId) override;
  bool IsBlockSparse(std::uint64_t blockId) override;
  void GetBlockDigest(std::uint64_t blockId, std::vector<char>& digest) override;
  void FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) override;
  std::shared_ptr<digest::digests_array_t> GetDigests() override;
  // The two-argument form with mode 0, so under the lock as well.
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) override;
  io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId, std::uint32_t mode) override;
  // Refused: "CMtaFileRestorePointProxy::ReadDataInBlock is not implemented.".
  void ReadDataInBlock(std::uint64_t blockId, std::uint64_t offset, std::uint64_t count, void* buffer) override;
  bool IsCompleted() override;
  std::shared_ptr<stglib::shared::CFibSrcRestoreInfo> GetFibSrcRestoreInfo() override;
  std::shared_ptr<digest::file_signature_t> GetSignature() override;
  std::shared_ptr<digest::file_signature_t> RecalcDigests(stglib::shared::IRecalcProgressSource& progressSource,
                                                          std::uint64_t& total) override;
  std::shared_ptr<digest::file_signature_t> SynthesizeFullSignature(
      const std::shared_ptr<digest::file_signature_t>& fullSignature) override;
  void GetMissingKeySetIds(stglib::shared::keyset_id_set_t& ids) override;
  crypto::CRestoreKeySetCollection& GetKeySetCollection() override;
  void AddKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) override;
  void AddAuxiliaryKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) override;
  std::shared_ptr<cnt::CBlocksBitMask> GetInitializedBlocksMask() override;
  std::shared_ptr<cnt::CBlocksBitMask> GetArchBlocksMask() override;
  // Refused: "Not implemented.".
  void GetInitializedBlocksInfo(std::vector<SBlockInitInfo>& blocks) override;
  void UpdateFileSize(std::uint64_t newSize, bool final) override;
  std::uint16_t AddRestoreLayer(const std::shared_ptr<stglib::shared::IRestoreLayer>& layer) override;
  void SetBlockDescriptor(std::uint64_t blockId, const stglib::shared::SBlockRestoreDescriptor& descriptor) override;
  void SetCompleted(const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>& info) override;
  bool IsFileSizeFinal() override;
  std::shared_ptr<crypto::CRestoreKeySetCollection> GetSharedKeySetCollection() override;
  // Refused: "CMtaFileRestorePointProxy::SetBlocksDescriptors is not implemented.".
  void SetBlocksDescriptors(const std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsList>& descriptors) override;
  void GetBlocksStgPaths(const std::vector<std::uint64_t>& blockIds, std::vector<stglib::CStgPath>& paths) override;
  std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsArray> GetBlockDescriptors() override;

 private:
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<stglib::shared::IFileRestorePoint> m_restorePoint;
};

}  // namespace backup
