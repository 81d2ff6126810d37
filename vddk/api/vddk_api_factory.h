// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "vddk/api/vddk_api.h"

namespace disklib::vddk::api {

// Makes the process's interface to one release of the library: the release's
// folder "vddk_<major>_<minor>" beside the executable, its binding, and the
// apartment every call runs in. Immutable.
class CVddkApiFactory {
 public:
  CVddkApiFactory(std::uint32_t major, std::uint32_t minor) : m_major(major), m_minor(minor) {}

  // Loads and initialises the library on the apartment's worker before it
  // returns. A release without a binding fails with "Unsupported VDDK
  // version: %1.%2" before anything is loaded. With `use_folder_config` the
  // configuration file is the folder's "vmc_config.ini" in place of the
  // "VddkConfigPath" option.
  std::shared_ptr<IVddkApi> CreateApi(bool use_folder_config) const;

  std::uint32_t GetMajor() const { return m_major; }
  std::uint32_t GetMinor() const { return m_minor; }

 private:
  const std::uint32_t m_major;
  const std::uint32_t m_minor;
};

}  // namespace disklib::vddk::api
