// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace stglib::tstg {

// The layout of one node of an index B-tree in a 4096-byte metadata page, for
// records of R bytes (all integers little-endian):
//
//   0                  u32 count of records
//   4 + i x (R + 8)    u64 child i (i = 0 .. count), InvalidPageId for none
//   12 + i x (R + 8)   record i (i = 0 .. count - 1)
//
// Capacity b = 4084 / (R + 8): the page less the count and the last child.
// The tree's minimum degree is t = (b + 1) / 2, so a node holds at most 2t - 1
// records (which is b or b - 1) and every node but the root at least t - 1.
class CIndexPageFormat {
 public:
  static constexpr std::uint64_t kPageSize = 4096;
  static constexpr std::uint64_t kCountSize = 4;
  static constexpr std::uint64_t kChildSize = 8;

  // "The size of the index record (%1) inconsistent with the page size (%2)"
  // when not even one record fits.
  explicit CIndexPageFormat(std::uint64_t recordSize);

  std::uint64_t GetMaxItems() const { return m_maxItems; }
  std::uint64_t GetMinItems() const { return m_minItems; }
  std::uint64_t GetRecordSize() const { return m_recordSize; }
  static constexpr std::uint64_t GetCountOffset() { return 0; }
  std::uint64_t GetChildOffset(std::uint64_t i) const { return kCountSize + i * (m_recordSize + kChildSize); }
  std::uint64_t GetItemOffset(std::uint64_t i) const {
    return kCountSize + kChildSize + i * (m_recordSize + kChildSize);
  }

 private:
  std::uint64_t m_maxItems;
  std::uint64_t m_minItems;
  std::uint64_t m_recordSize;
};

}  // namespace stglib::tstg
