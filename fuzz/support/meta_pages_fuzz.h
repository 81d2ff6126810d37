#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "core/exc/exceptions.h"

// A banks pool of two in-memory banks whose pages hold the fuzz input, for
// the targets that parse metadata pages.
namespace metafuzz {

using namespace stglib::tstg;

inline void check(bool condition) {
  if (!condition) std::abort();
}

// New banks are refused: the pool holds what the input gave.
class no_new_banks_t : public IBankFactory {
 public:
  std::shared_ptr<CBankSnapshot> CreateLoadedBank(std::uint64_t, const std::shared_ptr<CBankSerializationBuf>&,
                                                  const SBankLocation&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<CBankSnapshot> CreateStoredBank(std::uint64_t, const SSlotBankEntry&, std::int32_t) override {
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
  pool_t(std::int32_t version, const std::uint8_t* bytes, std::size_t size)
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

}  // namespace metafuzz
