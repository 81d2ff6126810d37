// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/util/stg_version_traits.h"

namespace stglib::tstg {

class CBank;
class CBankSerializationBuf;
class CBankSnapshot;
class IMetaFlushCondition;
struct SBankLocation;
struct SSlotBankEntry;

// Makes every bank object of one storage: the banks a snapshot slot lists,
// new empty banks and read-only views of existing banks. The banks pool asks
// it for new banks; the metastore for the banks of a slot and the flush
// condition of the bank cache behind them.
class IBankFactory {
 public:
  virtual ~IBankFactory() = default;
  // A bank already read from the storage (while its slot was verified).
  virtual std::shared_ptr<CBankSnapshot> CreateLoadedBank(std::uint64_t slot,
                                                          const std::shared_ptr<CBankSerializationBuf>& buffer,
                                                          const SBankLocation& location) = 0;
  // A bank only listed in a slot's bank table; read on its first use.
  virtual std::shared_ptr<CBankSnapshot> CreateStoredBank(std::uint64_t slot, const SSlotBankEntry& entry,
                                                          shared::stg_version_t formatVersion) = 0;
  // A new empty bank: every page free.
  virtual std::shared_ptr<CBank> CreateBank() = 0;
  // A view of an existing bank that never writes it.
  virtual std::shared_ptr<CBank> CreateReadonlyBank(const std::shared_ptr<CBankSnapshot>& snapshot) = 0;
  virtual std::shared_ptr<IMetaFlushCondition> GetFlushCondition() = 0;
};

}  // namespace stglib::tstg
