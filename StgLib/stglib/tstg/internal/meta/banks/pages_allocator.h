// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "StgLib/stglib/tstg/internal/meta/banks/meta_page.h"

namespace stglib::tstg {

class CBanksPool;
class IBankFactory;

// Hands out, frees and opens the metadata pages of one bank kind by absolute
// page index (bank index in the high 32 bits, page in the low 32). Pages are
// given lowest first among the candidates gathered from the first banks of
// its kind that hold at least 512 free pages together; a new bank of its kind
// is made only when no candidate is left. Freed pages are candidates at
// once. No lock: the metastore serialises all use.
class CPagesAllocator {
 public:
  // Candidates gathered per scan of the pool.
  static constexpr std::size_t kScanTarget = 512;

  CPagesAllocator(std::shared_ptr<CBanksPool> pool, std::shared_ptr<IBankFactory> factory, std::uint8_t kind);

  std::uint8_t GetKind() const { return m_kind; }
  const std::shared_ptr<CBanksPool>& GetPool() const { return m_pool; }

  page_ro_ptr_t OpenPageRO(std::uint64_t pageId);
  // The page is recorded as changed in its bank.
  page_rw_ptr_t OpenPageRW(std::uint64_t pageId);
  void FreePage(std::uint64_t pageId);
  std::uint64_t AllocPage();

 private:
  bool TakeFreePage(std::uint64_t& pageId);
  bool AllocFromExisting(std::uint64_t& pageId);
  std::uint64_t AllocInNewBank();

  std::set<std::uint64_t> m_freePages;
  std::shared_ptr<CBanksPool> m_pool;
  std::uint8_t m_kind;
  std::shared_ptr<IBankFactory> m_factory;
};

}  // namespace stglib::tstg
