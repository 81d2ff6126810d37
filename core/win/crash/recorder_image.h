// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash::win32 {

// The dump recorder program's executable image (core/win/crash/recorder/),
// built before core and embedded into it; the out-of-process generator
// writes it to a file of its own and starts it.
struct recorder_image_t {
  const std::uint8_t* data;
  std::size_t size;
};
recorder_image_t GetRecorderImage();

}  // namespace crash::win32
