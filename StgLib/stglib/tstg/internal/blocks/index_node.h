// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/banks/meta_page.h"

namespace stglib::tstg {

class CIndexPageFormat;
class CPagesAllocator;

// Where the root of an index tree is kept; InvalidPageId means no tree.
class IIndexHdr {
 public:
  virtual std::uint64_t GetRootPage() = 0;
  virtual void SetRootPage(std::uint64_t pageId) = 0;
  virtual ~IIndexHdr() = default;
};

// A view of one index node while a tree operation runs. Reads go through the
// page memory; the first change opens the page for writing and the view then
// reads the memory it writes, so a count just lowered is what later reads
// see. Opening checks the count against the format's limit, so a damaged
// node never sizes a loop. Records are copied in and out as raw bytes of the
// format's record size.
class CIndexNode {
 public:
  CIndexNode(std::shared_ptr<CPagesAllocator> allocator, std::uint64_t pageId,
             std::shared_ptr<const CIndexPageFormat> format);

  std::uint64_t GetPageId() const { return m_pageId; }
  std::uint32_t GetCount() const;
  bool IsMinimal() const;
  bool IsFull() const;

  // Checked against the count: "Item ID [%1] exceeds ..." and "Subtree ID [%1] exceeds ...".
  void GetItem(std::uint64_t i, void* record) const;
  std::uint64_t GetChild(std::uint64_t i) const;

  // Unchecked against the count (edits write one slot past it), but never
  // past the format's capacity.
  void SetCount(std::uint32_t count);
  void SetItem(std::uint64_t i, const void* record);
  void SetChild(std::uint64_t i, std::uint64_t pageId);
  // Moves records [from, to) and children [from, to + 1) by `shift` slots (+1 or -1).
  void MoveSlots(std::uint64_t from, std::uint64_t to, int shift);

  const CIndexPageFormat& GetFormat() const { return *m_format; }

 private:
  std::uint8_t* Writable();
  void CheckSlot(std::uint64_t i) const;

  std::shared_ptr<CPagesAllocator> m_allocator;
  std::uint64_t m_pageId;
  page_ro_ptr_t m_page;
  page_rw_ptr_t m_writable;
  std::shared_ptr<const CIndexPageFormat> m_format;
};

}  // namespace stglib::tstg
