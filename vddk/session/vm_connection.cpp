// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/vm_connection.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/trace.h"
#include "vddk/disk_lib_context.h"
#include "vddk/session/vm_temp_folders.h"

namespace disklib::vddk::session {
namespace {

namespace fs = std::filesystem;

const logging::channel_t& ConnectionLog() { return logging::channels::vdl(); }

bool IsModeNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

fs::path TaggedFolder(const vm_temp_folders_t& folders, const std::wstring& tag) {
  return util::fs_path_from_wstr(folders.GetRoot()) / util::fs_path_from_wstr(tag + L".533am");
}

void CreateFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    exc::runtime_exc_t failure(
        util::str_format("Failed to create folder. Folder path: [%1].", util::fs_path_to_utf8(folder)));
    if (error) failure.add_trace_msg(error.message());
    throw failure;
  }
}

}  // namespace

api::SVddkConnectParams ToVddkConnectParams(const spec::vm_connect_params_t& params) {
  api::SVddkConnectParams result;
  result.vmxSpec = params.vmxSpec;
  if (!params.biosUuid.empty()) result.vmSearch = "uuid:" + params.biosUuid;
  result.serverName = params.serverName;
  result.userName = params.userName;
  result.password = params.password;
  result.thumbPrint = params.thumbPrint;
  result.port = params.port;
  return result;
}

vm_connection_t::vm_connection_t(spec::vm_logon_spec_ptr_t spec_, bool read_only, std::shared_ptr<api::IVddkApi> api_)
    : spec(std::move(spec_)), api(std::move(api_)) {
  try {
    if (!spec || !api) throw exc::runtime_exc_t("VM specification is not provided.");
    logging::trace_t scope(ConnectionLog(),
                           util::str_format("Creating VM connection. Parameters: [%1]. Is read-only mode: [%2].",
                                            spec->ToString(), read_only ? "true" : "false"));
    std::string name = spec->GetConnectionCookie();
    std::replace(name.begin(), name.end(), ':', '_');
    temp_folder_name = util::utf8_to_wstr(name);
    ClearLocks();
    PrepareTempFolder();
    connection_handle =
        api->ConnectEx(ToVddkConnectParams(spec->params), read_only, spec->snapshotRef, spec->GetTransportsText());
    try {
      CDiskLibContext::Get()->RegisterDiskConnection(spec->GetConnectionCookie(), read_only);
    } catch (...) {
      // The destructor will not run: the connection must not stay open.
      try {
        api->Disconnect(connection_handle);
      } catch (const std::exception& e) {
        logging::LogErrorWithException("Failed to close VM connection.", e);
      }
      throw;
    }
    scope.finish_with_message("VM connection was created.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create VM connection.", e);
  }
}

vm_connection_t::~vm_connection_t() {
  ConnectionLog().trace("Entering ~vm_connection_t()");
  const std::string text = spec->ToString();
  ConnectionLog().trace(
      util::str_format(disconnect_on_release ? "Closing VM connection (%1)" : "Skipping VM hot-remove (%1).", text));
  const auto logCloseFailure = [&](const std::exception& e) {
    logging::LogErrorWithException(
        util::str_format("Failed to close VM connection. Connection parameters: [%1].", text), e);
  };
  // A failed clean-up must not keep the connection open in the library.
  try {
    if (!skip_cleanup) api->Cleanup(ToVddkConnectParams(spec->params));
  } catch (const std::exception& e) {
    logCloseFailure(e);
  }
  try {
    if (disconnect_on_release) api->Disconnect(connection_handle);
  } catch (const std::exception& e) {
    logCloseFailure(e);
  }
  try {
    CDiskLibContext::Get()->UnregisterDiskConnection(spec->GetConnectionCookie());
  } catch (const std::exception& e) {
    logging::LogErrorWithException(util::str_format("Failed to unregister disk connection. [%1]", text), e);
  }
  // Left-over temporary files only cost space; the destructor must go on.
  try {
    ClearLocks();
  } catch (const std::exception& e) {
    logging::LogErrorWithException("Failed to clear the VM connection's temporary folder.", e);
  }
}

void vm_connection_t::PrepareTempFolder() {
  const std::shared_ptr<vm_temp_folders_t> folders = GetVmTempFolders();
  folders->SetTag(temp_folder_name);
  const fs::path tagged = TaggedFolder(*folders, temp_folder_name);
  CreateFolder(tagged);
  CreateFolder(tagged / util::fs_path_from_wstr(folders->GetLibraryFolderName()));
}

void vm_connection_t::ClearLocks() {
  GetVmTempFolders()->CleanTaggedFolder(temp_folder_name);
  std::cout << "Locks were cleared" << std::endl;
}

void vm_connection_pool_t::Register(const vm_connection_ptr_t& connection) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_connections[connection->GetSpec()->GetConnectionCookie()] = connection;
}

vm_connection_ptr_t vm_connection_pool_t::Find(const std::string& cookie) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const auto found = m_connections.find(cookie);
  return found == m_connections.end() ? nullptr : found->second;
}

void vm_connection_pool_t::RemoveAll() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ConnectionLog().info("Removing all vm connections");
  for (auto& entry : m_connections) entry.second->SetDisconnectOnRelease();
  m_connections.clear();
}

std::size_t vm_connection_pool_t::Size() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_connections.size();
}

std::shared_ptr<vm_connection_pool_t> GetVmConnectionPool() {
  static const std::shared_ptr<vm_connection_pool_t> pool = std::make_shared<vm_connection_pool_t>();
  return pool;
}

vm_connection_ptr_t GetVmConnection(const spec::vm_logon_spec_ptr_t& spec, bool read_only, bool register_connection,
                                    const std::shared_ptr<api::IVddkApi>& api) {
  if (spec) {
    for (const std::string& transport : spec->transports) {
      if (IsModeNoCase(transport, "hotadd")) {
        ConnectionLog().info("Getting VM connection. Hotadd is enabled.");
        return OpenPooledVmConnection(spec, read_only, api, register_connection);
      }
    }
  }
  return std::make_shared<vm_connection_t>(spec, read_only, api);
}

vm_connection_ptr_t OpenPooledVmConnection(const spec::vm_logon_spec_ptr_t& spec, bool read_only,
                                           const std::shared_ptr<api::IVddkApi>& api, bool register_connection) {
  if (!spec) throw exc::runtime_exc_t("VM specification is not provided.");
  try {
    logging::trace_t scope(ConnectionLog(), "Opening VM connection");
    const std::string key = spec->GetConnectionCookie();
    const std::shared_ptr<vm_connection_pool_t> pool = GetVmConnectionPool();
    vm_connection_ptr_t connection = pool->Find(key);
    if (connection) {
      ConnectionLog().trace("Appropriate VM connection was found in the connections pool.");
    } else {
      ConnectionLog().info("VM connection not found. Creating new connection.");
      connection = std::make_shared<vm_connection_t>(spec, read_only, api);
      if (register_connection) pool->Register(connection);
    }
    connection->PrepareTempFolder();
    scope.finish_with_message(util::str_format("VM connection was successfully opened (id=%1).", key));
    return connection;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open VM connection (%1).", spec->ToString(), e);
  }
}

disk_handle_t::~disk_handle_t() {
  ConnectionLog().trace("Entering in ~disk_handle_t()");
  if (handle) {
    ConnectionLog().trace("Closing disk in ~disk_handle_t()");
    try {
      connection->GetApi()->Close(handle);
    } catch (const std::exception& e) {
      logging::LogErrorWithException("Failed to close VMDK disk handle.", e);
    }
  }
  connection.reset();
}

}  // namespace disklib::vddk::session
