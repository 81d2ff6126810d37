// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"

#include <cstring>
#include <unordered_set>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/keyset_rec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_table_descriptor.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {

// Width of the next-page link at the start of each chained page. Record slots begin right after
// it, so an offset into such a page has to add it; the page-table form keeps no link in its data
// pages and does not use it.
constexpr std::uint64_t kLinkSize = 8;

// Rewrites only the first eight bytes of the page, so a page can be relinked while it already
// holds records.
void WriteLink(CPagesAllocator& allocator, std::uint64_t pageId, std::uint64_t next) {
  const page_rw_ptr_t page = allocator.OpenPageRW(pageId);
  std::memcpy(page.get(), &next, sizeof(next));
}

std::uint64_t ReadLink(CPagesAllocator& allocator, std::uint64_t pageId) {
  const page_ro_ptr_t page = allocator.OpenPageRO(pageId);
  std::uint64_t next = 0;
  std::memcpy(&next, page.get(), sizeof(next));
  return next;
}

// Rounds up without adding to count first, so a very large count cannot overflow. With 170 records
// per page, 0 gives 0, 170 gives 1 and 171 gives 2.
std::uint64_t DataPagesFor(std::uint64_t count, std::uint64_t perPage) {
  return count / perPage + (count % perPage != 0 ? 1 : 0);
}

}  // namespace

// The three factories at the end branch on this one test, so a vector has to be created, opened
// and freed under versions that give the same answer. Otherwise the first bytes of a table page
// would be followed as a chain link, or the reverse.
bool IsPageTableVecVersion(shared::stg_version_t formatVersion) {
  return shared::GetStgVersionTraits(formatVersion).vecForm == shared::EVecForm::PageTable;
}

// --- Chained pages ----------------------------------------------------------

template <class T>
std::vector<std::uint64_t> CMetaVec<T>::LoadChain(std::uint64_t rootPageId, CPagesAllocator& allocator) {
  std::vector<std::uint64_t> pages;
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t pageId = rootPageId;
  while (pageId != InvalidPageId) {
    // Tested before the page is added: a chain of exactly kMaxPages pages is accepted, one page
    // more throws.
    if (pages.size() == kMaxPages)
      throw exc::runtime_exc_t("Number of pages in meta vector exceeds limit (%1) or vector is corrupted.", kMaxPages);
    // A damaged link that points back into the chain is named at once, not
    // after the walk has run on to the page limit.
    if (!seen.insert(pageId).second)
      throw exc::runtime_exc_t("Meta vector is corrupted: its page chain returns to page [%1].", pageId);
    pages.push_back(pageId);
    pageId = ReadLink(allocator, pageId);
  }
  return pages;
}

template <class T>
CMetaVec<T>::CMetaVec(std::shared_ptr<IMetaVecHdr> header, std::shared_ptr<CPagesAllocator> allocator)
    : m_header(std::move(header)), m_allocator(std::move(allocator)) {
  // Read through the member because the parameter was emptied by the move in the initializer list.
  const std::uint64_t root = m_header->GetRootPage();
  if (root == InvalidPageId) throw exc::runtime_exc_t("Metavector is not initialized: there is no data pages.");
  // From here on m_pages[i] has to be the id of data page i. AppendPage, Erase and Clear therefore
  // change this list together with the links on the pages; the chain is not walked again.
  m_pages = LoadChain(root, *m_allocator);
}

template <class T>
std::uint64_t CMetaVec<T>::GetRootPage() {
  return m_header->GetRootPage();
}

template <class T>
std::uint64_t CMetaVec<T>::GetSize() {
  return m_header->GetSize();
}

// Turns a record index into a page id, returned, and a byte offset within that page. With 24-byte
// records there are 4088 / 24 = 170 to a page, so index 200 lies in page 1, slot 30, at offset 8 +
// 30 * 24 = 728.
template <class T>
std::uint64_t CMetaVec<T>::Locate(std::uint64_t index, std::uint64_t& offset) {
  const std::uint64_t pages = m_pages.size();
  if (index >= m_header->GetSize())
    throw exc::runtime_exc_t("Out of the vector bound. Record index: [%1]. Vector size: [%2]", index, pages);
  const std::uint64_t page = index / kRecordsPerPage;
  offset = kLinkSize + (index % kRecordsPerPage) * sizeof(T);
  // The header's count and the loaded chain are separate sources. This stops a count that promises
  // more pages than the chain has before m_pages is read out of range.
  if (page >= pages)
    throw exc::runtime_exc_t("Index of the record (%1) does not correlate to the number of allocated pages (%2).",
                             index, pages);
  return m_pages[page];
}

template <class T>
std::shared_ptr<const T> CMetaVec<T>::GetRecordRO(std::uint64_t index) {
  std::uint64_t offset = 0;
  const std::uint64_t pageId = Locate(index, offset);
  return RecordInPage<T>(page_ro_ptr_t(m_allocator->OpenPageRO(pageId)), offset);
}

template <class T>
std::shared_ptr<T> CMetaVec<T>::GetRecordRW(std::uint64_t index) {
  std::uint64_t offset = 0;
  const std::uint64_t pageId = Locate(index, offset);
  return RecordInPage<T>(m_allocator->OpenPageRW(pageId), offset);
}

// Adds one page at the tail and returns its id. The new page gets its end mark before the old tail
// is pointed at it, so the chain never leads to a page whose link is still unset.
template <class T>
std::uint64_t CMetaVec<T>::AppendPage() {
  // Growth stops at kMaxPages - 1 pages, which keeps a chain built here within what LoadChain
  // accepts.
  if (m_pages.size() + 1 > kMaxPages - 1)
    throw exc::runtime_exc_t(
        "Cannot allocate new page in meta vector: number of allocated pages exceeds the limit (%1).", kMaxPages);
  const std::uint64_t pageId = m_allocator->AllocPage();
  WriteLink(*m_allocator, pageId, InvalidPageId);
  if (!m_pages.empty()) WriteLink(*m_allocator, m_pages.back(), pageId);
  m_pages.push_back(pageId);
  return pageId;
}

template <class T>
std::uint64_t CMetaVec<T>::PushBack(const T& record) {
  const std::uint64_t count = m_header->GetSize();
  const std::uint64_t page = count / kRecordsPerPage;
  const std::uint64_t pages = m_pages.size();
  // The next record may go into an existing page or the one directly after the last. Anything
  // further would leave a gap in the chain.
  if (page > pages)
    throw exc::runtime_exc_t("Current size of the vector (%1) does not correlate to the number of used pages (%2).",
                             page, pages);
  // A new page is needed only when the existing ones are full. An empty vector already has its
  // root page, so its first record takes the other branch.
  const std::uint64_t pageId = page == pages ? AppendPage() : m_pages[page];
  {
    const page_rw_ptr_t target = m_allocator->OpenPageRW(pageId);
    std::memcpy(target.get() + kLinkSize + (count % kRecordsPerPage) * sizeof(T), &record, sizeof(T));
  }
  // The count goes up last. If allocating or opening a page throws, the vector keeps its old
  // length, and a page already appended is used by the next call.
  m_header->SetSize(m_header->GetSize() + 1);
  return count;
}

// Closes the gap by copying records one at a time, so the cost grows with the number of records
// behind the index. Views taken earlier on those slots will show other records afterwards.
template <class T>
void CMetaVec<T>::Erase(std::uint64_t index) {
  const std::uint64_t count = m_header->GetSize();
  if (index >= count) return;
  for (std::uint64_t j = index + 1; j < count; ++j) {
    const std::shared_ptr<T> target = GetRecordRW(j - 1);
    const std::shared_ptr<const T> source = GetRecordRO(j);
    std::memcpy(static_cast<void*>(target.get()), source.get(), sizeof(T));
  }
  // Must follow the loop: Locate checks against the stored count, and the last copy still reads
  // record count - 1.
  m_header->SetSize(count - 1);
  // At least one page stays, because the root id in the header must remain valid for an empty
  // vector. With 170 records per page, going from 171 to 170 records keeps one page and frees the
  // second.
  const std::uint64_t keep = std::max<std::uint64_t>(1, DataPagesFor(count - 1, kRecordsPerPage));
  if (m_pages.size() > keep) {
    for (std::uint64_t i = keep; i < m_pages.size(); ++i) m_allocator->FreePage(m_pages[i]);
    m_pages.resize(keep);
    // The new last page still links to a page just freed; without this end mark the next load
    // would follow it.
    WriteLink(*m_allocator, m_pages.back(), InvalidPageId);
  }
}

template <class T>
void CMetaVec<T>::Clear() {
  const std::uint64_t root = m_header->GetRootPage();
  for (const std::uint64_t pageId : m_pages)
    if (pageId != root) m_allocator->FreePage(pageId);
  // The root still names its old successor, which has just been freed, so its link is reset to the
  // end mark.
  WriteLink(*m_allocator, root, InvalidPageId);
  m_pages.assign(1, root);
  m_header->SetSize(0);
}

// --- Page tables ------------------------------------------------------------

template <class T>
CMetaVec2<T>::CMetaVec2(std::shared_ptr<IMetaVecHdr> header, std::shared_ptr<CPagesAllocator> allocator)
    : m_pageStack(header->GetRootPage(), DataPagesFor(header->GetSize(), kRecordsPerPage), allocator),
      m_header(std::move(header)),
      m_allocator(std::move(allocator)) {}

template <class T>
std::uint64_t CMetaVec2<T>::GetRootPage() {
  return m_header->GetRootPage();
}

template <class T>
std::uint64_t CMetaVec2<T>::GetSize() {
  return m_header->GetSize();
}

// The page stack is addressed by page, so it cannot tell a used slot from an unused one. With 5
// records, index 6 lies in an existing page and only this test rejects it.
template <class T>
void CMetaVec2<T>::CheckIndex(std::uint64_t index) {
  const std::uint64_t count = m_header->GetSize();
  if (index >= count)
    throw exc::runtime_exc_t("Out of the vector bound. Record index: [%1]. Vector length: [%2]", index, count);
}

template <class T>
std::shared_ptr<const T> CMetaVec2<T>::GetRecordRO(std::uint64_t index) {
  CheckIndex(index);
  return RecordInPage<T>(m_pageStack.OpenPageRO(index / kRecordsPerPage), (index % kRecordsPerPage) * sizeof(T));
}

template <class T>
std::shared_ptr<T> CMetaVec2<T>::GetRecordRW(std::uint64_t index) {
  CheckIndex(index);
  return RecordInPage<T>(m_pageStack.OpenPageRW(index / kRecordsPerPage), (index % kRecordsPerPage) * sizeof(T));
}

template <class T>
std::uint64_t CMetaVec2<T>::PushBack(const T& record) {
  const std::uint64_t count = m_header->GetSize();
  // True when the last data page is full and also for an empty vector, which has no data page in
  // this form. With 170 records per page, pages are pushed at counts 0, 170, 340 and so on.
  if (count / kRecordsPerPage == m_pageStack.GetDataPageNum()) m_pageStack.PushPage();
  {
    const page_rw_ptr_t target = m_pageStack.OpenPageRW(count / kRecordsPerPage);
    std::memcpy(target.get() + (count % kRecordsPerPage) * sizeof(T), &record, sizeof(T));
  }
  m_header->SetSize(count + 1);
  return count;
}

template <class T>
void CMetaVec2<T>::Erase(std::uint64_t index) {
  const std::uint64_t count = m_header->GetSize();
  if (index >= count) return;
  for (std::uint64_t j = index + 1; j < count; ++j) {
    const std::shared_ptr<T> target = GetRecordRW(j - 1);
    const std::shared_ptr<const T> source = GetRecordRO(j);
    std::memcpy(static_cast<void*>(target.get()), source.get(), sizeof(T));
  }
  // Lowered only after the copying, since GetRecordRO checks each index against the stored count.
  m_header->SetSize(count - 1);
  // The remaining count is a multiple of the page capacity exactly when the dropped slot was the
  // first on its page, so that page is now empty. Going from 171 to 170 pops the second page;
  // going from 1 to 0 pops the only one.
  if ((count - 1) % kRecordsPerPage == 0) m_pageStack.PopPage();
}

template <class T>
void CMetaVec2<T>::Clear() {
  m_pageStack.Clear();
  m_header->SetSize(0);
}

// --- Factories --------------------------------------------------------------

template <class T>
std::shared_ptr<IMetaVec<T>> CreateMetaVec(const std::shared_ptr<IMetaVecHdr>& header,
                                           const std::shared_ptr<CPagesAllocator>& allocator,
                                           shared::stg_version_t formatVersion) {
  if (IsPageTableVecVersion(formatVersion)) return std::make_shared<CMetaVec2<T>>(header, allocator);
  return std::make_shared<CMetaVec<T>>(header, allocator);
}

template <class T>
std::uint64_t AllocMetaVecRoot(CPagesAllocator& allocator, shared::stg_version_t formatVersion) {
  if (IsPageTableVecVersion(formatVersion)) return CPageStack::CreateRoot(allocator);
  const std::uint64_t pageId = allocator.AllocPage();
  // The end mark makes the page a complete chain of one, which the CMetaVec constructor can load
  // straight away.
  WriteLink(allocator, pageId, InvalidPageId);
  return pageId;
}

template <class T>
void FreeMetaVec(std::uint64_t rootPageId, CPagesAllocator& allocator, shared::stg_version_t formatVersion) {
  if (IsPageTableVecVersion(formatVersion)) {
    CPageStack::FreeAll(rootPageId, allocator);
    return;
  }
  // The links live in the pages themselves, so the whole list is collected before the first page
  // is freed. A damaged chain throws from LoadChain with nothing freed yet.
  for (const std::uint64_t pageId : CMetaVec<T>::LoadChain(rootPageId, allocator)) allocator.FreePage(pageId);
}

// The template bodies are in this source file, so other sources can link only against the record
// types instantiated here. A new record type needs its own line below.
#define EXTRACT_META_VEC_INSTANCE(T)                                                                        \
  template class CMetaVec<T>;                                                                               \
  template class CMetaVec2<T>;                                                                              \
  template std::shared_ptr<IMetaVec<T>> CreateMetaVec<T>(                                                   \
      const std::shared_ptr<IMetaVecHdr>&, const std::shared_ptr<CPagesAllocator>&, shared::stg_version_t); \
  template std::uint64_t AllocMetaVecRoot<T>(CPagesAllocator&, shared::stg_version_t);                      \
  template void FreeMetaVec<T>(std::uint64_t, CPagesAllocator&, shared::stg_version_t);

EXTRACT_META_VEC_INSTANCE(SDirItemRec)
EXTRACT_META_VEC_INSTANCE(SMetaTableDescriptor)
EXTRACT_META_VEC_INSTANCE(SKeySetRec)
EXTRACT_META_VEC_INSTANCE(SFibBlockDescriptor)
EXTRACT_META_VEC_INSTANCE(SFibBlockDescriptorV7)
EXTRACT_META_VEC_INSTANCE(SPatchBlockDescriptor)
EXTRACT_META_VEC_INSTANCE(SPatchBlockDescriptorV7)
EXTRACT_META_VEC_INSTANCE(SStgBlockDescriptor)
EXTRACT_META_VEC_INSTANCE(SStgBlockDescriptorV7)

#undef EXTRACT_META_VEC_INSTANCE

}  // namespace stglib::tstg
