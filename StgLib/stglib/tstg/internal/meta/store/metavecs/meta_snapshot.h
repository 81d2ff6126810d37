// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <list>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_snapshot.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"

namespace stglib::tstg {

// One metadata snapshot: the 108-byte record a slot header stores and the
// snapshots of its banks, bank i at position i. Made by the runtime store
// when metadata is frozen and by the build sink when a slot is loaded.
struct CMetaSnapshot {
  CMetaSnapshot() { record.InitDefault(); }

  SMetaSnapshot record;
  std::list<bank_snapshot_ptr_t> banks;
};

using meta_snapshot_ptr_t = std::shared_ptr<CMetaSnapshot>;

}  // namespace stglib::tstg
