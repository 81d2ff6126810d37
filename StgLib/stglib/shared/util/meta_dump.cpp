// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/util/meta_dump.h"

#include "core/util/format.h"

namespace stglib::tstg {

namespace {
// Builds the blank prefix of dump lines and the readable form of page indexes. A nested indent
// copies its parent's text and appends blanks, so a prefix made from custom text carries on into
// deeper levels.
constexpr std::uint64_t kBlanksPerLevel = 4;
}

CDumpIndent::CDumpIndent(std::uint64_t level)
    : m_text(static_cast<std::size_t>(level * kBlanksPerLevel), ' '), m_level(level) {}

CDumpIndent::CDumpIndent(const CDumpIndent& parent, std::uint64_t n)
    : m_text(parent.m_text + std::string(static_cast<std::size_t>(n * kBlanksPerLevel), ' ')),
      m_level(parent.m_level + n) {}

std::pair<std::uint32_t, std::uint32_t> SplitPageIndex(std::uint64_t pageIndex) {
  // The narrowing cast keeps the low 32 bits: 0x0000000200000005 gives bank 2, page 5.
  return {static_cast<std::uint32_t>(pageIndex >> 32), static_cast<std::uint32_t>(pageIndex)};
}

std::string PageIndexToText(std::uint64_t pageIndex) {
  const auto [bank, page] = SplitPageIndex(pageIndex);
  std::string text("(");
  text += util::to_str(bank);
  text += ", ";
  text += util::to_str(page);
  text += ')';
  return text;
}

}  // namespace stglib::tstg
