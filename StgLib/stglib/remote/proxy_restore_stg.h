// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"

namespace stglib::shared {
class IArchBackupReader;
class IArchBlockReader;
}  // namespace stglib::shared

namespace stglib::pod {

// What the restore-storage proxy needs of the file-layer proxy, whose unit defines them: wrap an
// object id of stub class "FileLayer" in its proxy (the service confirms the id first), and give
// that proxy the file's archive reader (possibly empty).
std::shared_ptr<shared::IFileLayer> CreateFileLayerProxy(const std::shared_ptr<CPodInvoker>& connection,
                                                         std::uint64_t objId);
void SetFileLayerArchiveReader(shared::IFileLayer& layer, std::shared_ptr<shared::IArchBlockReader> reader);

// What the restore-storage and storage proxies share. The file layer proxy for an object id the
// storage answered "TryGetFileLayer" with; with an archive backup reader the layer gets the file's
// archive reader, made for the storage's block size (one more call on the storage).
std::shared_ptr<shared::IFileLayer> OpenStorageFileLayer(const class_invoker_ptr_t& storage, std::uint64_t objId,
                                                         const std::shared_ptr<shared::IArchBackupReader>& archReader,
                                                         const std::string& folderPath, const std::string& fileName);
// "GetStdBlockSize": "BlockSize" as a u32 (the file layer sends a u64 under the same name).
std::uint32_t CallGetStgStdBlockSize(const class_invoker_ptr_t& storage);
// "GetStat": the blob "Stat", u64, u64, u32, u32 and nothing after them.
shared::SStgStat CallGetStat(const class_invoker_ptr_t& storage);

// A storage the service opened for restore only. Each carried operation is one call on the remote
// object; the others throw at once and send nothing. No lock and no thread of its own.
class CProxyRestoreStg : public shared::IRestoreStg {
 public:
  static constexpr const char* kClassName = "RestoreStg";

  explicit CProxyRestoreStg(class_invoker_ptr_t remote) : m_remote(std::move(remote)) {}
  CProxyRestoreStg(const CProxyRestoreStg&) = delete;
  CProxyRestoreStg& operator=(const CProxyRestoreStg&) = delete;

  // Set by the creating thread before the proxy is handed out; may be empty.
  void SetArchBackupReader(std::shared_ptr<shared::IArchBackupReader> reader) {
    m_archBackupReader = std::move(reader);
  }

  // Never empty: a reply without "ObjId" fails. With an archive backup reader, the layer gets the
  // file's archive reader, made for the storage's block size ("GetStdBlockSize").
  std::shared_ptr<shared::IFileLayer> TryGetFileLayer(const std::string& folderPath,
                                                      const std::string& fileName) override;
  // The blob "Stat": u64, u64, u32, u32 and nothing after them.
  shared::SStgStat GetStat() override;
  // "BlockSize" as a u32 (the file layer sends a u64 under the same name).
  std::uint32_t GetStdBlockSize() const override;
  std::uint32_t GetClusterAlign() const override;
  [[noreturn]] void Close() override;
  // The remote object goes with the proxy's last holder, so there is nothing to close.
  bool NeedsClose() const override { return false; }
  // None: the service reads the storage's file.
  std::shared_ptr<shared::IStgPartitionLayer> GetStgPartitions() override { return nullptr; }
  // None cross: the key sets of such a storage stay with the service.
  void EnumKeySets(std::vector<std::shared_ptr<crypto::CKeySet>>&) override {}
  CStgPath GetPath() const override;

 private:
  // In this order, so that destruction releases the archive backup reader first.
  const class_invoker_ptr_t m_remote;
  std::shared_ptr<shared::IArchBackupReader> m_archBackupReader;
};

}  // namespace stglib::pod
