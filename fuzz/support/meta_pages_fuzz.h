// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/internal/blocks/index_node.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"

// A banks pool of two in-memory banks whose pages hold the fuzz input, for
// the targets that parse metadata pages.
namespace metafuzz {

using namespace stglib::tstg;

inline void check(bool condition) {
  if (!condition) std::abort();
}

// Runs one operation on untrusted pages: the program's own exceptions are
// the expected refusals, anything else escapes to the fuzzer.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const exc::exc_base_t&) {
  }
}

// A format page of the version, by its layout: md5 digests, 1 MiB blocks.
inline std::shared_ptr<CStgFormat> format_of(std::uint32_t version) {
  std::vector<std::uint8_t> page(kStgFormatPageSize, 0);
  const std::int32_t digestLength = 3;
  const std::int32_t blockSize = 1048576;
  const std::uint32_t slotFormat = 9;
  std::memcpy(page.data() + kFmtVersionOffset, &version, 4);
  page[kFmtInitializedOffset] = 1;
  std::memcpy(page.data() + kFmtDigestLenOffset, &digestLength, 4);
  std::memcpy(page.data() + kFmtDigestTextOffset, "md5", 3);
  std::memcpy(page.data() + kFmtSlotFormatOffset, &slotFormat, 4);
  std::memcpy(page.data() + kFmtBlockSizeOffset, &blockSize, 4);
  return CStgFormat::Parse(page.data(), page.size());
}

// An index tree's root kept in memory.
struct index_root_t : IIndexHdr {
  std::uint64_t GetRootPage() override { return root; }
  void SetRootPage(std::uint64_t pageId) override { root = pageId; }
  std::uint64_t root = 0;
};

// A FIB's block table root and block count kept in memory.
struct fib_hdr_t final : IFibMetaHdr {
  std::uint64_t GetRootPage() override { return root; }
  std::uint64_t GetSize() override { return count; }
  void SetSize(std::uint64_t size) override { count = size; }
  std::uint32_t GetContentFormat() override { return 1; }
  std::uint64_t root = 0;
  std::uint64_t count = 0;
};

// New banks are refused: the pool holds what the input gave.
class no_new_banks_t : public IBankFactory {
 public:
  std::shared_ptr<CBankSnapshot> CreateLoadedBank(std::uint64_t, const std::shared_ptr<CBankSerializationBuf>&,
                                                  const SBankLocation&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<CBankSnapshot> CreateStoredBank(std::uint64_t, const SSlotBankEntry&,
                                                  stglib::shared::stg_version_t) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<CBank> CreateBank() override { throw exc::runtime_exc_t("no new bank"); }
  std::shared_ptr<CBank> CreateReadonlyBank(const std::shared_ptr<CBankSnapshot>&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<IMetaFlushCondition> GetFlushCondition() override { return nullptr; }
};

struct pool_t {
  static constexpr std::uint32_t kBanks = 2;

  // Pages from page 0 of bank 0 on hold the bytes; pages that hold any are in use.
  pool_t(stglib::shared::stg_version_t version, const std::uint8_t* bytes, std::size_t size)
      : pool(std::make_shared<CBanksPool>()),
        allocator(std::make_shared<CPagesAllocator>(pool, std::make_shared<no_new_banks_t>(), kBankKindGeneral)) {
    for (std::uint32_t b = 0; b < kBanks; ++b) pool->AddBank(CBank::CreateNew(version));
    for (std::size_t at = 0, page = 0; at < size && page < kBanks * kBankPageCount; at += kMetaPageSize, ++page) {
      const std::uint64_t id = MakeAbsPageIndex(static_cast<std::uint32_t>(page / kBankPageCount),
                                                static_cast<std::uint32_t>(page % kBankPageCount));
      const auto& bank = pool->GetBank(id >> 32);
      bank->TryAllocPage(static_cast<std::int32_t>(id & 0xFFFFFFFF));
      std::memcpy(allocator->OpenPageRW(id).get(), bytes + at, std::min<std::size_t>(kMetaPageSize, size - at));
    }
  }

  std::shared_ptr<CBanksPool> pool;
  std::shared_ptr<CPagesAllocator> allocator;
};

// Pages 0 .. n - 1 of bank 0, n the first page still free: the pool's
// allocator gives pages lowest first, so these are every page written.
inline std::string written_pages(pool_t& pool) {
  std::set<std::uint64_t> free;
  pool.pool->GetBank(0)->CollectFreePages(0, free);
  const std::uint64_t used = free.empty() ? kBankPageCount : *free.begin();
  std::string bytes;
  for (std::uint64_t page = 0; page < used; ++page) {
    const auto view = pool.allocator->OpenPageRO(MakeAbsPageIndex(0, static_cast<std::uint32_t>(page)));
    bytes.append(reinterpret_cast<const char*>(view.get()), kMetaPageSize);
  }
  return bytes;
}

}  // namespace metafuzz
