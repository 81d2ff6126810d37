// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/background_sync.h"

#include <chrono>
#include <system_error>

namespace fslib::hostfs {

background_sync_t::~background_sync_t() {
  if (m_running.valid()) m_running.wait();
}

void background_sync_t::Collect() {
  const int error = m_running.get();
  if (m_firstError == 0) m_firstError = error;
}

void background_sync_t::Request() {
  if (m_running.valid()) {
    if (m_running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    Collect();
  }
  try {
    m_running = std::async(std::launch::async, m_sync);
  } catch (const std::system_error&) {
    // No thread now: the sync at close covers this step too.
  }
}

int background_sync_t::Finish() {
  if (m_running.valid()) Collect();
  return m_firstError;
}

}  // namespace fslib::hostfs
