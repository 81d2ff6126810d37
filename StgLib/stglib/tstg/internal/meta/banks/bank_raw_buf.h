// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"

namespace stglib::tstg {

// One heap block holding a serialised bank. Not zeroed on allocation, unless asked.
class CBankRawBuf {
 public:
  struct zeroed_t {};
  static constexpr zeroed_t kZeroed{};

  // "Unable to allocate memory for storage metadata bank." when the heap refuses.
  explicit CBankRawBuf(std::uint64_t size);
  // Zero bytes, mapped from the system where it can (pages never touched cost nothing), else
  // from the heap.
  CBankRawBuf(std::uint64_t size, zeroed_t);
  ~CBankRawBuf();
  CBankRawBuf(const CBankRawBuf&) = delete;
  CBankRawBuf& operator=(const CBankRawBuf&) = delete;

  std::uint8_t* GetData() { return m_data; }
  const std::uint8_t* GetData() const { return m_data; }
  std::uint64_t GetSize() const { return m_size; }

  void Zero();
  std::shared_ptr<CBankRawBuf> Clone() const;

 private:
  std::uint8_t* m_data;
  std::uint64_t m_size;
  bool m_mapped = false;
};

using bank_raw_buf_ptr_t = std::shared_ptr<CBankRawBuf>;

// A copy of a bank's header page, for code that needs the header without the pages.
class CBankHdrPage {
 public:
  CBankHdrPage(shared::stg_version_t version, const void* headerPage);

  const SBankHeader* GetPage() const { return &m_page; }
  // The copy is the writable header of accessors that keep the header apart from the pages.
  SBankHeader* GetPageRW() { return &m_page; }
  static constexpr std::uint64_t GetPageSize() { return kMetaPageSize; }
  shared::stg_version_t GetVersion() const { return m_version; }

 private:
  SBankHeader m_page;
  shared::stg_version_t m_version;
};

}  // namespace stglib::tstg
