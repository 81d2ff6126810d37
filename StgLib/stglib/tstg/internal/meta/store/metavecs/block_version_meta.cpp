// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/block_version_meta.h"

#include <algorithm>
#include <cstring>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/page_stack.h"
#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "logging/channels.h"

namespace stglib::tstg {

namespace {

constexpr std::uint64_t kRootEntriesSize = CBlockVersionMeta::kPageSize - CBlockVersionMeta::kRootEntriesOffset;
constexpr std::uint64_t kContEntriesSize = CBlockVersionMeta::kPageSize - CBlockVersionMeta::kContEntriesOffset;

std::uint64_t HeapPages(std::uint64_t heapSize) {
  return heapSize / CBlockVersionMeta::kPageSize + (heapSize % CBlockVersionMeta::kPageSize != 0 ? 1 : 0);
}

// One unsigned LEB128 entry of at most five bytes; false when the bytes left
// do not hold a complete one.
bool DecodeEntry(const std::uint8_t* bytes, std::uint64_t left, std::uint64_t& value, std::uint64_t& length) {
  value = 0;
  for (std::uint64_t i = 0; i < left && i < CBlockVersionMeta::kMaxEntrySize; ++i) {
    value |= std::uint64_t(bytes[i] & 0x7F) << (7 * i);
    if ((bytes[i] & 0x80) == 0) {
      length = i + 1;
      return true;
    }
  }
  return false;
}

std::uint64_t EncodedLength(std::uint64_t value) {
  std::uint64_t length = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++length;
  }
  return length;
}

bool EntryFits(std::uint64_t value, std::uint64_t left) {
  if (left == 0) return false;
  if (left >= CBlockVersionMeta::kMaxEntrySize) return true;
  return value < (std::uint64_t{1} << (7 * left));
}

std::uint64_t PackEntry(std::uint64_t value, std::uint8_t* out, std::uint64_t left) {
  const std::uint64_t length = EncodedLength(value);
  if (length > left) throw exc::runtime_exc_t("Failed to pack value. Value size: [%1], buffer length: [%2]", 4, left);
  for (std::uint64_t i = 0; i < length; ++i) {
    out[i] = static_cast<std::uint8_t>(value & 0x7F) | (i + 1 < length ? 0x80 : 0);
    value >>= 7;
  }
  return length;
}

}  // namespace

std::uint64_t CBlockVersionMeta::Create(const std::shared_ptr<CPagesAllocator>& allocator) {
  const std::uint64_t pageId = allocator->AllocPage();
  const std::uint64_t heapRoot = CPageStack::CreateRoot(*allocator);
  const page_rw_ptr_t page = allocator->OpenPageRW(pageId);
  util::store_le<std::uint64_t>(page.get() + kNextOffset, InvalidPageId);
  util::store_le<std::uint64_t>(page.get() + kFirstBlockOffset, 0);
  util::store_le<std::uint64_t>(page.get() + kHeapRootOffset, heapRoot);
  util::store_le<std::uint64_t>(page.get() + kHeapSizeOffset, 0);
  page[kFlagsOffset] = 0;
  std::memset(page.get() + kRootEntriesOffset, 0xFF, kRootEntriesSize);
  return pageId;
}

void CBlockVersionMeta::FreePages(std::uint64_t rootPage, const std::shared_ptr<CPagesAllocator>& allocator) {
  if (rootPage == InvalidPageId) return;
  std::uint64_t next = InvalidPageId;
  {
    const page_ro_ptr_t root = allocator->OpenPageRO(rootPage);
    const std::int8_t flags = static_cast<std::int8_t>(root[kFlagsOffset]);
    if (flags != 0)
      throw exc::runtime_exc_t("Cannot deallocate unsupported version metadata. Format flags: [%1]",
                               util::to_str(static_cast<std::int32_t>(flags)));
    const std::uint64_t heapRoot = util::load_le<std::uint64_t>(root.get() + kHeapRootOffset);
    next = util::load_le<std::uint64_t>(root.get() + kNextOffset);
    if (heapRoot != InvalidPageId) CPageStack::FreeAll(heapRoot, *allocator);
  }
  allocator->FreePage(rootPage);
  std::set<std::uint64_t> seen{rootPage};
  while (next != InvalidPageId) {
    // A damaged chain that returns to a freed page must not free it twice.
    if (!seen.insert(next).second)
      throw exc::runtime_exc_t("Version metadata is corrupted: its index page chain returns to page [%1].",
                               PageIndexToText(next));
    const std::uint64_t pageId = next;
    next = util::load_le<std::uint64_t>(allocator->OpenPageRO(pageId).get() + kNextOffset);
    allocator->FreePage(pageId);
  }
}

CBlockVersionMeta::CBlockVersionMeta(std::uint64_t rootPage, std::shared_ptr<CPagesAllocator> allocator)
    : m_rootPage(rootPage), m_currentPage(rootPage), m_allocator(std::move(allocator)) {
  const page_ro_ptr_t root = m_allocator->OpenPageRO(rootPage);
  const std::int8_t flags = static_cast<std::int8_t>(root[kFlagsOffset]);
  if (flags != 0)
    throw exc::runtime_exc_t("Unsupported version metadata format flags: [%1]",
                             util::to_str(static_cast<std::int32_t>(flags)));
  m_covered = util::load_le<std::uint64_t>(root.get() + kFirstBlockOffset);
  m_heap =
      std::make_shared<CPageStack>(util::load_le<std::uint64_t>(root.get() + kHeapRootOffset),
                                   HeapPages(util::load_le<std::uint64_t>(root.get() + kHeapSizeOffset)), m_allocator);
  m_loadedPages.insert(rootPage);
  m_usedBytes = ParseEntries(root.get() + kRootEntriesOffset, kRootEntriesSize);
}

CBlockVersionMeta::~CBlockVersionMeta() = default;

std::uint64_t CBlockVersionMeta::LastOffset() const { return m_offsets.empty() ? 0 : m_offsets.rbegin()->second; }

std::uint64_t CBlockVersionMeta::ElementOf(std::uint64_t blockIndex) const {
  const auto it = m_offsets.find(blockIndex);
  return it == m_offsets.end() ? InvalidPageId : it->second;
}

std::uint64_t CBlockVersionMeta::ParseEntries(const std::uint8_t* area, std::uint64_t size) {
  std::uint64_t base = LastOffset();
  std::uint64_t used = 0;
  std::uint64_t value = 0, length = 0;
  while (used < size && DecodeEntry(area + used, size - used, value, length)) {
    if (value != 0) {
      base += value - 1;
      m_offsets[m_covered] = base;
    }
    ++m_covered;
    used += length;
  }
  return used;
}

void CBlockVersionMeta::LoadIndexPage(std::uint64_t pageId) {
  if (!m_loadedPages.insert(pageId).second)
    throw exc::runtime_exc_t("Version metadata is corrupted: its index page chain returns to page [%1].",
                             PageIndexToText(pageId));
  const page_ro_ptr_t page = m_allocator->OpenPageRO(pageId);
  const std::uint64_t first = util::load_le<std::uint64_t>(page.get() + kFirstBlockOffset);
  if (first < m_covered)
    throw exc::runtime_exc_t("Invalid first block ID: [%1], expected at least: [%2]", first, m_covered);
  m_covered = first;
  m_usedBytes = ParseEntries(page.get() + kContEntriesOffset, kContEntriesSize);
  m_currentPage = pageId;
}

std::uint64_t CBlockVersionMeta::NextOfCurrent() {
  return util::load_le<std::uint64_t>(m_allocator->OpenPageRO(m_currentPage).get() + kNextOffset);
}

void CBlockVersionMeta::LoadAll() {
  for (std::uint64_t next = NextOfCurrent(); next != InvalidPageId; next = NextOfCurrent()) LoadIndexPage(next);
}

std::string CBlockVersionMeta::ReadText(std::uint64_t offset) {
  const std::uint64_t heapSize =
      util::load_le<std::uint64_t>(m_allocator->OpenPageRO(m_rootPage).get() + kHeapSizeOffset);
  std::string text;
  std::uint64_t at = offset;
  for (;;) {
    // Every text ends with a NUL inside the heap; one that runs past it is damaged.
    if (at >= heapSize)
      throw exc::runtime_exc_t(
          "Version metadata is corrupted: the text at heap offset [%1] runs past the heap size [%2].", offset,
          heapSize);
    const page_ro_ptr_t page = m_heap->OpenPageRO(at / kPageSize);
    const std::uint64_t pos = at % kPageSize;
    const std::uint64_t end = std::min(kPageSize, pos + (heapSize - at));
    const auto* begin = page.get() + pos;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, end - pos));
    if (nul) {
      text.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
      return text;
    }
    text.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - pos));
    at += end - pos;
  }
}

void CBlockVersionMeta::CheckUsable() const {
  if (m_rebuildFailed)
    throw exc::runtime_exc_t("Block version metadata cannot be used: rebuilding it failed. Root page: [%1].",
                             PageIndexToText(m_rootPage));
}

bool CBlockVersionMeta::GetBlockVersion(std::uint64_t blockIndex, std::string& text) {
  CheckUsable();
  while (blockIndex >= m_covered) {
    const std::uint64_t next = NextOfCurrent();
    if (next == InvalidPageId) return false;
    LoadIndexPage(next);
  }
  const std::uint64_t offset = ElementOf(blockIndex);
  if (offset == InvalidPageId) return false;
  text = ReadText(offset);
  return true;
}

void CBlockVersionMeta::SetBlockVersion(std::uint64_t blockIndex, const std::string& text) {
  CheckUsable();
  if (text.size() > kMaxTextSize)
    throw exc::runtime_exc_t("Invalid version data size: [%1]. Block ID: [%2]", text.size(), blockIndex);
  LoadAll();
  if (blockIndex < m_covered) {
    const std::uint64_t offset = ElementOf(blockIndex);
    if (offset != InvalidPageId) {
      std::string stored = "n/a";
      try {
        stored = ReadText(offset);
      } catch (const std::exception&) {
      }
      if (stored == text) {
        logging::channels::stg().warning("Attempt to push already stored block version. Block ID: [%1], version: [%2]",
                                         blockIndex, text);
        return;
      }
      throw exc::runtime_exc_t(
          "Attempt to overwrite existing non-sparse block version. Block ID: [%1], new version: [%2], existing "
          "version: [%3]",
          blockIndex, text, stored);
    }
    logging::channels::stg().warning(
        "Rebuilding block version metadata due to in-place update. Updated block ID: [%1], blocks number: [%2]",
        blockIndex, m_covered);
    Rebuild(blockIndex, text);
    return;
  }
  const page_rw_ptr_t root = m_allocator->OpenPageRW(m_rootPage);
  const std::uint64_t start = util::load_le<std::uint64_t>(root.get() + kHeapSizeOffset);
  const char* data = text.c_str();
  std::uint64_t left = text.size() + 1;
  std::uint64_t at = start;
  while (left != 0) {
    if (at % kPageSize == 0) m_heap->PushPage();
    const std::uint64_t piece = std::min(left, kPageSize - at % kPageSize);
    const page_rw_ptr_t page = m_heap->OpenPageRW(at / kPageSize);
    std::memcpy(page.get() + at % kPageSize, data, piece);
    data += piece;
    left -= piece;
    at += piece;
    util::store_le<std::uint64_t>(root.get() + kHeapSizeOffset, at);
  }
  AppendEntry(blockIndex, start);
}

void CBlockVersionMeta::AppendEntry(std::uint64_t blockIndex, std::uint64_t heapOffset) {
  const std::uint64_t d = heapOffset - LastOffset();
  const std::uint64_t v = std::uint64_t{util::checked_cast<std::uint32_t>(d)} + 1;
  const page_rw_ptr_t page = m_allocator->OpenPageRW(m_currentPage);
  if (util::load_le<std::uint64_t>(page.get() + kNextOffset) != InvalidPageId)
    throw exc::runtime_exc_t("Version metadata container is either partially loaded or corrupted");
  const bool isRoot = m_currentPage == m_rootPage;
  std::uint8_t* area = page.get() + (isRoot ? kRootEntriesOffset : kContEntriesOffset);
  const std::uint64_t areaSize = isRoot ? kRootEntriesSize : kContEntriesSize;
  std::uint64_t used = m_usedBytes;
  bool placed = false;
  while (m_covered < blockIndex && used < areaSize) {
    area[used++] = 0;
    ++m_covered;
  }
  if (m_covered == blockIndex && EntryFits(v, areaSize - used)) {
    used += PackEntry(v, area + used, areaSize - used);
    placed = true;
  }
  if (!placed) {
    const std::uint64_t newId = m_allocator->AllocPage();
    util::store_le<std::uint64_t>(page.get() + kNextOffset, newId);
    const page_rw_ptr_t fresh = m_allocator->OpenPageRW(newId);
    util::store_le<std::uint64_t>(fresh.get() + kNextOffset, InvalidPageId);
    util::store_le<std::uint64_t>(fresh.get() + kFirstBlockOffset, blockIndex);
    std::memset(fresh.get() + kContEntriesOffset, 0xFF, kContEntriesSize);
    used = PackEntry(v, fresh.get() + kContEntriesOffset, kContEntriesSize);
    m_currentPage = newId;
    m_loadedPages.insert(newId);
  }
  m_usedBytes = used;
  m_covered = blockIndex + 1;
  m_offsets[blockIndex] = heapOffset;
}

void CBlockVersionMeta::Rebuild(std::uint64_t blockIndex, const std::string& text) {
  const std::uint64_t newRoot = Create(m_allocator);
  CBlockVersionMeta table(newRoot, m_allocator);
  std::map<std::uint64_t, std::uint64_t> offsets = m_offsets;
  offsets.emplace(blockIndex, InvalidPageId);
  for (const auto& [j, offset] : offsets) table.SetBlockVersion(j, j == blockIndex ? text : ReadText(offset));

  // From here on the old pages go: a failure leaves a table that neither
  // the old nor the new state describes, so the object refuses further use.
  m_rebuildFailed = true;
  std::uint64_t next = InvalidPageId;
  std::uint64_t oldHeapRoot = InvalidPageId;
  {
    const page_ro_ptr_t root = m_allocator->OpenPageRO(m_rootPage);
    next = util::load_le<std::uint64_t>(root.get() + kNextOffset);
    oldHeapRoot = util::load_le<std::uint64_t>(root.get() + kHeapRootOffset);
  }
  std::set<std::uint64_t> seen{m_rootPage};
  while (next != InvalidPageId) {
    if (!seen.insert(next).second)
      throw exc::runtime_exc_t("Version metadata is corrupted: its index page chain returns to page [%1].",
                               PageIndexToText(next));
    const std::uint64_t pageId = next;
    next = util::load_le<std::uint64_t>(m_allocator->OpenPageRO(pageId).get() + kNextOffset);
    m_allocator->FreePage(pageId);
  }
  m_heap.reset();
  CPageStack::FreeAll(oldHeapRoot, *m_allocator);
  {
    const page_ro_ptr_t from = m_allocator->OpenPageRO(newRoot);
    const page_rw_ptr_t to = m_allocator->OpenPageRW(m_rootPage);
    std::memcpy(to.get(), from.get(), kPageSize);
  }
  m_currentPage = table.m_currentPage == newRoot ? m_rootPage : table.m_currentPage;
  m_usedBytes = table.m_usedBytes;
  m_heap = table.m_heap;
  m_covered = table.m_covered;
  m_offsets = std::move(table.m_offsets);
  m_loadedPages = std::move(table.m_loadedPages);
  m_loadedPages.erase(newRoot);
  m_loadedPages.insert(m_rootPage);
  // The copy's own root page is referred to by nothing once copied.
  m_allocator->FreePage(newRoot);
  m_rebuildFailed = false;
}

}  // namespace stglib::tstg
