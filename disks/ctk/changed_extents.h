// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace disklib::ctk {

// The changed byte extents of a virtual disk, from a changed-extents
// document:
//   <changedExtents><extent startOffset="..." length="..."/>...</changedExtents>
// walked block by block: every block that overlaps an extent comes out
// once, ascending. One walk at a time; no lock.
class CViDiskChangedExtents {
 public:
  // A block size of 0 is refused.
  explicit CViDiskChangedExtents(std::uint64_t blockSize);

  // Extents must come in ascending order of their starts (the walk relies
  // on it) and must not pass 2^64; a document that breaks either is refused.
  void Load(const std::string& path);
  // The same from the document's text.
  void LoadText(const std::string& text);
  bool NextChangedBlock(std::uint64_t& block);
  // "Block size: '%1'. Modified data size: '%2'. Count of extents: '%3'."
  // and, with debug logging, " Count of modified blocks: '%1'.".
  std::string Describe();

  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& GetExtents() const { return m_extents; }

  // The largest document read.
  static constexpr std::uint64_t kMaxDocumentSize = 256ull << 20;

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_extents;
  std::uint64_t m_blockSize;
  std::size_t m_walkIndex = 0;
  std::uint64_t m_currentBlock = ~std::uint64_t{0};
  std::uint64_t m_totalBytes = 0;
};

}  // namespace disklib::ctk
