// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace stglib::tstg {

// Indentation of the metadata dumps: level n is 4 x n blanks. Every dump line
// starts with GetText(); a nested block is dumped with CDumpIndent(parent, 1).
class CDumpIndent {
 public:
  explicit CDumpIndent(std::uint64_t level);
  CDumpIndent(const CDumpIndent& parent, std::uint64_t n);
  CDumpIndent(std::uint64_t level, std::string text) : m_text(std::move(text)), m_level(level) {}

  const std::string& GetText() const { return m_text; }
  std::uint64_t GetLevel() const { return m_level; }

 private:
  std::string m_text;
  std::uint64_t m_level;
};

// Absolute page index: bank index in the high 32 bits, page of the bank in the low 32.
inline constexpr std::uint64_t InvalidPageId = ~std::uint64_t{0};

std::pair<std::uint32_t, std::uint32_t> SplitPageIndex(std::uint64_t pageIndex);
// "(bank, page)"; InvalidPageId reads (4294967295, 4294967295).
std::string PageIndexToText(std::uint64_t pageIndex);

}  // namespace stglib::tstg
