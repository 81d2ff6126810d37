// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"

#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"

namespace stglib::tstg {

// Joins three shared parts of a bank: the accessor that gives its bytes, the sink that records
// changes and the list of disk copies. Writes reach the accessor first and are recorded in the
// sink afterwards, until OnResume clears the record. MakeSnapshot passes the same three pointers
// on and CreateFromSnapshot takes them back, so no page is copied here.
CBank::CBank(std::shared_ptr<IBankDataAccessor> data, std::shared_ptr<IBankChangesSink> changes,
             std::shared_ptr<CBankDiskLocations> locations)
    : m_data(std::move(data)), m_changes(std::move(changes)), m_locations(std::move(locations)) {}

std::shared_ptr<CBank> CBank::CreateNew(shared::stg_version_t formatVersion) {
  return std::make_shared<CBank>(CBankSerializationBuf::CreateEmpty(formatVersion)->ToPlainPages(),
                                 std::make_shared<CBankChanges>(), std::make_shared<CBankDiskLocations>());
}

std::shared_ptr<CBank> CBank::CreateFromSnapshot(const CBankSnapshot& snapshot) {
  return std::make_shared<CBank>(snapshot.GetData(), snapshot.GetChanges(), snapshot.GetLocations());
}

std::shared_ptr<CBank> CBank::CreateViaAccessorFactory(const CBankSnapshot& snapshot, IBankDataAccessorFactory& factory,
                                                       std::shared_ptr<IBankChangesSink> changes,
                                                       std::shared_ptr<CBankDiskLocations> locations) {
  // Only the data comes from the snapshot. Its change set and locations are left out, so changes
  // made through the new bank are recorded in the sink the caller gives.
  return std::make_shared<CBank>(factory.Create(snapshot.GetData()), std::move(changes), std::move(locations));
}

page_ro_ptr_t CBank::OpenPageRO(std::int32_t pageIndex) { return m_data->GetPage(pageIndex); }

page_rw_ptr_t CBank::OpenPageRW(std::int32_t pageIndex) {
  // Opened before it is recorded: if the accessor refuses the page, the change set stays as it
  // was.
  page_rw_ptr_t page = m_data->GetPageRW(pageIndex);
  m_changes->AddChangedPage(pageIndex);
  return page;
}

bool CBank::TryAllocPage(std::int32_t pageIndex) {
  // Callers pass indexes CollectFreePages produced; the check keeps a stray
  // one from reaching past the flags.
  CheckPageIndex(pageIndex);
  // Tested through the read-only header, so a failed claim neither requests a writable header nor
  // marks it changed.
  if (m_data->GetHdrPage()->freeFlags[pageIndex] == 0) return false;
  m_data->GetHdrPageRW()->freeFlags[pageIndex] = 0;
  m_changes->SetHdrPageChanged();
  return true;
}

void CBank::FreePage(std::int32_t pageIndex) {
  CheckPageIndex(pageIndex);
  // A page that is already free is accepted, and the header still counts as changed. The page's
  // own bytes are not touched.
  SetFlagByte(m_data->GetHdrPageRW()->freeFlags[pageIndex]);
  m_changes->SetHdrPageChanged();
}

std::uint8_t CBank::GetKind() { return m_data->GetHdrPage()->kind; }

void CBank::SetKind(std::uint8_t kind) {
  m_data->GetHdrPageRW()->kind = kind;
  m_changes->SetHdrPageChanged();
}

void CBank::CollectFreePages(std::uint64_t base, std::set<std::uint64_t>& freePages) {
  const SBankHeader* header = m_data->GetHdrPage();
  // The count bounds the loop below, so one above 1024 must be refused before it can run past
  // freeFlags.
  CheckPageCount(*header);
  const std::uint32_t count = header->pageCount;
  // The low bits of base must be clear for the OR to work as an addition: for bank 2, base
  // 0x200000000 and page 5 give 0x200000005.
  for (std::uint32_t i = 0; i < count; ++i)
    if (header->freeFlags[i] != 0) freePages.insert(base | i);
}

std::shared_ptr<CBankSnapshot> CBank::MakeSnapshot() const {
  return std::make_shared<CBankSnapshot>(m_data, m_changes, m_locations);
}

void CBank::OnResume(bool clear) {
  if (clear) m_changes->Clear();
}

bool CBank::IsStoredUnderOtherKeySet(const crypto::CKeySetId& keySetId) {
  // This kind is never encrypted, so key sets do not matter. Returning here also avoids the throw
  // HasOtherKeySet makes for a copy that is not loaded.
  if (m_data->GetHdrPage()->kind == kBankKindCryptoStore) return false;
  return m_locations->HasOtherKeySet(keySetId);
}

}  // namespace stglib::tstg
