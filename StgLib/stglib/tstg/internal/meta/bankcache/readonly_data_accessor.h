// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_data_accessor.h"

namespace stglib::tstg {

class CBankHdrPage;

// A view of an existing bank that reads through to the bank's own accessor,
// keeps header changes (page flags, kind) in a private copy and refuses
// writable pages: the inner bank is never written through it. No lock.
class CReadonlyDataAccessor : public IBankDataAccessor {
 public:
  CReadonlyDataAccessor(shared::stg_version_t formatVersion, std::shared_ptr<IBankDataAccessor> inner);

  const SBankHeader* GetHdrPage() override;
  void GetHdrPageLocation(std::uint64_t& offset, std::uint64_t& size) override;
  page_ro_ptr_t GetPage(std::int32_t pageIndex) override;
  void GetPageLocation(std::int32_t pageIndex, std::uint64_t& offset, std::uint64_t& size) override;
  // A new unencrypted buffer of the view's version: the inner bank's pages
  // with the view's header when it has one.
  std::shared_ptr<CBankSerializationBuf> GetSerializationBuf() override;
  std::uint64_t GetSerializationSize() override;
  SBankHeader* GetHdrPageRW() override;
  // "Metadata bank is read only."
  page_rw_ptr_t GetPageRW(std::int32_t pageIndex) override;
  void UpdateDiskLocations(const std::shared_ptr<CBankDiskLocations>&, std::uint32_t) override {}

 private:
  std::shared_ptr<IBankDataAccessor> m_inner;
  shared::stg_version_t m_formatVersion;
  std::shared_ptr<CBankHdrPage> m_hdrCopy;
};

class CReadonlyDataAccessorFactory : public IBankDataAccessorFactory {
 public:
  explicit CReadonlyDataAccessorFactory(shared::stg_version_t formatVersion) : m_formatVersion(formatVersion) {}
  std::shared_ptr<IBankDataAccessor> Create(const std::shared_ptr<IBankDataAccessor>& inner) override;

 private:
  shared::stg_version_t m_formatVersion;
};

}  // namespace stglib::tstg
