// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/index_page_format.h"

#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {

// Works out how many records fit in one index node page and turns that into the tree's limits,
// refusing records too large for a page. Making the maximum odd lets a full node split evenly
// around its median.
std::uint64_t CapacityFor(std::uint64_t recordSize) {
  constexpr std::uint64_t kRoom =
      CIndexPageFormat::kPageSize - CIndexPageFormat::kCountSize - CIndexPageFormat::kChildSize;
  if (recordSize > kRoom) return 0;
  return kRoom / (recordSize + CIndexPageFormat::kChildSize);
}

}  // namespace

CIndexPageFormat::CIndexPageFormat(std::uint64_t recordSize) : m_recordSize(recordSize) {
  const std::uint64_t capacity = CapacityFor(recordSize);
  if (capacity == 0)
    throw exc::runtime_exc_t("The size of the index record (%1) inconsistent with the page size (%2)", recordSize,
                             kPageSize);
  // 24-byte records give 4084 / 32 = 127, so rank 64, 63 to 127 records; 12-byte ones give 204,
  // rank 102, 101 to 203.
  const std::uint64_t rank = (capacity + 1) / 2;
  m_maxItems = 2 * rank - 1;
  m_minItems = rank - 1;
}

}  // namespace stglib::tstg
