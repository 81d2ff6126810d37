// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/index_node.h"

#include <cstring>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/blocks/index_page_format.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Gives bounds-checked access to the count, records and child page ids of one B-tree node stored
// in a metadata page. The page is opened read-only, and the first setter call switches the node to
// a writable page, which later reads use too. Offsets and limits come from the page format. The
// constructor rejects a count above the capacity, so later reads bounded by the count stay within
// the item area.
CIndexNode::CIndexNode(std::shared_ptr<CPagesAllocator> allocator, std::uint64_t pageId,
                       std::shared_ptr<const CIndexPageFormat> format)
    : m_allocator(std::move(allocator)), m_pageId(pageId), m_format(std::move(format)) {
  m_page = m_allocator->OpenPageRO(pageId);
  const std::uint32_t count = GetCount();
  if (count > m_format->GetMaxItems())
    throw exc::runtime_exc_t("Index node [%1] is corrupted: it holds [%2] items, the limit is [%3].",
                             PageIndexToText(pageId), count, m_format->GetMaxItems());
}

std::uint32_t CIndexNode::GetCount() const {
  std::uint32_t count = 0;
  std::memcpy(&count, m_page.get() + CIndexPageFormat::GetCountOffset(), sizeof(count));
  return count;
}

bool CIndexNode::IsMinimal() const { return GetCount() == m_format->GetMinItems(); }
bool CIndexNode::IsFull() const { return GetCount() >= m_format->GetMaxItems(); }

void CIndexNode::GetItem(std::uint64_t i, void* record) const {
  const std::uint32_t count = GetCount();
  if (i >= count) throw exc::runtime_exc_t("Item ID [%1] exceeds the number of node children [%2].", i, count);
  std::memcpy(record, m_page.get() + m_format->GetItemOffset(i), m_format->GetRecordSize());
}

// A node with n records has n + 1 children, so i may equal the count: with 3 records, children 0
// to 3 are valid.
std::uint64_t CIndexNode::GetChild(std::uint64_t i) const {
  const std::uint64_t count = GetCount();
  if (i > count) throw exc::runtime_exc_t("Subtree ID [%1] exceeds the number of node children [%2]", i, count + 1);
  std::uint64_t child = 0;
  std::memcpy(&child, m_page.get() + m_format->GetChildOffset(i), sizeof(child));
  return child;
}

// Opens the writable page once, on the first change. m_page must follow it, or the getters would
// go on reading the read-only page.
std::uint8_t* CIndexNode::Writable() {
  if (!m_writable) {
    m_writable = m_allocator->OpenPageRW(m_pageId);
    m_page = m_writable;
  }
  return m_writable.get();
}

// Checks against the capacity, not the current count, so slots can be filled before SetCount makes
// them visible.
void CIndexNode::CheckSlot(std::uint64_t i) const {
  if (i > m_format->GetMaxItems())
    throw exc::runtime_exc_t("Assertion failed: slot [%1] lies beyond the index node capacity [%2]", i,
                             m_format->GetMaxItems());
}

void CIndexNode::SetCount(std::uint32_t count) {
  CheckSlot(count);
  std::memcpy(Writable() + CIndexPageFormat::GetCountOffset(), &count, sizeof(count));
}

void CIndexNode::SetItem(std::uint64_t i, const void* record) {
  // Records have one slot fewer than children: with a capacity of 4, record 3 passes as 4 and
  // record 4 fails as 5.
  CheckSlot(i + 1);
  std::memcpy(Writable() + m_format->GetItemOffset(i), record, m_format->GetRecordSize());
}

void CIndexNode::SetChild(std::uint64_t i, std::uint64_t pageId) {
  CheckSlot(i);
  std::memcpy(Writable() + m_format->GetChildOffset(i), &pageId, sizeof(pageId));
}

// Moves by one slot whatever the size of shift: a positive value moves up, anything else down. The
// count is not touched and the vacated slot keeps its old bytes, so the caller must fix both.
void CIndexNode::MoveSlots(std::uint64_t from, std::uint64_t to, int shift) {
  if (from > to) return;
  // Records and children interleave, so records [from, to) with children
  // [from, to] are one run of bytes from child `from` to child `to`.
  const std::uint64_t begin = m_format->GetChildOffset(from);
  const std::uint64_t end = m_format->GetChildOffset(to) + CIndexPageFormat::kChildSize;
  const std::uint64_t stride = m_format->GetRecordSize() + CIndexPageFormat::kChildSize;
  if (shift > 0) {
    // The last child lands in slot to + 1. For from 1 and to 3, children 1 to 3 become 2 to 4, and
    // records 1 and 2 become 2 and 3.
    CheckSlot(to + 1);
    std::uint8_t* page = Writable();
    // Source and target overlap whenever more than one child moves, so memmove is required instead
    // of memcpy.
    std::memmove(page + begin + stride, page + begin, end - begin);
  } else {
    // Moving down overwrites child and record from - 1, which do not exist for slot 0.
    if (from == 0) throw exc::runtime_exc_t("Assertion failed: index node slots moved below slot 0");
    std::uint8_t* page = Writable();
    std::memmove(page + begin - stride, page + begin, end - begin);
  }
}

}  // namespace stglib::tstg
