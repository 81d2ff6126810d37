// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/snapshot_slot.h"

#include <algorithm>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/slot_sinks.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// Opens, creates, parses and rewrites one metadata snapshot slot in a storage file. Open and
// Create take the slot's place from a shared allocation position and move it past the slot.
// LoadSnapshot and VerifySnapshot both run Parse and differ only in the sink they hand it. For a
// commit, ReserveBanks must have grown the bank table first, because UpdateSnapshot throws when
// there are fewer entries than banks. The state, bank and location members are built on one header
// object, so what the first two change is what the last one saves.
constexpr std::uint64_t kSlotFirstPartRead = 4096;

std::int32_t SlotFormatOfStg(const CStgFormat& format) { return static_cast<std::int32_t>(format.GetSlotFormat()); }
shared::stg_version_t VersionOfStg(const CStgFormat& format) { return format.GetVersion(); }

}  // namespace

// m_file copies the pointer before m_location's initialiser moves it away. Initialisers run in the
// order the class declares its members, so declaring m_location ahead of m_file would leave m_file
// null.
CSnapshotSlot::CSnapshotSlot(std::uint64_t offset, std::shared_ptr<shared::IStgFile> file,
                             std::shared_ptr<CSlotHdrRw> header, std::shared_ptr<CStgFormat> format, bool corrupted)
    : m_offset(offset),
      m_file(file),
      m_state(header),
      m_banks(header),
      m_location(header, offset, std::move(file)),
      m_format(std::move(format)),
      m_corrupted(corrupted) {}

std::shared_ptr<CSnapshotSlot> CSnapshotSlot::Open(const std::shared_ptr<CStgFormat>& format,
                                                   const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                                   std::optional<std::uint64_t> readOnlyFileSize) {
  const std::int32_t slotFormat = SlotFormatOfStg(*format);
  // The slot's place is fixed by the slot format, whatever its header
  // declares: a header declaring another table size would otherwise move the
  // second slot, or be written back over it.
  const std::uint64_t size = CSlotHdrRw::GetSlotSize(slotFormat);
  const std::uint64_t offset = pos.GetPos();
  std::shared_ptr<CSlotHdrRw> header;
  // The first comparison keeps the unsigned subtraction from wrapping. With offset 4096 and size
  // 524288 the file must be at least 528384 bytes long; a shorter one goes to the whole read
  // below.
  if (readOnlyFileSize && *readOnlyFileSize >= offset && *readOnlyFileSize - offset >= size)
    header = OpenInPart(slotFormat, *file, offset, size);
  // Reached when the partial read was not allowed or was not accepted; only this full read decides
  // that a slot is corrupted.
  if (!header) {
    // Not zeroed first: the read fills it or fails.
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
    file->Read(offset, bytes.get(), size);
    header = CSlotHdrRw::Parse(slotFormat, bytes.get(), size);
  }
  // The table size is taken from the storage's slot format, not from the header. A header that
  // parsed well can still fail here, and is then handled like one that did not parse.
  if (header && !header->GetHdr()->FitTable(CSlotHdr::GetTableSize(slotFormat))) {
    logging::channels::stg().warning(
        util::str_format("Slot header declares more used banks ([%1]) than its slot can hold. Slot: [%2].",
                         header->GetHdr()->GetUsedBankCount(), offset));
    header.reset();
  }
  // Corruption is reported through the flag and not by an exception, so the caller can still use
  // the other slot. The flag stays set until UpdateSnapshot has rewritten this slot.
  const bool corrupted = !header;
  if (corrupted) {
    logging::channels::stg().warning(util::str_format("Metadata slot is corrupted. Slot offset: [%1]", offset));
    header = CSlotHdrRw::CreateEmpty(slotFormat);
  }
  // The position moves by the full slot size even after a partial read or for a corrupted header,
  // so the next slot is always looked for in the same place.
  pos.Advance(size);
  return std::shared_ptr<CSnapshotSlot>(new CSnapshotSlot(offset, file, header, format, corrupted));
}

// A slot header of the larger formats is half a megabyte, and all of it past the used entries is
// zeros as written: the first page holds the used entries of a storage of up to 248 banks. What was
// read is accepted only when its checksum, extended over zeros up to the end of the covered part,
// is the declared one, so every byte a reader uses is checked as before; only damage past the used
// entries, which nothing reads, goes unseen. Null for anything else: the caller then reads the slot
// whole, and Parse reports what is wrong with the texts it always had.
std::shared_ptr<CSlotHdrRw> CSnapshotSlot::OpenInPart(std::int32_t slotFormat, shared::IStgFile& file,
                                                      std::uint64_t offset, std::uint64_t size) {
  std::uint64_t read = std::min(kSlotFirstPartRead, size);
  // A slot no longer than the first part, such as the 4096 bytes of slot format 0, gains nothing
  // from a partial read.
  if (read == size) return nullptr;
  std::vector<std::uint8_t> bytes(read);
  file.Read(offset, bytes.data(), read);
  const std::uint64_t used = CSlotHdrRw::GetUsedPrefixSize(slotFormat, bytes.data(), read);
  // Zero means no usable prefix length could be told from the first part; a prefix as long as the
  // slot would save nothing.
  if (used == 0 || used >= size) return nullptr;
  // Only the missing tail is fetched. For a used prefix of 6000 bytes, the second read takes 1904
  // bytes at offset + 4096. When the prefix is shorter than the first part, all 4096 bytes are
  // passed on.
  if (used > read) {
    bytes.resize(used);
    file.Read(offset + read, bytes.data() + read, used - read);
    read = used;
  }
  return CSlotHdrRw::ParsePrefix(slotFormat, bytes.data(), read);
}

// The position moves by the serialized length here but by GetSlotSize in Open. The two must agree,
// or a reopened storage would look for its second slot in the wrong place. Nothing is flushed
// here.
std::shared_ptr<CSnapshotSlot> CSnapshotSlot::Create(const std::shared_ptr<CStgFormat>& format,
                                                     const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos) {
  const auto header = CSlotHdrRw::CreateEmpty(SlotFormatOfStg(*format));
  const std::vector<std::uint8_t> bytes = CSlotHdrRw::Serialize(*header);
  const std::uint64_t offset = pos.GetPos();
  file->Write(offset, bytes.data(), bytes.size());
  pos.Advance(bytes.size());
  return std::shared_ptr<CSnapshotSlot>(new CSnapshotSlot(offset, file, header, format, false));
}

std::uint64_t CSnapshotSlot::GetVersion() const {
  try {
    return m_state.GetSnapshot().version;
  } catch (const std::exception& e) {
    // No return follows, so this call must leave by throwing; otherwise control would run off the
    // end of a function that returns a value.
    exc::rethrow_with_trace("The snapshot slot version cannot be retrieved. Slot:[%1].", m_offset, e);
  }
}

std::uint64_t CSnapshotSlot::GetEof() const {
  try {
    return m_state.GetSnapshot().storageEof;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("The storage EOF cannot be retrieved from snapshot slot [%1]", m_offset, e);
  }
}

std::uint32_t CSnapshotSlot::CalcBankCrc(const CBankRawBuf& buffer) const {
  // The tstg:: qualifier is needed: inside the class the plain name finds this member and not the
  // free function.
  return tstg::CalcBankCrc(VersionOfStg(*m_format), buffer.GetData(), buffer.GetSize());
}

void CSnapshotSlot::Parse(ISlotParseSink& sink, bool deferred) {
  // Cleared first and set again only after the last bank, so a walk that throws at any step leaves
  // the slot unvalidated.
  m_state.SetValidated(false);
  try {
    const SMetaSnapshot record = m_state.GetSnapshot();
    // The sink gets the record before any bank is read and can end the walk early by throwing. The
    // bank count has not yet been compared with the table at this point, so a sink must not rely
    // on it.
    sink.OnSnapshot(record, m_banks.GetBankTable());
    const shared::stg_version_t version = VersionOfStg(*m_format);
    const std::uint64_t bankSize = GetSerializedSize(version);
    const std::uint64_t allocated = m_banks.GetAllocatedCount();
    // A record naming more banks than its table is damage of this slot,
    // so the other slot is tried.
    if (record.banksCount > allocated)
      throw CMetaCorruptedExc(util::str_format("Slot names [%1] banks, but its bank table holds [%2] entries.",
                                               std::uint32_t{record.banksCount}, allocated));
    // A deferred walk leaves the loop body before the bounds check, so the 0 is never compared
    // with anything.
    const std::uint64_t fileSize = deferred ? 0 : m_file->GetFileSize();
    for (std::uint32_t i = 0; i < record.banksCount; ++i) {
      const SSlotBankEntry entry = m_banks.GetBankEntry(static_cast<std::int32_t>(i));
      // The entry sizes the bank's buffer: only the one size of the format is sound.
      if (entry.size != bankSize)
        throw CMetaCorruptedExc(
            util::str_format("Invalid size of bank [%1] in the slot's bank table: [%2]. Expected: [%3]. Offset: [%4].",
                             i, std::uint32_t{entry.size}, bankSize, std::uint64_t{entry.offset}));
      if (deferred) {
        sink.OnBankEntry(i, entry, version);
        continue;
      }
      // Testing the offset first keeps the subtraction from wrapping. For a file of 10000 bytes
      // and a bank of 4096 at offset 9000, only 1000 bytes remain, so the bank is refused before
      // the read.
      if (entry.offset > fileSize || fileSize - entry.offset < bankSize)
        throw CMetaCorruptedExc(util::str_format(
            "Bank [%1] lies beyond the end of the storage file. Offset: [%2]. Size: [%3]. File size: [%4].", i,
            std::uint64_t{entry.offset}, bankSize, fileSize));
      // The sink supplies the memory, so each kind of walk decides where its bank buffers come
      // from.
      const bank_raw_buf_ptr_t raw = sink.CreateBankBuffer(bankSize);
      m_file->Read(entry.offset, raw->GetData(), raw->GetSize());
      const std::uint32_t crc = CalcBankCrc(*raw);
      // The CRC is compared before the bytes are decoded, so Make is given only content that
      // matches the table entry.
      if (crc != entry.crc)
        throw CMetaCorruptedExc(
            util::str_format("Declared and actual bank's CRCs are different. Bank ID: [%1]. Offset: [%2].", i,
                             std::uint64_t{entry.offset}));
      const auto buffer = CBankSerializationBuf::Make(version, raw);
      SBankLocation location;
      // The key set is learned from the loaded bank, not from the table entry. This is why
      // UpdateSnapshot has to cope with banks whose key set is unknown after a deferred walk.
      location.keySetId = buffer->GetKeySetId();
      location.offset = entry.offset;
      location.size = entry.size;
      location.crc = crc;
      sink.OnBank(i, location, buffer);
    }
    // A deferred walk also gets here, having checked only the bank count and the entry sizes.
    m_state.SetValidated(true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse metadata stored in slot [%1]", m_offset, e);
  }
}

meta_snapshot_ptr_t CSnapshotSlot::LoadSnapshot(const std::shared_ptr<IBankFactory>& factory, bool deferred) {
  try {
    logging::trace_t trace(logging::channels::stg(), util::str_format("Loading snapshot from slot [%1].", m_offset));
    CSnapshotBuildSink sink(m_offset, factory);
    Parse(sink, deferred);
    trace.finish_with_message(util::str_format("Snapshot was loaded. Slot: [%1].", m_offset));
    // Returned by value, so the result does not refer to the local sink. If Parse throws, the
    // partly built snapshot is not handed out.
    return sink.GetSnapshot();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to load metadata snapshot. Slot: [%1].", m_offset, e);
  }
}

// Success is simply the absence of an exception.
void CSnapshotSlot::VerifySnapshot(const meta_snapshot_ptr_t& etalon, bool deferred) {
  try {
    logging::trace_t trace(logging::channels::stg(), util::str_format("Verifying snapshot in slot [%1].", m_offset));
    CSlotVrfSink sink(m_offset, etalon);
    Parse(sink, deferred);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to verify metadata snapshot. Slot: [%1].", m_offset, e);
  }
}

void CSnapshotSlot::ReserveBanks(CRuntimeStore& store) {
  const std::uint64_t required = store.GetBanksCount();
  const std::uint64_t allocated = m_banks.GetAllocatedCount();
  const std::uint64_t add = m_banks.GetBanksToAllocate(static_cast<std::int32_t>(required));
  if (add == 0) return;
  logging::trace_t trace(logging::channels::stg(),
                         util::str_format("Allocating space for new banks in slot [%3]. Already allocated banks "
                                          "number: [%1]. Additional banks number: [%2].",
                                          allocated, add, m_offset));
  // One empty bank is serialized once and its bytes are written for every added entry.
  const auto empty = CBankSerializationBuf::CreateEmpty(VersionOfStg(*m_format));
  const auto& raw = *empty->GetRawBuf();
  const std::shared_ptr<CMetaRoots> roots = store.GetMetaRoots();
  for (std::uint64_t i = 0; i < add; ++i) {
    // Each bank is written at the current end before the table and the end move on, so a failed
    // write changes neither. With the end at 1000000, banks of 4096 bytes and two to add, they go
    // to 1000000 and 1004096, and the end becomes 1008192.
    const std::uint64_t offset = roots->GetEof();
    m_file->Write(offset, raw.GetData(), raw.GetSize());
    m_banks.AddBank(offset, static_cast<std::uint32_t>(raw.GetSize()));
    roots->AdvanceEof(raw.GetSize());
  }
  trace.finish_quietly();
}

void CSnapshotSlot::UpdateSnapshot(const meta_snapshot_ptr_t& snapshot,
                                   const std::shared_ptr<crypto::CKeySetId>& keySet) {
  const SMetaSnapshot record = snapshot->record;
  const std::uint64_t n = snapshot->banks.size();
  try {
    logging::trace_fail_t trace(
        logging::channels::stg(),
        util::str_format("Updating metadata snapshot. Slot: [%1]. Banks number: [%2]. Eof: "
                         "[%3]. Metadata version: [%4]",
                         m_offset, n, std::uint64_t{record.storageEof}, std::uint64_t{record.version}));
    const std::uint64_t allocated = m_banks.GetAllocatedCount();
    // Thrown before anything is written, so the slot on disk stays as it was.
    if (allocated < n)
      throw exc::runtime_exc_t(
          "Reserved insufficient number of banks. Reserved banks number: [%1]. Required banks number: [%2]", allocated,
          n);
    // Writing only changed banks works when this slot holds the same snapshot or the one before
    // it. Otherwise its other banks may be out of date too, and all are rewritten.
    const bool rewriteAll = !m_state.IsSameOrPreviousOf(record);
    if (rewriteAll)
      logging::channels::stg().info(
          util::str_format("Slot [%1] should be rewritten with new metadata. Number of banks: [%2]. Version: [%3].",
                           m_offset, n, std::uint64_t{record.version}));
    const SBankFormat format(VersionOfStg(*m_format), keySet);
    std::uint64_t written = 0;
    std::int32_t index = 0;
    for (const auto& bank : snapshot->banks) {
      bool full = rewriteAll;
      if (!full) {
        try {
          full = bank->IsStoredUnderOtherKeySet(format.keySetId);
        } catch (const exc::runtime_exc_t&) {
          // A copy known only from a bank table has no known key set (the
          // bank was never loaded): written whole, so its copy in this slot
          // is in the wanted form whatever it was before.
          full = true;
        }
      }
      if (full || bank->IsChanged()) {
        // Set before the first byte goes out, so a failure during the save already makes
        // IsSoundOnDisk false.
        m_torn = true;
        const SSlotBankEntry entry = m_banks.GetBankEntry(index);
        const SBankLocation saved = bank->Save(m_offset, format, *m_file, entry.offset, entry.size, full);
        // Until the header is saved, the new CRC exists only in memory. If the commit stops here,
        // the header on disk still declares the old CRC, and a full Parse finds the mismatch.
        m_banks.UpdateBank(index, saved.size, saved.crc);
        ++written;
      }
      // Skipped banks count too, since list position and table index must stay equal. If only the
      // second of three banks changed, entry 1 is updated and written ends at 1.
      ++index;
    }
    // Repeated because the loop may have written no bank at all, while the header is about to be
    // replaced.
    m_torn = true;
    m_state.SetSnapshot(record);
    // The header goes after all the banks because it carries their new sizes and CRCs.
    m_location.Save();
    m_file->Sync();
    // Both flags are cleared only after the sync returns; an earlier exception leaves them as they
    // were.
    m_corrupted = false;
    m_torn = false;
    logging::channels::stg().info(
        util::str_format("Metadata snapshot was saved. [%1] banks were written to disk.", written));
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to save snapshot. Slot: [%1]. Banks number: [%2]. Eof: [%3]", m_offset, n,
                            std::uint64_t{record.storageEof}, e);
  }
}

CSnapshotSlot::areas_t CSnapshotSlot::GetMetaAreas() const {
  areas_t areas;
  // The areas are keyed by offset, so entries that share an offset would collapse into the last
  // one.
  areas[m_offset] = area_t{GetSlotSize(), false};
  const CSlotBanksTable& table = m_banks.GetBankTable();
  // The entries are packed: their fields are copied out, never bound to a reference.
  for (std::uint32_t i = 0; i < table.used && i < table.entries.size(); ++i) {
    const SSlotBankEntry entry = table.entries[i];
    areas[std::uint64_t{entry.offset}] = area_t{entry.size, true};
  }
  return areas;
}

void CSnapshotSlot::CollectMetaAreas(std::list<std::pair<std::uint64_t, std::uint64_t>>& areas) const {
  // Appends without clearing the list, so one list can gather the areas of several slots. Unlike
  // the map above, it keeps duplicates and does not mark which areas are banks.
  areas.emplace_back(m_offset, GetSlotSize());
  const CSlotBanksTable& table = m_banks.GetBankTable();
  for (std::uint32_t i = 0; i < table.used && i < table.entries.size(); ++i) {
    const SSlotBankEntry entry = table.entries[i];
    areas.emplace_back(std::uint64_t{entry.offset}, std::uint64_t{entry.size});
  }
}

void CSnapshotSlot::Dump(const CDumpIndent& indent, std::ostream& out) const { m_location.Dump(indent, out); }

}  // namespace stglib::tstg
