// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_changes.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_data_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_disk_locations.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_snapshot.h"

namespace stglib::tstg {

// One bank as the banks pool holds it: its pages, its change set and its
// disk copies. Every header change (a page flag, the kind) marks the header
// page changed; every page opened for writing is recorded, modified or not;
// reading records nothing. No lock: the pool and the metastore serialise use.
class CBank {
 public:
  CBank(std::shared_ptr<IBankDataAccessor> data, std::shared_ptr<IBankChangesSink> changes,
        std::shared_ptr<CBankDiskLocations> locations);

  // A fresh bank of the version: every page free.
  static std::shared_ptr<CBank> CreateNew(shared::stg_version_t formatVersion);
  static std::shared_ptr<CBank> CreateFromSnapshot(const CBankSnapshot& snapshot);
  static std::shared_ptr<CBank> CreateViaAccessorFactory(const CBankSnapshot& snapshot,
                                                         IBankDataAccessorFactory& factory,
                                                         std::shared_ptr<IBankChangesSink> changes,
                                                         std::shared_ptr<CBankDiskLocations> locations);

  page_ro_ptr_t OpenPageRO(std::int32_t pageIndex);
  page_rw_ptr_t OpenPageRW(std::int32_t pageIndex);
  // Claims a free page; false when its flag was cleared meanwhile.
  bool TryAllocPage(std::int32_t pageIndex);
  void FreePage(std::int32_t pageIndex);
  std::uint8_t GetKind();
  void SetKind(std::uint8_t kind);
  // Inserts base | i for every free page i below the header's page count.
  void CollectFreePages(std::uint64_t base, std::set<std::uint64_t>& freePages);
  std::shared_ptr<CBankSnapshot> MakeSnapshot() const;
  void OnResume(bool clear);
  bool IsStoredUnderOtherKeySet(const crypto::CKeySetId& keySetId);

  const std::shared_ptr<IBankDataAccessor>& GetData() const { return m_data; }
  const std::shared_ptr<IBankChangesSink>& GetChanges() const { return m_changes; }
  const std::shared_ptr<CBankDiskLocations>& GetLocations() const { return m_locations; }

 private:
  std::shared_ptr<IBankDataAccessor> m_data;
  std::shared_ptr<IBankChangesSink> m_changes;
  std::shared_ptr<CBankDiskLocations> m_locations;
};

}  // namespace stglib::tstg
