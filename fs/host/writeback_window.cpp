// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/writeback_window.h"

namespace fslib::hostfs {

std::optional<writeback_window_t::range_t> writeback_window_t::OnWritten(std::uint64_t begin, std::uint64_t end) {
  if (m_window == 0 || end <= begin) return std::nullopt;
  // A write behind what was started dirtied those pages again.
  if (begin < m_from) m_from = begin;
  if (end - m_from < m_window) return std::nullopt;
  const range_t range{m_from, end - m_from};
  m_from = end;
  return range;
}

}  // namespace fslib::hostfs
