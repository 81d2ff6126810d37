// SPDX-License-Identifier: GPL-3.0-or-later
#include <mutex>

#include "core/exc/exceptions.h"
#include "disks/devices/device_handle.h"

namespace disklib::win_dev {
namespace {

struct installed_t {
  std::mutex lock;
  bool made = false;
  std::shared_ptr<IDevicePlatform> platform;
};

installed_t& Installed() {
  static installed_t installed;
  return installed;
}

}  // namespace

std::shared_ptr<IDevicePlatform> GetDevicePlatform() {
  auto& installed = Installed();
  std::lock_guard<std::mutex> guard(installed.lock);
  if (!installed.made) {
    installed.platform = CreateSystemDevicePlatform();
    installed.made = true;
  }
  if (!installed.platform) throw exc::runtime_exc_t("Windows devices are not available in this build.");
  return installed.platform;
}

std::shared_ptr<IDevicePlatform> SetDevicePlatform(std::shared_ptr<IDevicePlatform> platform) {
  auto& installed = Installed();
  std::lock_guard<std::mutex> guard(installed.lock);
  auto previous = std::move(installed.platform);
  installed.platform = platform ? std::move(platform) : CreateSystemDevicePlatform();
  installed.made = true;
  return previous;
}

}  // namespace disklib::win_dev
