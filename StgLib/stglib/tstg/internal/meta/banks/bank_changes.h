// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <set>

namespace stglib::tstg {

// What changed in one bank since its change set was last cleared: whether
// the header page changed and which pages were opened for writing. Indexes
// are not range-checked here; banks and accessors check them first.
class IBankChangesSink {
 public:
  virtual ~IBankChangesSink() = default;
  virtual bool IsEmpty() = 0;
  virtual void Clear() = 0;
  virtual bool IsHdrPageChanged() = 0;
  virtual void SetHdrPageChanged() = 0;
  virtual bool IsPageChanged(std::int32_t pageIndex) = 0;
  // An index already recorded stays once.
  virtual void AddChangedPage(std::int32_t pageIndex) = 0;
  // Ascending, so that an incremental save writes in offset order.
  virtual const std::set<std::int32_t>& GetChangedPages() = 0;
};

class CBankChanges : public IBankChangesSink {
 public:
  bool IsEmpty() override { return !m_hdrChanged && m_pages.empty(); }
  void Clear() override {
    m_hdrChanged = false;
    m_pages.clear();
  }
  bool IsHdrPageChanged() override { return m_hdrChanged; }
  void SetHdrPageChanged() override { m_hdrChanged = true; }
  bool IsPageChanged(std::int32_t pageIndex) override { return m_pages.count(pageIndex) != 0; }
  void AddChangedPage(std::int32_t pageIndex) override { m_pages.insert(pageIndex); }
  const std::set<std::int32_t>& GetChangedPages() override { return m_pages; }

 private:
  bool m_hdrChanged = false;
  std::set<std::int32_t> m_pages;
};

}  // namespace stglib::tstg
