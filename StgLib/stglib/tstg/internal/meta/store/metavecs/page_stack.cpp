// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/page_stack.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {

// Broken internal invariants name their condition and the place that checks
// it; the place is part of the message other tools match.
constexpr const char* kSourcePath = "../StgLib/stglib/tstg/internal/meta/store/metavecs/PageStack";

// The number in the message is the literal the caller passes, not a position in this source, so
// moving code leaves the messages as they are. A new check needs its own number.
void Ensure(bool condition, const char* text, int line) {
  if (!condition)
    throw exc::runtime_exc_t("Assertion failed: " + std::string(text) + " at " + kSourcePath + ":" +
                             std::to_string(line));
}

// Positions are computed in 128 bits: a data page number taken from a
// damaged count must end in a lookup failure, not in a wrapped position.
using position_t = unsigned __int128;

// Gives the position a data page got when PushPage appended it: its index plus the tables needed
// for index + 1 pages. Page 509 lies at 510, the last slot of table 0; page 510 needs 4 tables and
// lies at 514, which is table 1, slot 3. Later growth puts its tables behind this position, so the
// result stays valid.
position_t PositionOf(std::uint64_t dataPage) {
  if (dataPage < CPageStack::kDataPagesPerTable) return position_t(dataPage) + 1;
  // For the largest index, adding 1 would wrap to 0 and ask for a single table, so the index
  // itself is used as the count.
  const std::uint64_t count = dataPage == ~std::uint64_t{0} ? dataPage : dataPage + 1;
  return position_t(dataPage) + CPageStack::GetRequiredTables(count);
}

void SplitPosition(position_t position, std::uint64_t& tableId, std::uint64_t& pageIdInTable) {
  tableId = static_cast<std::uint64_t>(position / CPageStack::kSlotsPerTable);
  pageIdInTable = static_cast<std::uint64_t>(position % CPageStack::kSlotsPerTable);
}

}  // namespace

// 510 pages need 1 table, 511 to 2040 need 4, and 2041 need 5, which rounds up to 16. PositionOf,
// PushPage and PopPage all rely on this same step function; changing it would move the pages of
// existing stacks.
std::uint64_t CPageStack::GetRequiredTables(std::uint64_t n) {
  if (n <= kDataPagesPerTable) return 1;
  // Rounds up through the remainder, because adding 509 before dividing could overflow for a huge
  // n.
  const std::uint64_t needed = n / kDataPagesPerTable + (n % kDataPagesPerTable != 0 ? 1 : 0);
  std::uint64_t tables = 4;
  while (tables < needed) tables *= 4;
  return tables;
}

CPageStack::STablePage CPageStack::EmptyTable() {
  STablePage table;
  // All ones in each word reads as InvalidPageId, so the new table has no successor and all its
  // slots are free.
  std::memset(&table, 0xFF, sizeof(table));
  return table;
}

// Words count from 0 for the next field, so slot i is word 1 + i. This changes the page alone;
// callers keep the image in m_pageTables in step.
void CPageStack::WriteWord(CPagesAllocator& allocator, std::uint64_t pageId, std::uint64_t word, std::uint64_t value) {
  const page_rw_ptr_t page = allocator.OpenPageRW(pageId);
  std::memcpy(page.get() + 8 * word, &value, sizeof(value));
}

// Returns copies of the table pages in chain order, so index i in the result is table i. An
// InvalidPageId root gives an empty result, which the callers rule out beforehand.
std::vector<CPageStack::STablePage> CPageStack::ReadChain(std::uint64_t rootPageId, CPagesAllocator& allocator) {
  std::vector<STablePage> tables;
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t pageId = rootPageId;
  while (pageId != InvalidPageId) {
    // A damaged next field may point back into the chain or run on through
    // unrelated pages: both are refused before they cost a hang or memory.
    if (!seen.insert(pageId).second)
      throw exc::runtime_exc_t("Page container is corrupted: its table chain returns to page [%1].", pageId);
    // Checked before the page is opened, so at most 65536 images of 4096 bytes, 256 MiB, are held.
    if (tables.size() >= kMaxTables)
      throw exc::runtime_exc_t("Page container is corrupted: its table chain is longer than [%1] tables.", kMaxTables);
    const page_ro_ptr_t page = allocator.OpenPageRO(pageId);
    tables.emplace_back();
    std::memcpy(&tables.back(), page.get(), sizeof(STablePage));
    pageId = tables.back().next;
  }
  return tables;
}

std::uint64_t CPageStack::CreateRoot(CPagesAllocator& allocator) {
  const std::uint64_t rootPageId = allocator.AllocPage();
  STablePage table = EmptyTable();
  // The root occupies position 0 itself, which is why data page 0 starts at position 1.
  table.m_pageIds[0] = rootPageId;
  const page_rw_ptr_t page = allocator.OpenPageRW(rootPageId);
  std::memcpy(page.get(), &table, sizeof(table));
  return rootPageId;
}

void CPageStack::FreeAll(std::uint64_t rootPageId, CPagesAllocator& allocator) {
  if (rootPageId == InvalidPageId) return;
  // The whole chain is copied first, since the loop frees the table pages too: their ids stand in
  // the slots like those of data pages, the root's in slot 0 of table 0.
  const std::vector<STablePage> tables = ReadChain(rootPageId, allocator);
  for (const STablePage& table : tables) {
    for (const std::uint64_t pageId : table.m_pageIds) {
      // Positions are filled without gaps, so the first free slot ends the table's used part.
      // Later tables may be wholly empty: with 511 data pages, tables 2 and 3 hold no ids.
      if (pageId == InvalidPageId) break;
      allocator.FreePage(pageId);
    }
  }
}

CPageStack::CPageStack(std::uint64_t rootPageId, std::uint64_t dataPageNum, std::shared_ptr<CPagesAllocator> allocator)
    : m_allocator(std::move(allocator)), m_rootPageId(rootPageId), m_dataPageNum(dataPageNum) {
  if (rootPageId == InvalidPageId) throw exc::runtime_exc_t("Page container is not initialized");
  // Goes through m_allocator because the parameter has been moved from. The data page count is not
  // compared with the chain here; PushPage does that when it has to grow.
  m_pageTables = ReadChain(rootPageId, *m_allocator);
}

// The index is not compared with m_dataPageNum; an index past the end shows up as a missing table
// or a free slot.
std::uint64_t CPageStack::GetPageId(std::uint64_t dataPage) const {
  std::uint64_t tableId = 0;
  std::uint64_t pageIdInTable = 0;
  SplitPosition(PositionOf(dataPage), tableId, pageIdInTable);
  if (tableId >= m_pageTables.size())
    throw exc::runtime_exc_t("Invalid table index [%1]. Tables: [%2]", tableId,
                             static_cast<std::uint64_t>(m_pageTables.size()));
  const std::uint64_t pageId = m_pageTables[tableId].m_pageIds[pageIdInTable];
  if (pageId == InvalidPageId)
    throw exc::runtime_exc_t("Physical page not mapped for existing record [%1:%2]", tableId, pageIdInTable);
  return pageId;
}

page_ro_ptr_t CPageStack::OpenPageRO(std::uint64_t dataPage) { return m_allocator->OpenPageRO(GetPageId(dataPage)); }

page_rw_ptr_t CPageStack::OpenPageRW(std::uint64_t dataPage) { return m_allocator->OpenPageRW(GetPageId(dataPage)); }

// A table's page id is kept in its predecessor's next field, and the root has no predecessor. A
// table must therefore be linked before its page can be found here.
std::uint64_t CPageStack::GetTablePageId(std::uint64_t tableId) const {
  Ensure(tableId < m_pageTables.size(), "tableId < m_pageTables.size()", 123);
  return tableId == 0 ? m_rootPageId : m_pageTables[tableId - 1].next;
}

// Fills a free slot in both image and page. An occupied slot is refused, as overwriting it would
// lose the page it names.
void CPageStack::SetPageId(std::uint64_t tableId, std::uint64_t pageIdInTable, std::uint64_t pageId) {
  Ensure(m_pageTables.size() > tableId, "m_pageTables.size() > tableId", 129);
  Ensure(m_pageTables[tableId].m_pageIds[pageIdInTable] == InvalidPageId,
         "m_pageTables[tableId].m_pageIds[pageIdInTable] == InvalidPageId", 130);
  m_pageTables[tableId].m_pageIds[pageIdInTable] = pageId;
  WriteWord(*m_allocator, GetTablePageId(tableId), 1 + pageIdInTable, pageId);
}

void CPageStack::PushPage() {
  const std::uint64_t reqTableNum = GetRequiredTables(m_dataPageNum + 1);
  if (m_pageTables.size() < reqTableNum) {
    // Tables only ever grow from the count the data pages need. A data page
    // count from a damaged record that the tables do not match would have
    // the growth allocate pages until the pool is exhausted.
    const std::uint64_t tableNum = GetRequiredTables(m_dataPageNum);
    if (m_pageTables.size() != tableNum)
      throw exc::runtime_exc_t("Page container is corrupted: [%1] data pages need [%2] tables, the chain holds [%3].",
                               m_dataPageNum, tableNum, static_cast<std::uint64_t>(m_pageTables.size()));
    // Growth comes before the data page, so the new tables take the positions in front of it. At
    // 510 data pages, tables 1 to 3 take positions 511 to 513 and the data page gets 514.
    GrowTables(m_dataPageNum, reqTableNum);
  }
  std::uint64_t tableId = 0;
  std::uint64_t pageIdInTable = 0;
  // Same result as PositionOf(m_dataPageNum), reusing the table count already computed.
  SplitPosition(position_t(m_dataPageNum) + reqTableNum, tableId, pageIdInTable);
  Ensure(m_pageTables.size() > tableId, "m_pageTables.size() > tableId", 32);
  Ensure(m_pageTables[tableId].m_pageIds[pageIdInTable] == InvalidPageId,
         "m_pageTables[tableId].m_pageIds[pageIdInTable] == InvalidPageId", 33);
  // Allocated after the checks, so a failed check leaves no page without an owner.
  const std::uint64_t pageId = m_allocator->AllocPage();
  SetPageId(tableId, pageIdInTable, pageId);
  ++m_dataPageNum;
}

// Adds tables one by one, each at the first free position, dataPageNum + count. dataPageNum must
// be the count before the new data page, or a gap would arise.
void CPageStack::GrowTables(std::uint64_t dataPageNum, std::uint64_t reqTableNum) {
  Ensure(reqTableNum != 0, "reqTableNum", 169);
  while (m_pageTables.size() < reqTableNum) {
    const std::uint64_t count = m_pageTables.size();
    const std::uint64_t pageId = m_allocator->AllocPage();
    STablePage table = EmptyTable();
    std::uint64_t tableId = 0;
    std::uint64_t pageIdInTable = 0;
    SplitPosition(position_t(dataPageNum) + count, tableId, pageIdInTable);
    // The position falls in an existing table, which then records the new table's page. Growing
    // from 1 table to 4, this holds for tables 2 and 3, at slots 1 and 2 of table 1.
    if (tableId < count) {
      {
        const page_rw_ptr_t page = m_allocator->OpenPageRW(pageId);
        std::memcpy(page.get(), &table, sizeof(table));
      }
      SetPageId(tableId, pageIdInTable, pageId);
    } else {
      // The existing tables are exactly full, so the new table must hold its own id. With 2040
      // data pages and 4 tables the position is 2044 = 4 x 511: table 4, slot 0.
      Ensure(tableId == count && pageIdInTable == 0, "tableId == m_pageTables.size() && pageIdInTable == 0", 183);
      table.m_pageIds[0] = pageId;
      const page_rw_ptr_t page = m_allocator->OpenPageRW(pageId);
      std::memcpy(page.get(), &table, sizeof(table));
    }
    // Linked once the new page is filled, so the chain does not lead to a page with undefined
    // words.
    const std::uint64_t lastTablePageId = GetTablePageId(count - 1);
    WriteWord(*m_allocator, lastTablePageId, 0, pageId);
    m_pageTables.back().next = pageId;
    m_pageTables.push_back(table);
  }
}

// Frees the page at the last position in use; the checks refuse any other, since a hole would stop
// the loops that end at the first free slot.
void CPageStack::ReleasePageId(std::uint64_t tableId, std::uint64_t pageIdInTable) {
  Ensure(m_pageTables.size() > tableId, "m_pageTables.size() > tableId", 140);
  const std::uint64_t pagePhysLocation = m_pageTables[tableId].m_pageIds[pageIdInTable];
  Ensure(pagePhysLocation != InvalidPageId, "pagePhysLocation != InvalidPageId", 142);
  if (pagePhysLocation == GetTablePageId(tableId)) {
    // The table's own slot: the whole table goes, nothing is written.
    Ensure(tableId + 1 == m_pageTables.size() && pageIdInTable == 0,
           "tableId + 1 == m_pageTables.size() && pageIdInTable == 0", 146);
    m_allocator->FreePage(pagePhysLocation);
    return;
  }
  // Behind slot 510 the next position is slot 0 of the following table, if there is one.
  if (pageIdInTable + 1 == kSlotsPerTable) {
    if (tableId + 1 < m_pageTables.size())
      Ensure(m_pageTables[tableId + 1].m_pageIds[0] == InvalidPageId,
             "m_pageTables[tableId + 1].m_pageIds[0] == InvalidPageId", 156);
  } else {
    Ensure(m_pageTables[tableId].m_pageIds[pageIdInTable + 1] == InvalidPageId,
           "m_pageTables[tableId].m_pageIds[pageIdInTable + 1] == InvalidPageId", 152);
  }
  m_pageTables[tableId].m_pageIds[pageIdInTable] = InvalidPageId;
  WriteWord(*m_allocator, GetTablePageId(tableId), 1 + pageIdInTable, InvalidPageId);
  m_allocator->FreePage(pagePhysLocation);
}

void CPageStack::PopPage() {
  Ensure(m_dataPageNum != 0, "m_dataPageNum", 40);
  std::uint64_t tableId = 0;
  std::uint64_t pageIdInTable = 0;
  // The last data page sits at the very end of the sequence, behind all tables: 511 data pages and
  // 4 tables give 510 + 4 = 514.
  SplitPosition(position_t(m_dataPageNum - 1) + m_pageTables.size(), tableId, pageIdInTable);
  ReleasePageId(tableId, pageIdInTable);
  --m_dataPageNum;
  // ReleaseTables computes dataPageNum - 1, which would wrap at 0.
  if (m_dataPageNum == 0) return;
  const std::uint64_t reqTableNum = GetRequiredTables(m_dataPageNum);
  if (reqTableNum == m_pageTables.size()) return;
  ReleaseTables(m_dataPageNum, reqTableNum);
}

// Undoes GrowTables in reverse order. From 4 tables to 1 with 510 data pages left, it frees
// positions 513, 512 and 511, the last being table 1's own slot.
void CPageStack::ReleaseTables(std::uint64_t dataPageNum, std::uint64_t reqTableNum) {
  Ensure(reqTableNum != 0, "reqTableNum", 196);
  while (m_pageTables.size() > reqTableNum) {
    std::uint64_t tableId = 0;
    std::uint64_t pageIdInTable = 0;
    SplitPosition(position_t(dataPageNum - 1) + m_pageTables.size(), tableId, pageIdInTable);
    ReleasePageId(tableId, pageIdInTable);
    m_pageTables.pop_back();
  }
  // Written once at the end, because the next fields of the dropped tables went with their pages.
  SetLastTableNext(InvalidPageId);
}

void CPageStack::SetLastTableNext(std::uint64_t value) {
  const std::uint64_t last = m_pageTables.size() - 1;
  WriteWord(*m_allocator, GetTablePageId(last), 0, value);
  m_pageTables[last].next = value;
}

void CPageStack::Clear() {
  for (const STablePage& table : m_pageTables) {
    for (const std::uint64_t pageId : table.m_pageIds) {
      if (pageId == InvalidPageId) break;
      // The root is kept so that the page id held by the owner stays valid.
      if (pageId != m_rootPageId) m_allocator->FreePage(pageId);
    }
  }
  STablePage root = EmptyTable();
  root.m_pageIds[0] = m_rootPageId;
  {
    const page_rw_ptr_t page = m_allocator->OpenPageRW(m_rootPageId);
    std::memcpy(page.get(), &root, sizeof(root));
  }
  // The images are replaced after the loop, which still reads the old ones to find the pages.
  m_pageTables.assign(1, root);
  m_dataPageNum = 0;
}

}  // namespace stglib::tstg
