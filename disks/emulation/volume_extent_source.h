// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace disklib::win_dev {
class IVolumeClusters;
}

namespace disklib::emulation {

// An extent source of an emulated disk that is a mounted volume, found by a
// dynamic cast from the extent's disk: the change-tracking parameters name
// it by its device path, and its cluster bitmap tells the space it uses.
class IVolumeExtentSource {
 public:
  virtual ~IVolumeExtentSource() = default;
  // As the volume was opened ("\\.\C:", "\\?\Volume{...}"), UTF-8.
  virtual std::string GetVolumeDevicePath() = 0;
  virtual std::shared_ptr<win_dev::IVolumeClusters> GetVolumeClusters() = 0;
};

}  // namespace disklib::emulation
