// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/slot_sinks.h"

#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace stglib::tstg {

// --- CSnapshotBuildSink -------------------------------------------------------

CSnapshotBuildSink::CSnapshotBuildSink(std::uint64_t slotOffset, std::shared_ptr<IBankFactory> factory)
    : m_slotOffset(slotOffset), m_snapshot(std::make_shared<CMetaSnapshot>()), m_factory(std::move(factory)) {
  // Keeps the record defined until OnSnapshot replaces it.
  std::memset(static_cast<void*>(&m_snapshot->record), 0, sizeof(m_snapshot->record));
}

bank_raw_buf_ptr_t CSnapshotBuildSink::CreateBankBuffer(std::uint64_t bankSize) {
  return std::make_shared<CBankRawBuf>(bankSize);
}

// Takes the record alone; the banks arrive one by one through OnBank or OnBankEntry, so the table
// is not needed here.
void CSnapshotBuildSink::OnSnapshot(const SMetaSnapshot& record, const CSlotBanksTable&) {
  m_snapshot->record = record;
}

// Appends without looking at the index, so banks must be delivered in index order for their place
// in the snapshot to match it.
void CSnapshotBuildSink::OnBank(std::uint64_t, const SBankLocation& location,
                                const std::shared_ptr<CBankSerializationBuf>& buffer) {
  m_snapshot->banks.push_back(m_factory->CreateLoadedBank(m_slotOffset, buffer, location));
}

// Counterpart of OnBank for a bank whose contents were not read: it is built from its table entry
// and the format version, without a buffer. The same order rule applies.
void CSnapshotBuildSink::OnBankEntry(std::uint64_t, const SSlotBankEntry& entry, shared::stg_version_t formatVersion) {
  m_snapshot->banks.push_back(m_factory->CreateStoredBank(m_slotOffset, entry, formatVersion));
}

// --- CSlotVrfSink -------------------------------------------------------------

CSlotVrfSink::CSlotVrfSink(std::uint64_t slotOffset, meta_snapshot_ptr_t etalon)
    : m_slotOffset(slotOffset),
      m_etalon(std::move(etalon)),
      m_etalonBanks(m_etalon->banks.begin(), m_etalon->banks.end()) {}

bank_raw_buf_ptr_t CSlotVrfSink::CreateBankBuffer(std::uint64_t bankSize) {
  return std::make_shared<CBankRawBuf>(bankSize);
}

// Returns null past the etalon's last bank, which can happen because OnSnapshot accepts a slot
// with more banks than the etalon. The pointer leads into m_etalonBanks and lives as long as the
// sink.
const bank_snapshot_ptr_t* CSlotVrfSink::EtalonBank(std::uint64_t index) const {
  return index < m_etalonBanks.size() ? &m_etalonBanks[index] : nullptr;
}

// Compares the slot with the etalon by record, bank count and bank CRCs, and throws at the first
// of these stages that fails. The CRCs are those in the slot's table; no bank is read here.
void CSlotVrfSink::OnSnapshot(const SMetaSnapshot& record, const CSlotBanksTable& table) {
  const SMetaSnapshot etalon = m_etalon->record;
  if (!etalon.Equals(record)) throw CMetaCorruptedExc("Descriptors of the etalon snapshot and the slot are different.");
  const std::uint64_t banks = m_etalonBanks.size();
  const std::uint64_t entries = table.used;
  // Also guards the loop below, which reads one table entry for each etalon bank. Surplus entries
  // in the slot are accepted and not compared.
  if (entries < banks)
    throw CMetaCorruptedExc("Etalon snapshot contains more banks (%1) that the verified slot(%2).", util::to_str(banks),
                            util::to_str(entries));
  std::uint64_t differ = 0;
  for (std::uint64_t i = 0; i < banks; ++i) {
    const SSlotBankEntry entry = table.entries[i];
    // A mismatch does not end the loop, so the log names each differing bank before the single
    // exception. With 3 of 10 differing there are three warnings, then one throw with both counts.
    if (m_etalonBanks[i]->GetCrc() == entry.crc) continue;
    logging::channels::stg().warning(
        util::str_format("CRCs of the etalon and checked banks are different. Bank index: [%1]. Offset of the "
                         "checked bank: [%2].",
                         i, std::uint64_t{entry.offset}));
    ++differ;
  }
  if (differ != 0)
    throw CMetaCorruptedExc("%1 of %2 banks are differ from etalon banks.", util::to_str(differ), util::to_str(banks));
}

void CSlotVrfSink::OnBank(std::uint64_t index, const SBankLocation& location,
                          const std::shared_ptr<CBankSerializationBuf>&) {
  // Tells the etalon's bank where its second copy lies in this slot. The last argument is true
  // here, where a buffer came with the bank, and false in OnBankEntry. A bank the etalon does not
  // have is skipped.
  if (const auto* bank = EtalonBank(index)) (*bank)->RegisterAltLocation(m_slotOffset, location, true);
}

void CSlotVrfSink::OnBankEntry(std::uint64_t index, const SSlotBankEntry& entry, shared::stg_version_t) {
  const auto* bank = EtalonBank(index);
  if (!bank) return;
  // Built from the table entry, since no reader supplies a location on this path. The entry's
  // offset is passed on unchanged, with the slot's offset beside it.
  SBankLocation location;
  location.offset = entry.offset;
  location.size = entry.size;
  location.crc = entry.crc;
  (*bank)->RegisterAltLocation(m_slotOffset, location, false);
}

}  // namespace stglib::tstg
