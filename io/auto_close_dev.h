// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/io/io_dev.h"

namespace io {

// Holds a shared device and closes it when done with it, if the device is
// closeable; one that is not is dropped with an info line in the log.
// Copies share the device and each closes it at its end unless Reset first.
// Belongs to the one object that embeds it: no lock.
class auto_close_dev_t {
 public:
  auto_close_dev_t() = default;
  explicit auto_close_dev_t(std::shared_ptr<io_dev_t> device) : m_device(std::move(device)) {}
  auto_close_dev_t(const auto_close_dev_t& other) = default;
  auto_close_dev_t& operator=(const auto_close_dev_t&) = delete;
  // Closes like Close; errors are logged, never thrown.
  ~auto_close_dev_t();

  // Errors of the device's close propagate, and the holder keeps the device.
  void Close();
  // Drops the device without closing it.
  void Reset() { m_device.reset(); }
  const std::shared_ptr<io_dev_t>& get() const { return m_device; }

 private:
  std::shared_ptr<io_dev_t> m_device;
};

}  // namespace io
