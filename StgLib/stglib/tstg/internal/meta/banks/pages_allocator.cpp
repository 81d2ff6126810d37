// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"

#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

namespace {

// The page within its bank. An index from a damaged record may hold any low
// half: it is refused with its own value, before the cast to the bank's
// signed page index could change it.
std::int32_t PageIndexOf(std::uint64_t pageId) {
  // For 0x0000000200000005 the bank is 2 and the page is 5. A low half of 0x80000000 is checked as
  // 2147483648, where a cast to 32 bits first would have made it negative.
  const std::uint64_t page = pageId & 0xFFFFFFFFu;
  CheckPageIndex(static_cast<std::int64_t>(page));
  return static_cast<std::int32_t>(page);
}

}  // namespace

CPagesAllocator::CPagesAllocator(std::shared_ptr<CBanksPool> pool, std::shared_ptr<IBankFactory> factory,
                                 std::uint8_t kind)
    : m_pool(std::move(pool)), m_kind(kind), m_factory(std::move(factory)) {}

page_ro_ptr_t CPagesAllocator::OpenPageRO(std::uint64_t pageId) {
  try {
    // The bank is looked up before the page is checked, so a bad bank index is reported ahead of a
    // bad page. Either error is wrapped with the absolute index.
    const auto& bank = m_pool->GetBank(pageId >> 32);
    return bank->OpenPageRO(PageIndexOf(pageId));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot open page in read-only mode. Page absolute index: [%1]", pageId, e);
  }
}

page_rw_ptr_t CPagesAllocator::OpenPageRW(std::uint64_t pageId) {
  try {
    const auto& bank = m_pool->GetBank(pageId >> 32);
    return bank->OpenPageRW(PageIndexOf(pageId));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot open page in read-write mode. Page absolute index: [%1]", pageId, e);
  }
}

void CPagesAllocator::FreePage(std::uint64_t pageId) {
  try {
    const auto& bank = m_pool->GetBank(pageId >> 32);
    bank->FreePage(PageIndexOf(pageId));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to free page [%1].", pageId, e);
  }
  // Inserted after the bank has freed the page, so a failed free adds no candidate. The page must
  // belong to a bank of this allocator's kind, since TakeFreePage does not look at the kind.
  m_freePages.insert(pageId);
}

std::uint64_t CPagesAllocator::AllocPage() {
  std::uint64_t pageId = 0;
  if (AllocFromExisting(pageId)) return pageId;
  return AllocInNewBank();
}

bool CPagesAllocator::TakeFreePage(std::uint64_t& pageId) {
  while (!m_freePages.empty()) {
    const std::uint64_t candidate = *m_freePages.begin();
    // A candidate is a hint, and the bank's TryAllocPage decides. It is removed before the
    // attempt, so a page that turns out to be taken is dropped and the loop moves on. Set order
    // puts the lower bank first, then the lower page.
    m_freePages.erase(m_freePages.begin());
    const auto& bank = m_pool->GetBank(candidate >> 32);
    if (bank->TryAllocPage(PageIndexOf(candidate))) {
      pageId = candidate;
      return true;
    }
  }
  return false;
}

bool CPagesAllocator::AllocFromExisting(std::uint64_t& pageId) {
  try {
    if (m_freePages.empty()) {
      const auto& banks = m_pool->GetBanks();
      for (std::uint64_t i = 0; i < banks.size(); ++i) {
        // Tested between banks, so the set can pass the target: if two banks give 300 pages each,
        // the second is still scanned because 300 is below 512, and the scan stops at 600.
        if (m_freePages.size() >= kScanTarget) break;
        if (banks[i]->GetKind() == m_kind) banks[i]->CollectFreePages(i << 32, m_freePages);
      }
    }
    return TakeFreePage(pageId);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to allocate page.", e);
  }
}

std::uint64_t CPagesAllocator::AllocInNewBank() {
  const std::shared_ptr<CBank> bank = m_factory->CreateBank();
  // The kind must be set before AddBank, which logs the banks per kind, and before later scans
  // pick banks by kind.
  bank->SetKind(m_kind);
  const std::uint64_t index = m_pool->AddBank(bank);
  // The index from AddBank is needed first, as it forms the high half of each candidate.
  bank->CollectFreePages(index << 32, m_freePages);
  std::uint64_t pageId = 0;
  if (!TakeFreePage(pageId)) throw exc::runtime_exc_t("Just created bank does not contain free pages.");
  return pageId;
}

}  // namespace stglib::tstg
