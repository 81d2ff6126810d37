// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_mem_mapper.h"

#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"

namespace stglib::tstg {

// Serves the header page and the data pages of a plain bank straight out of one raw buffer, by
// pointer arithmetic. The constructor checks the buffer's size and page count once; after that,
// page requests check only their index. The mapper holds its own shared reference to the buffer,
// so the header and page pointers it computes stay valid while it lives.
CBankMemMapper::CBankMemMapper(bank_raw_buf_ptr_t raw) : CBankMemMapper(kPlainBankVersion, std::move(raw)) {}

CBankMemMapper::CBankMemMapper(shared::stg_version_t version, bank_raw_buf_ptr_t raw)
    : m_raw(std::move(raw)), m_version(version), m_hdr(nullptr), m_pages(nullptr) {
  // The size check must precede the header read, which on a short buffer would run past its end.
  CBankSerializationBuf::CheckSerializedSize(m_raw->GetSize(), version);
  m_hdr = reinterpret_cast<SBankHeader*>(m_raw->GetData());
  m_pages = m_raw->GetData() + kMetaPageSize;
  CheckPageCount(*m_hdr);
}

std::shared_ptr<CBankMemMapper> CBankMemMapper::Create(shared::stg_version_t version, bank_raw_buf_ptr_t raw) {
  return std::make_shared<CBankMemMapper>(version, std::move(raw));
}

void CBankMemMapper::GetHdrPageLocation(std::uint64_t& offset, std::uint64_t& size) {
  offset = 0;
  size = kMetaPageSize;
}

page_ro_ptr_t CBankMemMapper::GetPage(std::int32_t pageIndex) { return GetPageRW(pageIndex); }

page_rw_ptr_t CBankMemMapper::GetPageRW(std::int32_t pageIndex) {
  CheckPageIndex(pageIndex);
  return page_rw_ptr_t(m_raw, m_pages + kMetaPageSize * static_cast<std::uint64_t>(pageIndex));
}

void CBankMemMapper::GetPageLocation(std::int32_t pageIndex, std::uint64_t& offset, std::uint64_t& size) {
  CheckPageIndex(pageIndex);
  // Offsets count from the start of the bank: page 0 lies at 4096, page 2 at 12288.
  offset = kMetaPageSize + kMetaPageSize * static_cast<std::uint64_t>(pageIndex);
  size = kMetaPageSize;
}

std::shared_ptr<CBankSerializationBuf> CBankMemMapper::GetSerializationBuf() {
  return CBankSerializationBuf::Make(m_version, m_raw);
}

std::uint64_t CBankMemMapper::GetSerializationSize() { return GetSerializedSize(m_version); }

}  // namespace stglib::tstg
