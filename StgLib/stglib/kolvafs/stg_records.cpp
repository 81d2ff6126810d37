// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/stg_records.h"

namespace stglib::kolvafs {

// Backs the directory records: a reference list with one inline entry, plus the block and FIB
// constructors. Only m_empty tells whether m_first is valid, so a position of 0 is still a real
// entry that list returns.
void stgrefs_t::add(std::uint64_t position) {
  if (m_empty) {
    m_first = position;
    m_empty = false;
  } else {
    m_more.push_front(position);
  }
}

void stgrefs_t::clear() {
  m_more.clear();
  m_first = 0;
  m_empty = true;
}

std::vector<std::uint64_t> stgrefs_t::list() const {
  std::vector<std::uint64_t> positions;
  if (m_empty) return positions;
  positions.push_back(m_first);
  for (const std::uint64_t position : m_more) positions.push_back(position);
  return positions;
}

datablock_rec_t::datablock_rec_t(digest_t digest, std::uint64_t offset, std::uint64_t length)
    : m_offset(offset), m_length(length), m_digest(std::move(digest)) {}

file_item_t::file_item_t(std::string name) : name(std::move(name)) {}

// A recorded size of 0 comes back as 0; only the sentinel falls back to the summed size.
std::uint64_t file_item_t::get_src_file_size() const {
  return src_file_size == kSrcSizeNotRecorded ? size : src_file_size;
}

}  // namespace stglib::kolvafs
