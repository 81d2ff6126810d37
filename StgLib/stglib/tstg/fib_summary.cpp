// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/fib_summary.h"

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Takes a snapshot of a FIB's record for a folder lookup. Both constructors copy the name, the
// recorded size and the update state, so later changes to the record do not show in a summary
// already handed out. Completion is the inverse of the record's update-in-progress mark.
CExtFibSummary::CExtFibSummary(const std::shared_ptr<CExtFibMeta>& record, std::shared_ptr<shared::SExtFibCaps> caps)
    : m_caps(std::move(caps)) {
  if (!record) throw exc::runtime_exc_t("nullptr");
  m_name = record->GetName();
  CFibContentMeta& content = record->GetFibContentMeta();
  m_fibSize = content.GetFibSize();
  m_updateCompleted = !content.IsUpdateInProgress();
  // The identity stays null when the record has no path, so users of GetExtFibIdentity must allow
  // for that.
  if (const auto& identity = record->GetExtFibPath()) m_identity = identity->Clone();
}

CIntFibSummary::CIntFibSummary(const std::shared_ptr<CIntFibMeta>& record) {
  if (!record) throw exc::runtime_exc_t("nullptr");
  m_name = record->GetName();
  CFibContentMeta& content = record->GetFibContentMeta();
  m_fibSize = content.GetFibSize();
  m_updateCompleted = !content.IsUpdateInProgress();
  // An empty record marks a full copy of an internal FIB; rollback must find it as well.
  m_hasUndirInfo = record->GetRestoreInfo() != nullptr;
}

}  // namespace stglib::tstg
