// SPDX-License-Identifier: GPL-3.0-or-later
// The metadata caches' cost model: a bank cache lookup is constant time
// whatever the number of banks (recency is one counter store), and a record
// of a metadata vector costs one division and one page open in either form,
// whatever the vector's length. Between the small and the large sizes the
// time grows only by the misses of the processor caches that a random walk
// over more memory takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "core/exc/exceptions.h"
#include "logging/options/options.h"

namespace {

using namespace stglib::tstg;

// Every lookup hits: the records share one buffer, so a cache of any size fits in memory.
void BM_BankCacheLookup(benchmark::State& state) {
  const auto records = static_cast<std::uint64_t>(state.range(0));
  const CAgentOptions options;
  auto limits = std::make_shared<CStgMetaCachesMemorySettings>(options);
  bankcache::CBankCache cache(limits);
  const auto buffer = CBankSerializationBuf::CreateEmpty(11);
  for (std::uint64_t i = 0; i < records; ++i) cache.PutBank(cache.AllocRecord(), buffer, true);
  std::uint64_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.Lookup(id));
    id = (id + 7919) % records;
  }
}
BENCHMARK(BM_BankCacheLookup)->Arg(1000)->Arg(100000);

class memory_banks_t : public IBankFactory {
 public:
  explicit memory_banks_t(stglib::shared::stg_version_t version) : m_version(version) {}
  std::shared_ptr<CBankSnapshot> CreateLoadedBank(std::uint64_t, const std::shared_ptr<CBankSerializationBuf>&,
                                                  const SBankLocation&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<CBankSnapshot> CreateStoredBank(std::uint64_t, const SSlotBankEntry&,
                                                  stglib::shared::stg_version_t) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<CBank> CreateBank() override { return CBank::CreateNew(m_version); }
  std::shared_ptr<CBank> CreateReadonlyBank(const std::shared_ptr<CBankSnapshot>&) override {
    throw exc::runtime_exc_t("not used");
  }
  std::shared_ptr<IMetaFlushCondition> GetFlushCondition() override { return nullptr; }

 private:
  stglib::shared::stg_version_t m_version;
};

// Random reads of a FIB block table; range(0) the format version (11 chained, 12 page tables).
void BM_MetaVecRecordRead(benchmark::State& state) {
  const auto version = static_cast<stglib::shared::stg_version_t>(state.range(0));
  const auto count = static_cast<std::uint64_t>(state.range(1));
  auto pool = std::make_shared<CBanksPool>();
  auto allocator = std::make_shared<CPagesAllocator>(pool, std::make_shared<memory_banks_t>(version), 0);
  auto header =
      std::make_shared<CTableVecHdr>(AllocMetaVecRoot<SFibBlockDescriptorV7>(*allocator, version), std::uint64_t{0});
  const auto vec = CreateMetaVec<SFibBlockDescriptorV7>(header, allocator, version);
  SFibBlockDescriptorV7 record;
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  for (std::uint64_t i = 0; i < count; ++i) {
    record.size = static_cast<std::uint32_t>(i);
    vec->PushBack(record);
  }
  std::uint64_t index = 0;
  for (auto _ : state) {
    const std::uint32_t size = vec->GetRecordRO(index)->size;
    benchmark::DoNotOptimize(size);
    index = (index + 7919) % count;
  }
}
BENCHMARK(BM_MetaVecRecordRead)->Args({11, 1000})->Args({11, 200000})->Args({12, 1000})->Args({12, 200000});

}  // namespace
