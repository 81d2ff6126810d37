// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/slot_helpers.h"

#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace stglib::tstg {

// --- Snapshot state ---------------------------------------------------------

bool CSlotSnapshotState::HasSnapshot() const { return m_header->GetHdr()->ContainsSnapshot(); }

// An empty slot or one not yet validated never matches, whatever its version.
bool CSlotSnapshotState::IsSameOrPreviousOf(const SMetaSnapshot& snapshot) const {
  if (!HasSnapshot() || m_validated == 0) return false;
  const std::uint64_t own = m_header->GetHdr()->GetSnapshot().version;
  // A slot at version 6 matches a descriptor of version 6 or 7, but not one of 5 or 8.
  return own == snapshot.version || own + 1 == snapshot.version;
}

void CSlotSnapshotState::SetSnapshot(const SMetaSnapshot& snapshot) {
  m_header->GetHdr()->SetSnapshot(snapshot);
  // A snapshot stored here counts as validated without a call to SetValidated. The flag is set
  // last, so a throw from the header leaves it as it was.
  m_validated = 1;
}

const SMetaSnapshot& CSlotSnapshotState::GetSnapshot() const {
  // Tested first because the header's snapshot has a meaning only when the header says it contains
  // one.
  if (!HasSnapshot()) throw exc::runtime_exc_t("Slot does not contains metadata snapshot.");
  return m_header->GetHdr()->GetSnapshot();
}

const SMetaSnapshot& CSlotSnapshotState::GetValidatedSnapshot() const {
  // GetSnapshot runs before the flag is tested, so an empty slot reports the missing snapshot and
  // not a missing validation.
  const SMetaSnapshot& snapshot = GetSnapshot();
  if (m_validated == 0) throw exc::runtime_exc_t("Slot's snapshot was not validated yet.");
  return snapshot;
}

// --- Banks collection -------------------------------------------------------

std::uint64_t CSlotBanksCollection::GetAllocatedCount() const { return m_header->GetHdr()->GetUsedBankCount(); }

const CSlotBanksTable& CSlotBanksCollection::GetBankTable() const { return m_header->GetHdr()->GetBankTable(); }

std::uint64_t CSlotBanksCollection::GetCapacity() const { return m_header->GetHdr()->GetMaxBankCount(); }

// With 3 entries allocated and a capacity of 10, n = 5 gives 2, n = 3 or less gives 0 and n = 11
// throws.
std::uint64_t CSlotBanksCollection::GetBanksToAllocate(std::int32_t n) const {
  try {
    // Signed, so that a negative n compares as smaller than the count and gives 0. Past the next
    // test n is therefore above zero, which makes its cast to unsigned keep the value.
    const std::int64_t allocated = static_cast<std::int64_t>(GetAllocatedCount());
    // Enough entries already: the answer is 0 and the capacity is not consulted. The collection is
    // not shrunk for a smaller n.
    if (allocated >= n) return 0;
    const std::uint64_t capacity = GetCapacity();
    if (static_cast<std::uint64_t>(n) <= capacity) return static_cast<std::uint64_t>(n - allocated);
    throw exc::runtime_exc_t("The specified number of memory banks (%1) exceeds the storage banks limit (%2).",
                             util::to_str(n), capacity);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot calculate number of storage banks should be allocated.", e);
  }
}

// The bound is the number of entries in use, not the capacity. With 4 allocated, 0 to 3 pass while
// -1 and 4 throw; with none allocated, every index throws.
void CSlotBanksCollection::CheckAllocatedIndex(std::int32_t index) const {
  const std::uint64_t allocated = GetAllocatedCount();
  if (index < 0 || static_cast<std::uint64_t>(index) >= allocated)
    throw exc::runtime_exc_t("Bank index (%1) exceeds number of allocated storage banks (%2)", util::to_str(index),
                             allocated);
}

const SSlotBankEntry& CSlotBanksCollection::GetBankEntry(std::int32_t index) const {
  try {
    // Inside the try block, so that a refused index is reported together with the descriptor
    // message below.
    CheckAllocatedIndex(index);
    return m_header->GetHdr()->GetBankEntry(static_cast<std::uint64_t>(index));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve storage bank descriptor: [%1]", util::to_str(index), e);
  }
}

void CSlotBanksCollection::UpdateBank(std::int32_t index, std::uint32_t size, std::uint32_t crc) {
  try {
    // Must come before SetBankEntry: only entries already in use may be changed, and new ones go
    // through AddBank.
    CheckAllocatedIndex(index);
    m_header->GetHdr()->SetBankEntry(static_cast<std::uint64_t>(index), size, crc);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to update storage bank's CRC.", e);
  }
}

void CSlotBanksCollection::AddBank(std::uint64_t offset, std::uint32_t size) {
  try {
    const std::uint64_t allocated = GetAllocatedCount();
    // Equality already means full: with a capacity of 8, the eighth entry is accepted and the
    // ninth throws.
    if (allocated >= GetCapacity())
      throw exc::runtime_exc_t("The storage banks collection is full (%1 banks already in collection).", allocated);
    // Only the offset and size are passed here; a CRC is handed to the header through UpdateBank.
    m_header->GetHdr()->AddBank(offset, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot add storage bank to the banks collection. Bank offset: [%1]", offset, e);
  }
}

// --- Header location --------------------------------------------------------

CSlotHeaderLocation::CSlotHeaderLocation(std::shared_ptr<CSlotHdrRw> header, std::uint64_t storageOffset,
                                         std::shared_ptr<shared::IStgFile> file)
    : m_header(std::move(header)), m_storageOffset(storageOffset), m_file(std::move(file)) {}

void CSlotHeaderLocation::Save() {
  try {
    // The whole header is turned into bytes before the file is touched, so a failure to serialise
    // writes nothing.
    const std::vector<std::uint8_t> bytes = CSlotHdrRw::Serialize(*m_header);
    // data() of an empty vector need not be null, so the empty case passes null explicitly.
    m_file->Write(m_storageOffset, bytes.empty() ? nullptr : bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to save header of the metadata slot. Storage offset: [%1]", m_storageOffset, e);
  }
}

void CSlotHeaderLocation::Dump(const CDumpIndent& indent, std::ostream& out) const {
  out << indent.GetText() << "Location: " << m_storageOffset << std::endl;
  m_header->GetHdr()->Dump(indent, out);
}

// Asked from the header on each call, not remembered from the last Save.
std::uint64_t CSlotHeaderLocation::GetSlotSize() const { return m_header->GetHdr()->GetSerializedSize(); }

}  // namespace stglib::tstg
