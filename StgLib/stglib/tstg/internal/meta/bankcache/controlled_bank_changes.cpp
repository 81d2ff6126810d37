// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/controlled_bank_changes.h"

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_status_change_sink.h"

namespace stglib::tstg {

// Keeps a bank's changes in m_changes and passes page changes and clearing on to the sink under
// the bank's record id, updating the set first.
CControlledBankChanges::CControlledBankChanges(std::uint64_t recordId, std::shared_ptr<IBankStatusChangeSink> sink)
    : m_sink(std::move(sink)), m_recordId(recordId) {}

void CControlledBankChanges::Clear() {
  m_changes.Clear();
  m_sink->OnBankCleared(m_recordId);
}

void CControlledBankChanges::AddChangedPage(std::int32_t pageIndex) {
  m_changes.AddChangedPage(pageIndex);
  // Sent on every call, even for a page already in the set.
  m_sink->OnBankChanged(m_recordId, pageIndex);
}

}  // namespace stglib::tstg
