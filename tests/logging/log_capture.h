// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "logging/log.h"
#include "logging/memory_log_file.h"

// Puts a memory receiver into the process log while it lives.
class log_capture_t {
 public:
  log_capture_t()
      : m_receiver(std::make_shared<logging::receiver::memory_log_file_t>()),
        m_previous(logging::get_process_log()->get_receiver()) {
    // Runs after the initializer list has read the receiver installed before, so that one can be
    // put back. Nested captures must end in reverse order, or an outer receiver is restored too
    // early.
    logging::get_process_log()->set_receiver(m_receiver);
  }
  ~log_capture_t() { logging::get_process_log()->set_receiver(m_previous); }
  log_capture_t(const log_capture_t&) = delete;
  log_capture_t& operator=(const log_capture_t&) = delete;

  std::string text() const { return m_receiver->get_text(); }
  std::size_t records() const { return m_receiver->get_write_count(); }

 private:
  std::shared_ptr<logging::receiver::memory_log_file_t> m_receiver;
  // Shared ownership keeps it alive while it is not installed.
  std::shared_ptr<logging::receiver::log_file_t> m_previous;
};
