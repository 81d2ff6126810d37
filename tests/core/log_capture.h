/*
 * Captures log lines for a test by installing a sink on construction and putting the previous one
 * back on destruction. The sink appends under a mutex and readers get copies, so logging may go on
 * meanwhile. Nested captures must end in reverse order.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/util/log_seam.h"

namespace test {

// Collects the lines written through the log seam while it lives.
class log_capture_t {
 public:
  struct line_t {
    util::log_seam::level_t level;
    std::string tag;
    std::string text;
  };

  log_capture_t() {
    m_previous = util::log_seam::set_sink(
        [this](util::log_seam::level_t level, const std::string& tag, const std::string& text) {
          std::lock_guard lock(m_mutex);
          m_lines.push_back({level, tag, text});
        });
  }
  ~log_capture_t() { util::log_seam::set_sink(std::move(m_previous)); }

  std::vector<line_t> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

  std::vector<std::string> texts(util::log_seam::level_t level) const {
    std::vector<std::string> out;
    // The call locks and returns a copy; holding the mutex here too would deadlock.
    for (const auto& line : lines())
      if (line.level == level) out.push_back(line.text);
    return out;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<line_t> m_lines;
  util::log_seam::sink_t m_previous;
};

}  // namespace test
