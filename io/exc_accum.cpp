// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/exc_accum.h"

#include "core/util/format.h"

namespace exc {

exc_accum_t::exc_entry_t::exc_entry_t(const std::exception& e) : m_exception(std::string(e.what())) {}

exc_accum_t::exc_entry_t::exc_entry_t(const std::string& message, const std::exception& e)
    : m_exception(std::string(e.what())) {
  m_exception.add_msg(message);
}

void exc_accum_t::Add(const std::exception& e) {
  auto entry = std::make_shared<exc_entry_t>(e);
  std::lock_guard lock(m_mutex);
  m_entries.push_back(std::move(entry));
}

void exc_accum_t::Add(const std::string& message, const std::exception& e) {
  auto entry = std::make_shared<exc_entry_t>(message, e);
  std::lock_guard lock(m_mutex);
  m_entries.push_back(std::move(entry));
}

void exc_accum_t::Add(const std::string& format, const std::string& argument, const std::exception& e) {
  Add(util::str_format_numbered(format, argument), e);
}

bool exc_accum_t::HasErrors() const {
  std::lock_guard lock(m_mutex);
  return !m_entries.empty();
}

void exc_accum_t::RaiseAll(const std::string& prefix) const {
  std::string text;
  {
    std::lock_guard lock(m_mutex);
    if (!prefix.empty()) text = prefix + "\n--tr:";
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (i != 0) text += "\n--tr:";
      text += "{\n--tr:" + m_entries[i]->GetText() + "\n--tr:}";
    }
  }
  throw runtime_exc_t(text);
}

}  // namespace exc
