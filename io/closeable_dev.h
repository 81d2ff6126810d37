// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace io {

// A device that can be closed. Whether a device supports it is asked by a
// run-time type query on the io_dev_t object.
class closeable_dev_t {
 public:
  virtual ~closeable_dev_t() = default;
  virtual void Close() = 0;
};

}  // namespace io
