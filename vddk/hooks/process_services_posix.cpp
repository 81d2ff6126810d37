// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/process_services.h"

#include "core/exc/exceptions.h"

namespace disklib::hook {

namespace {
// ERROR_NOT_SUPPORTED: the Linux build has no mount manager.
constexpr std::int32_t kNotSupported = 50;
}  // namespace

std::shared_ptr<void> CreateSystemAdapters() {
  throw exc::runtime_exc_t("The WinAPI redirection exists only in the Windows build.");
}

std::unique_ptr<IMountManagerDevice> OpenSystemMountManager(std::uint32_t, std::int32_t& error) {
  error = kNotSupported;
  return nullptr;
}

}  // namespace disklib::hook
