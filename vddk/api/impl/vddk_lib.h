// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/util/win_module.h"
#include "vddk/api/impl/vixdisklib_abi.h"
#include "vddk/api/vddk_api.h"

// The version bindings: IVddkApi straight over one loaded and initialised
// release of the library. An object loads the module and initialises the
// library when it is made and shuts it down and unloads it when it goes. No
// lock: one thread calls a binding at a time (the apartment's worker); the
// library's own threads only run the completion callback.
namespace disklib::vddk::api::impl {

template <std::uint32_t Major, std::uint32_t Minor>
class CVddkLibBase : public IVddkApi {
 public:
  CVddkLibBase(const std::wstring& libDir, const std::wstring& modulePath, const std::wstring& configPath, bool quiet);
  ~CVddkLibBase() override;
  CVddkLibBase(const CVddkLibBase&) = delete;
  CVddkLibBase& operator=(const CVddkLibBase&) = delete;

  void PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                        std::int32_t timeoutSec) override;
  vddk_connection_t ConnectEx(const SVddkConnectParams& params, bool readOnly, const std::string& snapshotRef,
                              const std::string& transportModes) override;
  vddk_disk_handle_t Open(vddk_connection_t connection, const std::string& path, std::uint32_t flags) override;
  std::uint64_t GetDiskSize(vddk_disk_handle_t disk) override;
  std::vector<vddk_extent_t> GetAllocatedBlocks(vddk_disk_handle_t disk, std::uint64_t startSector,
                                                std::uint64_t sectorCount, std::uint64_t chunkSectors) override;
  std::string GetTransportMode(vddk_disk_handle_t disk) override;
  void Read(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
            std::uint8_t* buffer) override;
  void Write(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
             const std::uint8_t* buffer) override;
  void ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount, std::uint8_t* buffer,
                 std::shared_ptr<io::disk::IAsyncIoTask> task) override;
  void WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                  const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) override;
  bool IsAsyncIoEnabled(vddk_disk_handle_t disk) override;
  void Close(vddk_disk_handle_t disk) override;
  void Disconnect(vddk_connection_t connection) override;
  void EndAccess(const SVddkConnectParams& params, const std::string& identity) override;
  void Cleanup(const SVddkConnectParams& params) override;

  // "6.7".
  static std::string VersionText();

 protected:
  // The thumbprint stays null here; the final classes that have one set it.
  virtual void BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out);
  virtual void* ToLibConnection(vddk_connection_t connection) { return connection; }
  virtual void* ToLibDisk(vddk_disk_handle_t disk) { return disk; }
  virtual vddk_connection_t FromLibConnection(void* connection) { return connection; }
  virtual vddk_disk_handle_t FromLibDisk(void* disk) { return disk; }
  virtual void ReleaseConnection(vddk_connection_t) {}
  virtual void ReleaseDisk(vddk_disk_handle_t) {}

  // For the final classes: the extra functions come from the same module.
  template <class Function>
  Function Resolve(const char* name) const {
    return m_module->GetProc<Function>(name);
  }
  // Throws exc::runtime_exc_t with the library's error text.
  void ThrowLibError(abi::vix_error_t error) const;
  // The asynchronous calls of 6.5 and 6.7, over the functions they resolved.
  void RunAsync(bool write, abi::ReadAsync_t readFn, abi::WriteAsync_t writeFn, vddk_disk_handle_t disk,
                std::uint64_t startSector, std::uint64_t sectorCount, std::uint8_t* buffer,
                std::shared_ptr<io::disk::IAsyncIoTask> task);

 private:
  std::shared_ptr<win::win_module_t> m_module;
  abi::InitEx_t m_initEx = nullptr;
  abi::Exit_t m_exit = nullptr;
  abi::ListTransportModes_t m_listTransportModes = nullptr;
  abi::PrepareForAccess_t m_prepareForAccess = nullptr;
  abi::ConnectEx_t m_connectEx = nullptr;
  abi::Disconnect_t m_disconnect = nullptr;
  abi::EndAccess_t m_endAccess = nullptr;
  abi::Cleanup_t m_cleanup = nullptr;
  abi::Open_t m_open = nullptr;
  abi::GetInfo_t m_getInfo = nullptr;
  abi::FreeInfo_t m_freeInfo = nullptr;
  abi::GetTransportMode_t m_getTransportMode = nullptr;
  abi::Close_t m_close = nullptr;
  abi::Read_t m_read = nullptr;
  abi::Write_t m_write = nullptr;
  abi::GetErrorText_t m_getErrorText = nullptr;
  abi::FreeErrorText_t m_freeErrorText = nullptr;
};

// The text of a library error value: "VDDK error: <code>[ (<text>)]. Value: 0x<16 digits>".
std::string FormatVddkErrorText(abi::vix_error_t error, const std::string& libraryText);

// The record an asynchronous call hands the library; the completion callback frees it.
struct SAsyncIoCallbackData {
  static constexpr std::uint32_t kSignature = 0xA03E00C8;
  std::shared_ptr<io::disk::IAsyncIoTask> task;
  std::uint32_t signature = kSignature;
};
// The library's completion callback: tells the task and frees the record;
// a record without the signature is logged and left alone.
void VddkAsyncIoCallback(void* data, abi::vix_error_t error);

class CVddkLib50 final : public CVddkLibBase<5, 0> {
 public:
  using CVddkLibBase::CVddkLibBase;
};

class CVddkLib55 final : public CVddkLibBase<5, 5> {
 public:
  using CVddkLibBase::CVddkLibBase;

 protected:
  void BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) override;
};

class CVddkLib60 final : public CVddkLibBase<6, 0> {
 public:
  using CVddkLibBase::CVddkLibBase;

 protected:
  void BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) override;
};

class CVddkLib65 final : public CVddkLibBase<6, 5> {
 public:
  CVddkLib65(const std::wstring& libDir, const std::wstring& modulePath, const std::wstring& configPath, bool quiet);
  void ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount, std::uint8_t* buffer,
                 std::shared_ptr<io::disk::IAsyncIoTask> task) override;
  void WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                  const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) override;

 protected:
  void BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) override;

 private:
  abi::ReadAsync_t m_readAsync = nullptr;
  abi::WriteAsync_t m_writeAsync = nullptr;
};

class CVddkLib67 final : public CVddkLibBase<6, 7> {
 public:
  CVddkLib67(const std::wstring& libDir, const std::wstring& modulePath, const std::wstring& configPath, bool quiet);
  void ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount, std::uint8_t* buffer,
                 std::shared_ptr<io::disk::IAsyncIoTask> task) override;
  void WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                  const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) override;
  std::vector<vddk_extent_t> GetAllocatedBlocks(vddk_disk_handle_t disk, std::uint64_t startSector,
                                                std::uint64_t sectorCount, std::uint64_t chunkSectors) override;
  bool IsAsyncIoEnabled(vddk_disk_handle_t disk) override;

 protected:
  void BuildConnectParams(const SVddkConnectParams& params, abi::connect_bytes_t& out) override;

 private:
  abi::ReadAsync_t m_readAsync = nullptr;
  abi::WriteAsync_t m_writeAsync = nullptr;
  abi::QueryAllocatedBlocks_t m_queryAllocatedBlocks = nullptr;
  abi::FreeBlockList_t m_freeBlockList = nullptr;
};

// The creators the factory binds: (library folder, module path, configuration file, quiet).
std::shared_ptr<IVddkApi> CreateVddkLib50(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet);
std::shared_ptr<IVddkApi> CreateVddkLib55(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet);
std::shared_ptr<IVddkApi> CreateVddkLib60(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet);
std::shared_ptr<IVddkApi> CreateVddkLib65(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet);
std::shared_ptr<IVddkApi> CreateVddkLib67(const std::wstring& libDir, const std::wstring& modulePath,
                                          const std::wstring& configPath, bool quiet);

}  // namespace disklib::vddk::api::impl
