// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"

namespace stglib::tstg {

struct SMetaTableDescriptor;

// A vector header kept in memory only: the root page id and record count
// given at construction.
class CTableVecHdr final : public IMetaVecHdr {
 public:
  CTableVecHdr(std::uint64_t rootPage, std::uint64_t size) : m_rootPage(rootPage), m_size(size) {}
  std::uint64_t GetRootPage() override { return m_rootPage; }
  std::uint64_t GetSize() override { return m_size; }
  void SetSize(std::uint64_t size) override { m_size = size; }

 private:
  std::uint64_t m_rootPage;
  std::uint64_t m_size;
};

// The header of one allocated sparse-table table: its root page id and
// record count live in the table's descriptor record (bytes 0 and 16).
class CRecordVecHdr final : public IMetaVecHdr {
 public:
  CRecordVecHdr(std::shared_ptr<IMetaVec<SMetaTableDescriptor>> tables, std::uint64_t tableIndex)
      : m_tables(std::move(tables)), m_tableIndex(tableIndex) {}
  std::uint64_t GetRootPage() override;
  std::uint64_t GetSize() override;
  void SetSize(std::uint64_t size) override;

 private:
  std::shared_ptr<IMetaVec<SMetaTableDescriptor>> m_tables;
  std::uint64_t m_tableIndex;
};

}  // namespace stglib::tstg
