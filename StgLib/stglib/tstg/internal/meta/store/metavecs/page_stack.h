// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/banks/meta_page.h"

namespace stglib::tstg {

class CPagesAllocator;

// The page table of a paged metadata structure: data pages 0, 1, 2, ... map
// to physical metadata pages through a chain of table pages, and the
// structure grows and shrinks only at its end. The owner keeps the root
// page id and the number of data pages; nothing else is stored.
//
// The page ids the stack owns form one sequence of positions: position p
// lies in table p / 511, slot p % 511, and positions 0 .. T + D - 1 are in
// use (T tables, D data pages). Table pages sit among the data pages in the
// order they were allocated, each table's first one in its own slot 0. T is
// 1 while D <= 510, else the smallest power of four (at least 4) with
// 510 x T >= D. Table page (little-endian u64 words):
//
//   0x000          id of the next table page, InvalidPageId on the last
//   0x008 + 8 x i  slot i (0..510): the page at position 511 x table + i
//
// A new table page is all 0xFF before any word is set. Every table change
// is made in the in-memory image and in the page; lookups read the images.
// No lock: the owner serialises calls.
class CPageStack {
 public:
  static constexpr std::uint64_t kSlotsPerTable = 511;
  static constexpr std::uint64_t kDataPagesPerTable = 510;
  // No stack can need more tables than this: 65536 tables map more data
  // pages than a banks pool can hold. A longer chain is damaged.
  static constexpr std::uint64_t kMaxTables = 65536;

  // An empty stack: one table page holding its own id in slot 0.
  static std::uint64_t CreateRoot(CPagesAllocator& allocator);
  // Frees every page of a stack that is not open, the root included.
  static void FreeAll(std::uint64_t rootPageId, CPagesAllocator& allocator);
  // Tables needed for n data pages.
  static std::uint64_t GetRequiredTables(std::uint64_t n);

  // Reads the table chain from the root; "Page container is not
  // initialized" for InvalidPageId. The data page count is the caller's.
  CPageStack(std::uint64_t rootPageId, std::uint64_t dataPageNum, std::shared_ptr<CPagesAllocator> allocator);

  std::uint64_t GetDataPageNum() const { return m_dataPageNum; }
  std::uint64_t GetRootPageId() const { return m_rootPageId; }
  std::uint64_t GetTableCount() const { return m_pageTables.size(); }
  // Physical id of data page d; "Invalid table index [%1]. Tables: [%2]",
  // "Physical page not mapped for existing record [%1:%2]".
  std::uint64_t GetPageId(std::uint64_t dataPage) const;
  page_ro_ptr_t OpenPageRO(std::uint64_t dataPage);
  page_rw_ptr_t OpenPageRW(std::uint64_t dataPage);
  // Appends a newly allocated page as data page D; its content is as the
  // allocator hands it out.
  void PushPage();
  // Frees the last data page and the tables it no longer needs.
  void PopPage();
  // Frees every page but the root and leaves an empty stack on the same root.
  void Clear();

 private:
  // A page's bytes as they lie, words at their natural alignment (so not packed: every field
  // is a word, and the layout has no padding to remove).
  struct STablePage {
    std::uint64_t next;
    std::uint64_t m_pageIds[kSlotsPerTable];
  };
  static_assert(sizeof(STablePage) == 4096);

  static STablePage EmptyTable();
  static std::vector<STablePage> ReadChain(std::uint64_t rootPageId, CPagesAllocator& allocator);
  static void WriteWord(CPagesAllocator& allocator, std::uint64_t pageId, std::uint64_t word, std::uint64_t value);

  std::uint64_t GetTablePageId(std::uint64_t tableId) const;
  void SetPageId(std::uint64_t tableId, std::uint64_t pageIdInTable, std::uint64_t pageId);
  void ReleasePageId(std::uint64_t tableId, std::uint64_t pageIdInTable);
  void GrowTables(std::uint64_t dataPageNum, std::uint64_t reqTableNum);
  void ReleaseTables(std::uint64_t dataPageNum, std::uint64_t reqTableNum);
  void SetLastTableNext(std::uint64_t value);

  std::vector<STablePage> m_pageTables;
  std::shared_ptr<CPagesAllocator> m_allocator;
  std::uint64_t m_rootPageId;
  std::uint64_t m_dataPageNum;
};

}  // namespace stglib::tstg
