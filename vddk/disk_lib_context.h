// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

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

 private:
  const bool use_folder_config = false;

  struct vddk_api_holder_t {
    std::recursive_mutex mutex;
    std::shared_ptr<vddk::api::IVddkApi> api;
    std::shared_ptr<vddk::api::CVddkApiFactory> factory;
  } m_vddk;
};

}  // namespace disklib
