// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace io {

// A device that can bound a whole exchange with its peer, beside the bound
// of each wait: a peer that sends a byte just before every wait runs out
// cannot keep an exchange alive past it. The device sizes the bound from its
// own wait time-out. Whether a device supports it is asked by a run-time
// type query on the io_dev_t object, as for closeable_dev_t. Used by the
// thread that uses the device.
class deadline_dev_t {
 public:
  virtual ~deadline_dev_t() = default;
  // From now on a read or write past the bound fails with a time-out whose
  // first line is `text` (the bound in milliseconds replaces %1).
  virtual void BeginExchange(const std::string& text) = 0;
  virtual void EndExchange() = 0;
};

}  // namespace io
