// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_snapshot.h"

namespace stglib::tstg {

class CRuntimeStore;

// Freezes a runtime store while its snapshot is written elsewhere: made, it
// takes the snapshot and suspends the banks pool; Resume ends the freeze,
// telling the banks and the store whether the snapshot was committed. One
// resume only; destroyed still frozen, it resumes as not committed and never
// throws.
class CMetaFreezer {
 public:
  explicit CMetaFreezer(std::shared_ptr<CRuntimeStore> store);
  ~CMetaFreezer();
  CMetaFreezer(const CMetaFreezer&) = delete;
  CMetaFreezer& operator=(const CMetaFreezer&) = delete;

  // "Metadata is not suspended." after the resume.
  const meta_snapshot_ptr_t& GetSnapshot() const;
  // "Metadata were not suspended early." when already resumed.
  void Resume(bool committed);

 private:
  void ResumeFrozen(bool committed);

  std::shared_ptr<CRuntimeStore> m_store;
  meta_snapshot_ptr_t m_snapshot;
};

}  // namespace stglib::tstg
