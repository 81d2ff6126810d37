// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/memory_log_file.h"

namespace logging::receiver {

memory_log_file_t::memory_log_file_t(std::string lineEnd) : m_lineEnd(std::move(lineEnd)) {}

void memory_log_file_t::write(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_text += text;
  ++m_writes;
}

std::uint64_t memory_log_file_t::get_size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_text.size();
}

std::string memory_log_file_t::get_text() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_text;
}

std::size_t memory_log_file_t::get_write_count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_writes;
}

void memory_log_file_t::clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_text.clear();
  m_writes = 0;
}

}  // namespace logging::receiver
