// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/impl/hooked_vddk_api.h"

#include "core/exc/exceptions.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "vddk/hooks/process_services.h"

namespace disklib::vddk::api::impl {

// Registry redirection on while it lives.
class SSanRegistryHookGuard {
 public:
  explicit SSanRegistryHookGuard(std::shared_ptr<IHookedProcess> process) : m_process(std::move(process)) {
    m_process->EnableRegRedirection(true);
  }
  ~SSanRegistryHookGuard() {
    try {
      m_process->EnableRegRedirection(false);
    } catch (const std::exception& e) {
      logging::channels::dsk().error_exc("Failed to switch the registry redirection off", e);
    }
  }
  SSanRegistryHookGuard(const SSanRegistryHookGuard&) = delete;
  SSanRegistryHookGuard& operator=(const SSanRegistryHookGuard&) = delete;

 private:
  const std::shared_ptr<IHookedProcess> m_process;
};

namespace {

struct SHookedConnection {
  std::string vmSpec;
  std::string vmSearch;
  bool san = false;
  bool hotAdd = false;
  vddk_connection_t inner = nullptr;
};

SHookedConnection& ConnectionOf(vddk_connection_t connection) {
  if (connection == nullptr) throw exc::runtime_exc_t("Invalid VDDK connection handle.");
  return *static_cast<SHookedConnection*>(connection);
}

// Clears a switch on every way out.
class switch_scope_t {
 public:
  explicit switch_scope_t(void (*set)(bool)) : m_set(set) { m_set(true); }
  ~switch_scope_t() { m_set(false); }
  switch_scope_t(const switch_scope_t&) = delete;
  switch_scope_t& operator=(const switch_scope_t&) = delete;

 private:
  void (*m_set)(bool);
};

}  // namespace

struct CHookedVddkApi::internals_t {
  std::shared_ptr<hook::CHookCookie> subscription;
  std::shared_ptr<void> stdinRedirection;
  std::shared_ptr<SSanRegistryHookGuard> sanGuard;
};

CHookedVddkApi::CHookedVddkApi(const creator_t& creator, const std::wstring& libraryFolder, bool libraryCreation)
    : CHookedVddkApi(creator, libraryFolder, libraryCreation, CreateSystemHookedProcess()) {}

CHookedVddkApi::CHookedVddkApi(const creator_t& creator, const std::wstring& libraryFolder, bool libraryCreation,
                               std::shared_ptr<IHookedProcess> process)
    : m_process(std::move(process)), m_internals(std::make_shared<internals_t>()) {
  logging::channels::dsk().info("Redirecting STDIN to temporary pipe.");
  m_internals->stdinRedirection = m_process->RedirectStdin();
  m_process->CleanAgentTempFolder();
  m_internals->subscription = hook::SubscribeForAdapters();
  m_process->SetCurrentFolder(libraryFolder);
  m_process->SetDllFolder(libraryFolder);
  m_process->RegisterLibraryFolder(libraryFolder);
  if (CAgentOptions::Instance().IsVddkGlobalUuidPatch())
    m_internals->sanGuard = std::make_shared<SSanRegistryHookGuard>(m_process);
  if (libraryCreation) {
    // Cleared also when the creator throws: a flag left on would fold the
    // user names of every later caller of the process.
    switch_scope_t creating(&hook::SetLibraryCreation);
    if (!creator) throw std::bad_function_call();
    m_inner = creator();
  } else {
    if (!creator) throw std::bad_function_call();
    m_inner = creator();
  }
  if (!m_inner) throw exc::runtime_exc_t("The VDDK library binding was not created.");
  m_process->InitLibraryDns();
}

CHookedVddkApi::~CHookedVddkApi() {
  // The library shuts down while the process is still adapted to it (its
  // Winsock clean-up, its temporary files), then the adaptations go.
  m_inner.reset();
  m_internals.reset();
}

void CHookedVddkApi::PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                                      std::int32_t timeoutSec) {
  switch_scope_t preparing(&hook::SetPrepareForAccess);
  m_process->SetVicPort(params.port);
  m_inner->PrepareForAccess(params, identity, timeoutSec);
}

vddk_connection_t CHookedVddkApi::ConnectEx(const SVddkConnectParams& params, bool readOnly,
                                            const std::string& snapshotRef, const std::string& transportModes) {
  auto connection = std::make_unique<SHookedConnection>();
  connection->vmSpec = params.vmxSpec;
  connection->vmSearch = params.vmSearch;
  connection->san = transportModes.find("san") != std::string::npos;
  connection->hotAdd = transportModes.find("hotadd") != std::string::npos;
  std::shared_ptr<SSanRegistryHookGuard> connectGuard;
  if (connection->san && !m_internals->sanGuard) connectGuard = std::make_shared<SSanRegistryHookGuard>(m_process);
  m_process->SetVicPort(params.port);
  connection->inner = m_inner->ConnectEx(params, readOnly, snapshotRef, transportModes);
  return connection.release();
}

vddk_disk_handle_t CHookedVddkApi::Open(vddk_connection_t connection, const std::string& path, std::uint32_t flags) {
  const SHookedConnection& hooked = ConnectionOf(connection);
  if (hooked.hotAdd && CAgentOptions::Instance().IsVMwareSetAutomountDisable()) m_process->DisableAutoMount();
  // Unwound in reverse: the mutex released first, then the watch, the
  // search patch and the open switch.
  switch_scope_t opening(&hook::SetOpenActive);
  struct open_reset_t {
    ~open_reset_t() {
      hook::SetOpenWatch(0, 0);
      hook::ClearVmSearchActive();
    }
  } reset;
  if (hooked.san && !hooked.vmSearch.empty()) {
    logging::channels::dsk().info(
        util::str_format("VM search: replacing %1 with %2", hooked.vmSearch, hooked.vmSpec));
    hook::SetVmSearchReplacement(hooked.vmSpec, hooked.vmSearch);
  }
  hook::SetOpenWatch(m_process->CurrentThreadId(), m_process->TickCount());
  std::shared_ptr<void> transportLock;
  if (hooked.san || hooked.hotAdd) transportLock = m_process->LockAdvancedTransport();
  return m_inner->Open(hooked.inner, path, flags);
}

std::uint64_t CHookedVddkApi::GetDiskSize(vddk_disk_handle_t disk) { return m_inner->GetDiskSize(disk); }

std::vector<vddk_extent_t> CHookedVddkApi::GetAllocatedBlocks(vddk_disk_handle_t disk, std::uint64_t startSector,
                                                              std::uint64_t sectorCount, std::uint64_t chunkSectors) {
  return m_inner->GetAllocatedBlocks(disk, startSector, sectorCount, chunkSectors);
}

std::string CHookedVddkApi::GetTransportMode(vddk_disk_handle_t disk) { return m_inner->GetTransportMode(disk); }

void CHookedVddkApi::Read(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                          std::uint8_t* buffer) {
  m_inner->Read(disk, startSector, sectorCount, buffer);
}

void CHookedVddkApi::Write(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                           const std::uint8_t* buffer) {
  m_inner->Write(disk, startSector, sectorCount, buffer);
}

void CHookedVddkApi::ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                               std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) {
  m_inner->ReadAsync(disk, startSector, sectorCount, buffer, std::move(task));
}

void CHookedVddkApi::WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) {
  m_inner->WriteAsync(disk, startSector, sectorCount, buffer, std::move(task));
}

bool CHookedVddkApi::IsAsyncIoEnabled(vddk_disk_handle_t disk) { return m_inner->IsAsyncIoEnabled(disk); }

void CHookedVddkApi::Close(vddk_disk_handle_t disk) { m_inner->Close(disk); }

void CHookedVddkApi::Disconnect(vddk_connection_t connection) {
  SHookedConnection* hooked = &ConnectionOf(connection);
  // A failed disconnect keeps the record: the handle stays valid.
  m_inner->Disconnect(hooked->inner);
  delete hooked;
}

void CHookedVddkApi::EndAccess(const SVddkConnectParams& params, const std::string& identity) {
  m_process->SetVicPort(params.port);
  m_inner->EndAccess(params, identity);
}

void CHookedVddkApi::Cleanup(const SVddkConnectParams& params) { m_inner->Cleanup(params); }

}  // namespace disklib::vddk::api::impl
