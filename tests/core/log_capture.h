#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/synch/synch_log.h"

// Collects the lines the synchronisation layer logs while it lives.
class log_capture_t {
 public:
  log_capture_t() {
    synch::log::set_line_hook([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_lines.push_back(line);
    });
  }
  ~log_capture_t() { synch::log::set_line_hook({}); }
  log_capture_t(const log_capture_t&) = delete;
  log_capture_t& operator=(const log_capture_t&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};
