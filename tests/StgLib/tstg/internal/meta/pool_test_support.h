// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "core/exc/exceptions.h"
#include "tests/support/bytes.h"

// A banks pool with its pages allocators over plain in-memory banks, for the
// tests of what lives on metadata pages.
namespace pooltest {

using namespace stglib::tstg;

// Makes fresh in-memory banks of one format version and counts them. A
// version without a crypt-capable form gets banks of the plain version 5.
class memory_bank_factory_t : public IBankFactory {
 public:
  explicit memory_bank_factory_t(stglib::shared::stg_version_t version)
      : m_version(IsCryptCapableVersion(version) ? version : stglib::shared::kStgVersion5) {}

  std::shared_ptr<CBankSnapshot> CreateLoadedBank(std::uint64_t, const std::shared_ptr<CBankSerializationBuf>&,
                                                  const SBankLocation&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<CBankSnapshot> CreateStoredBank(std::uint64_t, const SSlotBankEntry&,
                                                  stglib::shared::stg_version_t) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<CBank> CreateBank() override {
    ++created;
    return CBank::CreateNew(m_version);
  }
  std::shared_ptr<CBank> CreateReadonlyBank(const std::shared_ptr<CBankSnapshot>&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<IMetaFlushCondition> GetFlushCondition() override { return nullptr; }

  int created = 0;

 private:
  stglib::shared::stg_version_t m_version;
};

struct pool_t {
  explicit pool_t(std::int32_t formatVersion = 11, std::uint8_t kind = kBankKindGeneral)
      : version(formatVersion),
        pool(std::make_shared<CBanksPool>()),
        factory(std::make_shared<memory_bank_factory_t>(formatVersion)),
        allocator(std::make_shared<CPagesAllocator>(pool, factory, kind)) {}

  // The 4096 bytes of a page as they are now.
  std::string page_bytes(std::uint64_t pageId) const {
    const auto page = allocator->OpenPageRO(pageId);
    return std::string(reinterpret_cast<const char*>(page.get()), 4096);
  }
  bool is_free(std::uint64_t pageId) const {
    return pool->GetBank(pageId >> 32)->GetData()->GetHdrPage()->freeFlags[pageId & 0xFFFFFFFF] != 0;
  }
  std::uint64_t used_pages() const {
    std::uint64_t used = 0;
    for (const auto& bank : pool->GetBanks())
      for (std::uint32_t i = 0; i < kBankPageCount; ++i) used += bank->GetData()->GetHdrPage()->freeFlags[i] == 0;
    return used;
  }

  std::int32_t version;
  std::shared_ptr<CBanksPool> pool;
  std::shared_ptr<memory_bank_factory_t> factory;
  std::shared_ptr<CPagesAllocator> allocator;
};

using testsupport::same_bytes;

}  // namespace pooltest
