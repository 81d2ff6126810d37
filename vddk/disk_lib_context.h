// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vddk/api/vddk_api.h"
#include "vddk/api/vddk_api_factory.h"

namespace disklib {

// The process's disk library state: the one interface to the virtual disk
// library, made on the first request for the release chosen then and kept
// to the end of the process. Safe from any thread.
class CDiskLibContext {
 public:
  CDiskLibContext() = default;
  CDiskLibContext(const CDiskLibContext&) = delete;
  CDiskLibContext& operator=(const CDiskLibContext&) = delete;

  // The process's context, made on first use.
  static std::shared_ptr<CDiskLibContext> Get();

  // Fixes the release once; a second call fails with "VDDK API version is already set".
  void SetVddkApiVersion(std::uint32_t major, std::uint32_t minor);
  // Without a release set, takes the "VddkVersion" option (with a warning).
  // A failure caches nothing, so the next request tries again.
  std::shared_ptr<vddk::api::IVddkApi> GetVddkApi();
  // Replaces the interface of the process (empty: made again on the next
  // request); returns the one before.
  std::shared_ptr<vddk::api::IVddkApi> SetVddkApiForTests(std::shared_ptr<vddk::api::IVddkApi> api);

  // Every live VM connection: its cookie and read-only flag; one cookie may be there more than once.
  void RegisterDiskConnection(const std::string& cookie, bool read_only);
  // Removes every entry of the cookie.
  void UnregisterDiskConnection(const std::string& cookie);
  std::size_t CountDiskConnections(const std::string& cookie) const;

 private:
  const bool use_folder_config = false;

  struct vddk_api_holder_t {
    std::recursive_mutex mutex;
    std::shared_ptr<vddk::api::IVddkApi> api;
    std::shared_ptr<vddk::api::CVddkApiFactory> factory;
  } m_vddk;

  mutable std::mutex connections_mutex;
  std::multimap<std::string, bool> disk_connections;
};

}  // namespace disklib
