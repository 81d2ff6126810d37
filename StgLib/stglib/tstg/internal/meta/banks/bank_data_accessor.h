// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"
#include "StgLib/stglib/tstg/internal/meta/banks/meta_page.h"

namespace stglib::tstg {

class CBankSerializationBuf;
class CBankDiskLocations;

// Page access to one bank. Page indexes outside 0..1023 are refused. The
// header page lives as long as the accessor; pages are handed out as views.
class IBankDataReadAccessor {
 public:
  virtual const SBankHeader* GetHdrPage() = 0;
  // Offset and size of the header page inside the serialised bank: 0 and 4096.
  virtual void GetHdrPageLocation(std::uint64_t& offset, std::uint64_t& size) = 0;
  virtual page_ro_ptr_t GetPage(std::int32_t pageIndex) = 0;
  // 4096 + 4096 x i and 4096.
  virtual void GetPageLocation(std::int32_t pageIndex, std::uint64_t& offset, std::uint64_t& size) = 0;
  virtual std::shared_ptr<CBankSerializationBuf> GetSerializationBuf() = 0;
  virtual std::uint64_t GetSerializationSize() = 0;
  virtual ~IBankDataReadAccessor() = default;
};

class IBankDataAccessor : public IBankDataReadAccessor {
 public:
  virtual SBankHeader* GetHdrPageRW() = 0;
  virtual page_rw_ptr_t GetPageRW(std::int32_t pageIndex) = 0;
  // After a save or a location registration: the disk copies the bank has and their CRC.
  virtual void UpdateDiskLocations(const std::shared_ptr<CBankDiskLocations>& locations, std::uint32_t crc) = 0;
};

// Makes an accessor over another one (the read-only view of an existing bank).
class IBankDataAccessorFactory {
 public:
  virtual std::shared_ptr<IBankDataAccessor> Create(const std::shared_ptr<IBankDataAccessor>& inner) = 0;
  virtual ~IBankDataAccessorFactory() = default;
};

}  // namespace stglib::tstg
