// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vddk/api/vddk_api.h"
#include "vddk/session/spec/vm_logon_spec.h"

// A connection to one virtual machine through the library, the process's
// pool that lets hot-add connections be shared by the disks of one VM, and
// the disk handle that keeps its connection alive.
namespace disklib::vddk::session {

api::SVddkConnectParams ToVddkConnectParams(const spec::vm_connect_params_t& params);

// Connected from the end of its constructor to its destructor. Its
// temporary folder is emptied when it is made and when it ends.
class vm_connection_t {
 public:
  vm_connection_t(spec::vm_logon_spec_ptr_t spec, bool read_only, std::shared_ptr<api::IVddkApi> api);
  ~vm_connection_t();
  vm_connection_t(const vm_connection_t&) = delete;
  vm_connection_t& operator=(const vm_connection_t&) = delete;

  // Points the temporary-folder redirection at this connection and makes its folders.
  void PrepareTempFolder();
  void ClearLocks();

  void SetDisconnectOnRelease() { disconnect_on_release = true; }
  api::vddk_connection_t GetHandle() const { return connection_handle; }
  const spec::vm_logon_spec_ptr_t& GetSpec() const { return spec; }
  const std::shared_ptr<api::IVddkApi>& GetApi() const { return api; }

 private:
  bool disconnect_on_release = true;
  bool skip_cleanup = false;
  api::vddk_connection_t connection_handle = nullptr;
  spec::vm_logon_spec_ptr_t spec;
  std::shared_ptr<api::IVddkApi> api;
  std::wstring temp_folder_name;
};

using vm_connection_ptr_t = std::shared_ptr<vm_connection_t>;

// Holds its connections until RemoveAll.
class vm_connection_pool_t {
 public:
  // Replaces a connection stored under the same cookie.
  void Register(const vm_connection_ptr_t& connection);
  vm_connection_ptr_t Find(const std::string& cookie);
  // Connections no disk still uses are disconnected at once, the others
  // when their last disk handle goes.
  void RemoveAll();
  std::size_t Size();

 private:
  std::recursive_mutex m_mutex;
  std::map<std::string, vm_connection_ptr_t> m_connections;
};

std::shared_ptr<vm_connection_pool_t> GetVmConnectionPool();

// Hot-add connections come from the pool; the others are new every time.
vm_connection_ptr_t GetVmConnection(const spec::vm_logon_spec_ptr_t& spec, bool read_only, bool register_connection,
                                    const std::shared_ptr<api::IVddkApi>& api);
vm_connection_ptr_t OpenPooledVmConnection(const spec::vm_logon_spec_ptr_t& spec, bool read_only,
                                           const std::shared_ptr<api::IVddkApi>& api, bool register_connection);

// Closes its disk, when it has one, and then lets its connection go.
struct disk_handle_t {
  disk_handle_t(vm_connection_ptr_t connection_, api::vddk_disk_handle_t handle_)
      : connection(std::move(connection_)), handle(handle_) {}
  ~disk_handle_t();
  disk_handle_t(const disk_handle_t&) = delete;
  disk_handle_t& operator=(const disk_handle_t&) = delete;

  vm_connection_ptr_t connection;
  api::vddk_disk_handle_t handle = nullptr;
};

}  // namespace disklib::vddk::session
