// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_data_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf.h"

namespace stglib::tstg {

// The simplest page accessor: header page and 1024 pages of a plain
// serialised bank in memory, read and written in place, so the buffer is
// always the bank's current serialised form. Page views share the raw
// buffer. Records no changes (the bank does); no lock.
class CBankMemMapper : public IBankDataAccessor {
 public:
  // Version 5.
  explicit CBankMemMapper(bank_raw_buf_ptr_t raw);
  // The buffer must have the size of the version's form and a page count of at most 1024.
  CBankMemMapper(shared::stg_version_t version, bank_raw_buf_ptr_t raw);
  static std::shared_ptr<CBankMemMapper> Create(shared::stg_version_t version, bank_raw_buf_ptr_t raw);

  const SBankHeader* GetHdrPage() override { return m_hdr; }
  void GetHdrPageLocation(std::uint64_t& offset, std::uint64_t& size) override;
  page_ro_ptr_t GetPage(std::int32_t pageIndex) override;
  void GetPageLocation(std::int32_t pageIndex, std::uint64_t& offset, std::uint64_t& size) override;
  // Over the same raw buffer: it shows every change made through the mapper.
  std::shared_ptr<CBankSerializationBuf> GetSerializationBuf() override;
  std::uint64_t GetSerializationSize() override;
  SBankHeader* GetHdrPageRW() override { return m_hdr; }
  page_rw_ptr_t GetPageRW(std::int32_t pageIndex) override;
  void UpdateDiskLocations(const std::shared_ptr<CBankDiskLocations>& locations, std::uint32_t crc) override {}

 private:
  bank_raw_buf_ptr_t m_raw;
  shared::stg_version_t m_version;
  SBankHeader* m_hdr;
  std::uint8_t* m_pages;
};

}  // namespace stglib::tstg
