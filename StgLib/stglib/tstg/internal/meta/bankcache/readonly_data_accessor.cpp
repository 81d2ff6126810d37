// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/readonly_data_accessor.h"

#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Puts a read-through view over another bank accessor. Page reads, locations and sizes go straight
// to the inner accessor, while header reads switch to a private copy as soon as GetHdrPageRW has
// made one. Serialisation converts the inner bank's buffer and lays that header copy, if there is
// one, over the result.
CReadonlyDataAccessor::CReadonlyDataAccessor(shared::stg_version_t formatVersion,
                                             std::shared_ptr<IBankDataAccessor> inner)
    : m_inner(std::move(inner)), m_formatVersion(formatVersion) {}

const SBankHeader* CReadonlyDataAccessor::GetHdrPage() {
  return m_hdrCopy ? m_hdrCopy->GetPage() : m_inner->GetHdrPage();
}

void CReadonlyDataAccessor::GetHdrPageLocation(std::uint64_t& offset, std::uint64_t& size) {
  m_inner->GetHdrPageLocation(offset, size);
}

page_ro_ptr_t CReadonlyDataAccessor::GetPage(std::int32_t pageIndex) { return m_inner->GetPage(pageIndex); }

void CReadonlyDataAccessor::GetPageLocation(std::int32_t pageIndex, std::uint64_t& offset, std::uint64_t& size) {
  m_inner->GetPageLocation(pageIndex, offset, size);
}

std::shared_ptr<CBankSerializationBuf> CReadonlyDataAccessor::GetSerializationBuf() {
  const auto source = m_inner->GetSerializationBuf();
  const auto converted = source->Convert(SBankFormat(m_formatVersion, nullptr));
  // The header copy below moves 3076 bytes, 2 + 1 + 1 + 1024 + 2048, and so ends just before
  // keySetId.
  const auto pages = converted->ToPlainPages();
  // Only the plain part of the header: the view's copy may carry the inner
  // bank's key set and encrypted length, which the unencrypted result must not.
  if (m_hdrCopy) std::memcpy(pages->GetHdrPageRW(), m_hdrCopy->GetPage(), kPlainHdrCopySize);
  return pages->GetSerializationBuf();
}

std::uint64_t CReadonlyDataAccessor::GetSerializationSize() { return m_inner->GetSerializationSize(); }

SBankHeader* CReadonlyDataAccessor::GetHdrPageRW() {
  // Copied on the first request only; later calls return the same copy, so earlier header changes
  // are kept.
  if (!m_hdrCopy) m_hdrCopy = std::make_shared<CBankHdrPage>(m_formatVersion, m_inner->GetHdrPage());
  return m_hdrCopy->GetPageRW();
}

// Throws for every index, so CBank::OpenPageRW fails before it records a changed page.
page_rw_ptr_t CReadonlyDataAccessor::GetPageRW(std::int32_t) {
  throw exc::runtime_exc_t("Metadata bank is read only.");
}

std::shared_ptr<IBankDataAccessor> CReadonlyDataAccessorFactory::Create(
    const std::shared_ptr<IBankDataAccessor>& inner) {
  // Each call makes a separate view, so two views of one bank do not share header changes.
  return std::make_shared<CReadonlyDataAccessor>(m_formatVersion, inner);
}

}  // namespace stglib::tstg
