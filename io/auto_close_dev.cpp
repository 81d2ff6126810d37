// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/auto_close_dev.h"

#include "io/closeable_dev.h"
#include "logging/channels.h"
#include "logging/exc_report.h"

namespace io {

auto_close_dev_t::~auto_close_dev_t() {
  try {
    Close();
  } catch (const std::exception& e) {
    logging::log_exception(e);
  } catch (...) {
  }
}

void auto_close_dev_t::Close() {
  if (!m_device) return;
  if (auto* closeable = dynamic_cast<closeable_dev_t*>(m_device.get())) {
    // The close may drop the last other share of the device.
    const auto keep = m_device;
    closeable->Close();
    m_device.reset();
    return;
  }
  logging::channels::general().info("IO device does not support close method.");
}

}  // namespace io
