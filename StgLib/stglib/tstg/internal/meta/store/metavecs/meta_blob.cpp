// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/le_coding.h"

namespace stglib::tstg {

namespace {

// Keeps a byte string in a linked chain of metadata pages, with the page operations behind an
// interface that this class forwards to a pages allocator. Opening a blob walks the chain once
// into a list of page indexes, and reads and writes then go by that list. A write first fits the
// chain to the new size, then copies the data, then stores the size in the root page, which a
// later read uses to decide how many pages to load.
class allocator_blob_pages_t : public IMetaBlobPages {
 public:
  explicit allocator_blob_pages_t(std::shared_ptr<CPagesAllocator> allocator) : m_allocator(std::move(allocator)) {}
  page_ro_ptr_t OpenPageRO(std::uint64_t pageId) override { return m_allocator->OpenPageRO(pageId); }
  page_rw_ptr_t OpenPageRW(std::uint64_t pageId) override { return m_allocator->OpenPageRW(pageId); }
  std::uint64_t AllocPage() override { return m_allocator->AllocPage(); }
  void FreePage(std::uint64_t pageId) override { m_allocator->FreePage(pageId); }

 private:
  std::shared_ptr<CPagesAllocator> m_allocator;
};

}  // namespace

std::shared_ptr<IMetaBlobPages> MakeBlobPages(std::shared_ptr<CPagesAllocator> allocator) {
  return std::make_shared<allocator_blob_pages_t>(std::move(allocator));
}

CMetaBlobRW::CMetaBlobRW(std::uint64_t rootPage, std::shared_ptr<CPagesAllocator> allocator)
    : CMetaBlobRW(rootPage, MakeBlobPages(std::move(allocator))) {}

CMetaBlobRW::CMetaBlobRW(std::uint64_t rootPage, std::shared_ptr<IMetaBlobPages> pages)
    : m_allocator(std::move(pages)) {
  if (rootPage == InvalidPageId) throw exc::runtime_exc_t("Meta-blob is not initialized.");
  m_pages = WalkChain(rootPage, *m_allocator);
}

// Rounds up, with the root counted even for an empty blob: 0 and 4084 bytes take 1 page, 4085 take
// 2.
std::uint64_t CMetaBlobRW::PagesFor(std::uint64_t size) {
  return std::max<std::uint64_t>(1, (size + kBlobDataPerPage - 1) / kBlobDataPerPage);
}

// Returns the page indexes in chain order, root first, so position i in the list holds the bytes
// from i * 4084 on.
std::vector<std::uint64_t> CMetaBlobRW::WalkChain(std::uint64_t rootPage, IMetaBlobPages& pages) {
  std::vector<std::uint64_t> chain;
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t page = rootPage;
  for (std::uint64_t step = 0; step < kMetaBlobReadPageLimit; ++step) {
    // A damaged next field that points back into the chain is named at once,
    // not after the walk has run on to the page limit.
    if (!seen.insert(page).second)
      throw exc::runtime_exc_t("Metablob is corrupted: its page chain returns to page [%1].", page);
    chain.push_back(page);
    // The temporary page handle lives to the end of the full expression, so the page is still held
    // while the field is loaded.
    const std::uint64_t next = util::load_le<std::uint64_t>(pages.OpenPageRO(page).get() + kBlobNextOffset);
    if (next == InvalidPageId) break;
    page = next;
  }
  // A chain that ends exactly at the limit is refused too; the longest one accepted has 524287
  // pages.
  if (chain.size() >= kMetaBlobReadPageLimit)
    throw exc::runtime_exc_t("Metablob refers to more than [%1] pages.", kMetaBlobReadPageLimit);
  return chain;
}

std::uint64_t CMetaBlobRW::CreateBlob(const std::shared_ptr<CPagesAllocator>& allocator) {
  return CreateBlob(*MakeBlobPages(allocator));
}

// Writes the end mark and a zero size, so the new root can be opened and read at once as an empty
// blob.
std::uint64_t CMetaBlobRW::CreateBlob(IMetaBlobPages& pages) {
  const std::uint64_t root = pages.AllocPage();
  const page_rw_ptr_t page = pages.OpenPageRW(root);
  util::store_le<std::uint64_t>(page.get() + kBlobNextOffset, InvalidPageId);
  util::store_le<std::uint32_t>(page.get() + kBlobSizeOffset, 0);
  util::store_le<std::uint32_t>(page.get() + kBlobDataOffset, 0);
  return root;
}

void CMetaBlobRW::FreeBlob(std::uint64_t rootPage, const std::shared_ptr<CPagesAllocator>& allocator) {
  if (rootPage == InvalidPageId) return;
  FreeBlob(rootPage, *MakeBlobPages(allocator));
}

void CMetaBlobRW::FreeBlob(std::uint64_t rootPage, IMetaBlobPages& pages) {
  if (rootPage == InvalidPageId) return;
  // WalkChain finishes before the first page is freed, as the links to follow are kept in the
  // pages themselves.
  for (const std::uint64_t page : WalkChain(rootPage, pages)) pages.FreePage(page);
}

void CMetaBlobRW::AllocPage4Write(std::uint64_t size) {
  const std::uint64_t needed = PagesFor(size);
  const std::uint64_t current = m_pages.size();
  // With the page count unchanged the links are already right, so a rewrite of similar length
  // touches only data and size.
  if (needed == current) return;
  // Checked before any page is allocated or freed, so a refused size leaves the chain as it was.
  // With a limit of 8000, 7998 pages pass and 7999 do not.
  if (needed + 1 >= kMetaBlobWritePageLimit)
    throw exc::runtime_exc_t(
        "Cannot allocate pages in meta blob: number of required pages (%1) exceeds the limit (%2).", needed,
        kMetaBlobWritePageLimit);
  if (needed < current) {
    // The last page kept still links to a freed one until the end mark is written at the end of
    // the method.
    for (std::uint64_t i = needed; i < current; ++i) m_allocator->FreePage(m_pages[i]);
    m_pages.resize(needed);
  } else {
    while (m_pages.size() < needed) {
      const std::uint64_t page = m_allocator->AllocPage();
      m_pages.push_back(page);
      // Links the previous page to the new one. The new page's own link is set by the next round
      // or, for the last page, by the end mark below.
      util::store_le<std::uint64_t>(m_allocator->OpenPageRW(m_pages[m_pages.size() - 2]).get() + kBlobNextOffset, page);
    }
  }
  if (m_pages.empty()) throw exc::runtime_exc_t("CMetaBlobRW::AllocPage4Write()! Root page was deleted!");
  util::store_le<std::uint64_t>(m_allocator->OpenPageRW(m_pages.back()).get() + kBlobNextOffset, InvalidPageId);
}

// A null pointer is written as an empty blob.
void CMetaBlobRW::Write(const data_ptr_t& data) { Write(data ? data->data() : nullptr, data ? data->size() : 0); }

void CMetaBlobRW::Write(const void* data, std::uint64_t size) {
  // The size field is 32 bits; the write limit keeps every blob below it.
  AllocPage4Write(size);
  if (m_pages.empty()) throw exc::runtime_exc_t("Cannot store blob header: there is no allocated pages.");
  // The chain has been cut to its root by now. Returning here also means that data may be null
  // when size is 0.
  if (size == 0) {
    util::store_le<std::uint32_t>(m_allocator->OpenPageRW(m_pages.front()).get() + kBlobSizeOffset, 0);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint64_t stored = 0;
  for (std::size_t i = 0; i < m_pages.size() && stored < size; ++i) {
    // The last page takes only the rest: 10000 bytes are split into 4084, 4084 and 1832.
    const std::uint64_t piece = std::min(kBlobDataPerPage, size - stored);
    std::memcpy(m_allocator->OpenPageRW(m_pages[i]).get() + kBlobDataOffset, bytes + stored, piece);
    stored += piece;
  }
  if (stored < size)
    throw exc::runtime_exc_t(
        "Failed to store all blob data at the metastore. Blob size: [%1]. Allocated pages number: [%2].", size,
        static_cast<std::uint64_t>(m_pages.size()));
  util::store_le<std::uint32_t>(m_allocator->OpenPageRW(m_pages.front()).get() + kBlobSizeOffset,
                                static_cast<std::uint32_t>(size));
}

CMetaBlobRW::data_ptr_t CMetaBlobRW::Read() {
  try {
    if (m_pages.empty()) throw exc::runtime_exc_t("The list of blob's pages is empty.");
    const std::uint32_t size =
        util::load_le<std::uint32_t>(m_allocator->OpenPageRO(m_pages.front()).get() + kBlobSizeOffset);
    const std::uint64_t needed = PagesFor(size);
    // Only a chain that is too short is refused. Pages beyond those needed are ignored, since the
    // loop below stops at the declared size.
    if (m_pages.size() < needed)
      throw exc::runtime_exc_t(
          "The length of the blob's list of pages [%1] does not correlate to the declared blob size [%2].",
          static_cast<std::uint64_t>(m_pages.size()), size);
    // For size 0 the result is an empty array, not a null pointer.
    auto data = std::make_shared<data_t>(size);
    std::uint64_t loaded = 0;
    for (std::uint64_t i = 0; i < needed && loaded < size; ++i) {
      const std::uint64_t piece = std::min<std::uint64_t>(kBlobDataPerPage, size - loaded);
      std::memcpy(data->data() + loaded, m_allocator->OpenPageRO(m_pages[i]).get() + kBlobDataOffset, piece);
      loaded += piece;
    }
    return data;
  } catch (const std::exception& e) {
    // Errors from opening pages and from the checks above all leave through here, with the same
    // message added.
    exc::rethrow_with_trace("Failed to load metablob.", e);
  }
}

}  // namespace stglib::tstg
