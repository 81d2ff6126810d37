// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_changes.h"

namespace stglib::tstg {

class IBankStatusChangeSink;

// The change set of a bank the bank factory makes: records changes like
// CBankChanges and tells the bank cache of every changed page and of the
// clearing, so the cache keeps the bank in its dirty set until its changes
// are written. A header-only change stays unreported: the header lives in
// the accessor's own copy, which eviction never drops.
class CControlledBankChanges : public IBankChangesSink {
 public:
  CControlledBankChanges(std::uint64_t recordId, std::shared_ptr<IBankStatusChangeSink> sink);

  bool IsEmpty() override { return m_changes.IsEmpty(); }
  void Clear() override;
  bool IsHdrPageChanged() override { return m_changes.IsHdrPageChanged(); }
  void SetHdrPageChanged() override { m_changes.SetHdrPageChanged(); }
  bool IsPageChanged(std::int32_t pageIndex) override { return m_changes.IsPageChanged(pageIndex); }
  void AddChangedPage(std::int32_t pageIndex) override;
  const std::set<std::int32_t>& GetChangedPages() override { return m_changes.GetChangedPages(); }

 private:
  CBankChanges m_changes;
  std::shared_ptr<IBankStatusChangeSink> m_sink;
  std::uint64_t m_recordId;
};

}  // namespace stglib::tstg
