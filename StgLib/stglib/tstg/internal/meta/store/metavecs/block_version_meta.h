// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace stglib::tstg {

class CPagesAllocator;
class CPageStack;

// Version texts of the blocks of one item, each stored once. A chain of index
// pages from the root holds one unsigned LEB128 entry per block index (0: no
// version; v: the text starts v - 1 bytes after the previous versioned
// block's text); the texts, NUL-terminated, lie in a heap of page-stack data
// pages. Layout (little-endian):
//
//   root page           0x000 u64 next index page (InvalidPageId: none)
//                       0x008 u64 first block index of the entries
//                       0x010 u64 root page of the heap's page stack
//                       0x018 u64 heap size in bytes
//                       0x020 u8  format flags, 0
//                       0x021 4063 bytes of entries, 0xFF when unused
//   continuation page   0x000 u64 next, 0x008 u64 first block index,
//                       0x010 4080 bytes of entries, 0xFF when unused
//
// Index pages load lazily. Only the versioned blocks are kept in memory, so a
// damaged first block index costs no memory. No lock: the item serialises
// its calls.
class CBlockVersionMeta {
 public:
  static constexpr std::uint64_t kNextOffset = 0x000;
  static constexpr std::uint64_t kFirstBlockOffset = 0x008;
  static constexpr std::uint64_t kHeapRootOffset = 0x010;
  static constexpr std::uint64_t kHeapSizeOffset = 0x018;
  static constexpr std::uint64_t kFlagsOffset = 0x020;
  static constexpr std::uint64_t kRootEntriesOffset = 0x021;
  static constexpr std::uint64_t kContEntriesOffset = 0x010;
  static constexpr std::uint64_t kPageSize = 4096;
  static constexpr std::uint64_t kMaxTextSize = 0xFFFFFFF0;
  static constexpr std::uint64_t kMaxEntrySize = 5;

  // A new table's root page: an empty heap and no entries.
  static std::uint64_t Create(const std::shared_ptr<CPagesAllocator>& allocator);
  // Frees every page of a table; InvalidPageId does nothing.
  static void FreePages(std::uint64_t rootPage, const std::shared_ptr<CPagesAllocator>& allocator);

  // Opens a table and loads its root page.
  CBlockVersionMeta(std::uint64_t rootPage, std::shared_ptr<CPagesAllocator> allocator);
  ~CBlockVersionMeta();

  bool GetBlockVersion(std::uint64_t blockIndex, std::string& text);
  // Records a block's version: the same text again is a warning and no
  // change, another text fails; a block inside the table without a version
  // rebuilds the table.
  void SetBlockVersion(std::uint64_t blockIndex, const std::string& text);

  std::uint64_t GetRootPage() const { return m_rootPage; }

 private:
  void LoadIndexPage(std::uint64_t pageId);
  // Parses an entry area from `base`; returns the bytes consumed.
  std::uint64_t ParseEntries(const std::uint8_t* area, std::uint64_t size);
  void AppendEntry(std::uint64_t blockIndex, std::uint64_t heapOffset);
  void Rebuild(std::uint64_t blockIndex, const std::string& text);
  void LoadAll();
  // "Block version metadata cannot be used: rebuilding it failed. ..."
  void CheckUsable() const;
  std::uint64_t NextOfCurrent();
  std::uint64_t LastOffset() const;
  std::string ReadText(std::uint64_t offset);
  // The element of a covered block: its heap offset, or InvalidPageId.
  std::uint64_t ElementOf(std::uint64_t blockIndex) const;

  std::uint64_t m_rootPage;
  std::uint64_t m_currentPage;
  std::uint64_t m_usedBytes = 0;
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::shared_ptr<CPageStack> m_heap;
  // Block indexes 0 .. m_covered - 1 are covered by the loaded pages; those
  // with a version map to their heap offset.
  std::uint64_t m_covered = 0;
  std::map<std::uint64_t, std::uint64_t> m_offsets;
  std::set<std::uint64_t> m_loadedPages;
  bool m_rebuildFailed = false;
};

}  // namespace stglib::tstg
