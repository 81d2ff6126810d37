// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/disk_lib_context.h"

#include "core/exc/exceptions.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace disklib {

std::shared_ptr<CDiskLibContext> CDiskLibContext::Get() {
  static const std::shared_ptr<CDiskLibContext> context = std::make_shared<CDiskLibContext>();
  return context;
}

void CDiskLibContext::SetVddkApiVersion(std::uint32_t major, std::uint32_t minor) {
  std::lock_guard<std::recursive_mutex> lock(m_vddk.mutex);
  if (m_vddk.factory) throw exc::runtime_exc_t("VDDK API version is already set");
  m_vddk.factory = std::make_shared<vddk::api::CVddkApiFactory>(major, minor);
}

std::shared_ptr<vddk::api::IVddkApi> CDiskLibContext::GetVddkApi() {
  std::lock_guard<std::recursive_mutex> lock(m_vddk.mutex);
  if (m_vddk.api) return m_vddk.api;
  if (!m_vddk.factory) {
    const std::uint32_t version = CAgentOptions::Instance().GetVddkVersion();
    const std::uint32_t major = version >> 16;
    const std::uint32_t minor = version & 0xFFFF;
    logging::channels::vdl().warning("VDDK API version is not specified. Using default configuration: %1.%2",
                                     util::to_str(major), util::to_str(minor));
    SetVddkApiVersion(major, minor);
  }
  m_vddk.api = m_vddk.factory->CreateApi(use_folder_config);
  return m_vddk.api;
}

std::shared_ptr<vddk::api::IVddkApi> CDiskLibContext::SetVddkApiForTests(std::shared_ptr<vddk::api::IVddkApi> api) {
  std::lock_guard<std::recursive_mutex> lock(m_vddk.mutex);
  std::swap(m_vddk.api, api);
  return api;
}

void CDiskLibContext::RegisterDiskConnection(const std::string& cookie, bool read_only) {
  logging::trace_t scope(logging::channels::vdl(), util::str_format("Registering disk connection: [%1]", cookie));
  {
    std::lock_guard<std::mutex> lock(connections_mutex);
    disk_connections.emplace(cookie, read_only);
  }
  scope.finish_ok();
}

void CDiskLibContext::UnregisterDiskConnection(const std::string& cookie) {
  logging::trace_t scope(logging::channels::vdl(), util::str_format("Unregistering disk connection: [%1]", cookie));
  {
    std::lock_guard<std::mutex> lock(connections_mutex);
    disk_connections.erase(cookie);
  }
  scope.finish_ok();
}

std::size_t CDiskLibContext::CountDiskConnections(const std::string& cookie) const {
  std::lock_guard<std::mutex> lock(connections_mutex);
  return disk_connections.count(cookie);
}

}  // namespace disklib
