// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vddk/api/vddk_api.h"

namespace disklib::vddk::api::impl {

// What the hooked interface does to the process around the library: the
// Windows build's calls, or a test's record of them.
class IHookedProcess {
 public:
  virtual ~IHookedProcess() = default;
  // Standard input reads end at once while the result lives.
  virtual std::shared_ptr<void> RedirectStdin() = 0;
  // Removes the library's "vmware-*" folders from the agent's temporary folder.
  virtual void CleanAgentTempFolder() = 0;
  virtual void SetCurrentFolder(const std::wstring& folder) = 0;
  virtual void SetDllFolder(const std::wstring& folder) = 0;
  // The folder's libraries join those whose calls are redirected.
  virtual void RegisterLibraryFolder(const std::wstring& folder) = 0;
  virtual void InitLibraryDns() = 0;
  virtual void EnableRegRedirection(bool enabled) = 0;
  virtual void SetVicPort(std::uint32_t port) = 0;
  virtual void DisableAutoMount() = 0;
  // The machine-wide mutex of the advanced transports, held while the result lives.
  virtual std::shared_ptr<void> LockAdvancedTransport() = 0;
  virtual std::uint32_t CurrentThreadId() = 0;
  virtual std::uint32_t TickCount() = 0;
};

// The build's own process: the system calls and the redirection's switches
// on Windows; on Linux every preparation of the process is refused.
std::shared_ptr<IHookedProcess> CreateSystemHookedProcess();

// The interface that prepares the process for the library before it makes
// the version binding, and adapts the process around the calls that need
// it: registry redirection during connects of the "san" mode, the
// machine-wide mutex around opens of "san" and "hotadd" disks, the
// switches the redirection's replacements read. Runs on the apartment's
// worker only, one call at a time. Connection handles are its own records.
class CHookedVddkApi : public IVddkApi {
 public:
  using creator_t = std::function<std::shared_ptr<IVddkApi>()>;

  // `libraryCreation`: the user-name fold is on while the creator runs.
  CHookedVddkApi(const creator_t& creator, const std::wstring& libraryFolder, bool libraryCreation);
  CHookedVddkApi(const creator_t& creator, const std::wstring& libraryFolder, bool libraryCreation,
                 std::shared_ptr<IHookedProcess> process);
  ~CHookedVddkApi() override;
  CHookedVddkApi(const CHookedVddkApi&) = delete;
  CHookedVddkApi& operator=(const CHookedVddkApi&) = delete;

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

 private:
  struct internals_t;

  const std::shared_ptr<IHookedProcess> m_process;
  std::shared_ptr<internals_t> m_internals;
  std::shared_ptr<IVddkApi> m_inner;
};

// The binding's creator as the factory gives it to the apartment: in the
// Windows build the hooked interface over the library folder makes the
// binding; the Linux build leaves it as it is.
CHookedVddkApi::creator_t AdaptCreatorToProcess(CHookedVddkApi::creator_t binding, const std::wstring& libraryFolder);

}  // namespace disklib::vddk::api::impl
