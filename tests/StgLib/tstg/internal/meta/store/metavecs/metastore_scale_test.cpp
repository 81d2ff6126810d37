// SPDX-License-Identifier: GPL-3.0-or-later
// A million block descriptors through the metastore with a bank cache of a
// few banks: written, committed whenever the cache asks for a flush,
// reopened with delayed loading and read back.
#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_flush_condition.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/snapshot_slot.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "tests/StgLib/tstg/internal/meta/bankcache/bankcache_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"

namespace {

using namespace stglib::tstg;
using storetest::fault_stg_file_t;

// Makes a descriptor whose offset and size both follow from the index, so the reading loop can
// work out the expected values and needs no list. Index 2 gives offset 8199 and size 2. Indexes
// stay below a million, so the cast to 32 bits loses nothing.
SStgBlockDescriptorV7 scale_descriptor(std::uint64_t index) {
  SStgBlockDescriptorV7 record;
  // Clears the fields that are not set below as well, so no stray memory reaches the file. The
  // cast to void* avoids the compiler's warning about memset on a class type.
  std::memset(static_cast<void*>(&record), 0, sizeof(record));
  record.format = SStgBlockDescriptor::kCurrentFormat;
  record.usageCounter = 1;
  record.offset = index * 4096 + 7;
  record.allocSize = static_cast<std::uint32_t>(index);
  return record;
}

// Opens the storage step by step, so that its own bank factory with tiny limits can be used. The
// steps depend on each other: opening the format page moves pos, which EnumerateSlots then takes
// to find the slots, and the store must get the flush condition of the factory that loads its
// banks.
std::shared_ptr<CMetaStore> load_scaled(const std::shared_ptr<fault_stg_file_t>& file) {
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Open(file, pos));
  auto slots = CMetaStore::EnumerateSlots(format, file, pos);
  const auto factory = std::make_shared<bankcache::CBankFactory>(12, file, cachetest::limits(1, 1, 2));
  auto store = CMetaStore::ChooseSnapshot(slots, factory, *file, true);
  return std::make_shared<CMetaStore>(store, factory->GetFlushCondition(), slots, file->GetPathText(), file);
}

TEST(MetaStoreSlowTest, AMillionDescriptorsWithTinyCacheLimitsCommitReopenAndReadBack) {
  constexpr std::uint64_t kCount = 1000000;
  auto file = std::make_shared<fault_stg_file_t>();
  int commits = 0;
  {
    auto fresh = std::make_shared<fault_stg_file_t>();
    CAllocPos pos;
    const auto format =
        CStgFormat::Create(*CStgFormatRW::Format(fresh, pos, true, "md5", 1048576, 0, 12, util::guid_t()));
    // Braces evaluate from left to right, so the first slot takes its place from pos before the
    // second one does.
    CMetaStore::slots_t slots{CSnapshotSlot::Create(format, fresh, pos), CSnapshotSlot::Create(format, fresh, pos)};
    auto snapshot = std::make_shared<CMetaSnapshot>();
    // Read after both slots were placed, so the recorded end of the storage lies behind them.
    snapshot->record.storageEof = pos.GetPos();
    const auto factory = std::make_shared<bankcache::CBankFactory>(12, fresh, cachetest::limits(1, 1, 2));
    const auto store = CRuntimeStore::CreateFromSnapshot(snapshot, factory);
    CMetaStore meta(store, factory->GetFlushCondition(), slots, fresh->GetPathText(), fresh);
    {
      // The inner block lets go of the vector before the final commit.
      const auto vec = storetest::new_blocks_vector(store);
      for (std::uint64_t i = 0; i < kCount; ++i) {
        vec->PushBack(scale_descriptor(i));
        // The cache is asked once per 4096 records, which makes 244 times for a million. When it
        // asks for a flush, the commit happens between two pushes.
        if (i % 4096 == 4095 && meta.IsFlushNeeded()) {
          meta.Commit(false, "flush", nullptr);
          ++commits;
        }
      }
    }
    meta.Commit(true, "done", nullptr);
    file = fresh;
  }
  // Without a commit in the loop the limits were not reached, and the test would say nothing about
  // flushing.
  EXPECT_GT(commits, 0);
  const auto meta = load_scaled(file);
  const auto store = meta->GetRuntimeStore();
  // At 68 descriptors per page a million take 14706 data pages, spread over far more banks than
  // the cache limits allow for, so the reading loop has to bring banks in as it goes.
  EXPECT_GE(store->GetBanksCount(), 15u);
  const auto vec = storetest::blocks_vector(store);
  ASSERT_EQ(vec->GetSize(), kCount);
  for (std::uint64_t i = 0; i < kCount; ++i) {
    const auto record = vec->GetRecordRO(i);
    const std::uint64_t offset = record->offset;
    const std::uint32_t size = record->allocSize;
    if (offset != i * 4096 + 7 || size != static_cast<std::uint32_t>(i)) {
      ADD_FAILURE() << "record " << i << " reads offset " << offset << " size " << size;
      // Stops at the first wrong record, since a damaged bank could otherwise print a very long
      // list of failures.
      break;
    }
  }
}

}  // namespace
