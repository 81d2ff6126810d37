// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_snapshot.h"

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/options/options.h"

namespace stglib::tstg {

namespace {

// CRCs and sizes of these messages are shown as signed 32-bit numbers.
std::string Signed(std::uint32_t value) { return util::to_str(static_cast<std::int32_t>(value)); }

bool IsIncrementalFlushDisabled() { return CAgentOptions::Instance().IsDisableIncrementalMetaFlush(); }

}  // namespace

// m_crc stays null here, so GetCrc throws until Save makes the value; HasCrc tells the two states
// apart.
CBankSnapshot::CBankSnapshot(std::shared_ptr<IBankDataAccessor> data, std::shared_ptr<IBankChangesSink> changes,
                             std::shared_ptr<CBankDiskLocations> locations)
    : m_locations(std::move(locations)), m_changes(std::move(changes)), m_data(std::move(data)) {}

// The braces around entry.crc copy the field into a temporary, so make_shared gets no reference
// into the entry.
CBankSnapshot::CBankSnapshot(std::uint64_t slot, std::shared_ptr<IBankDataAccessor> data,
                             std::shared_ptr<IBankChangesSink> changes, const SSlotBankEntry& entry)
    : m_crc(std::make_shared<std::uint32_t>(std::uint32_t{entry.crc})),
      m_locations(std::make_shared<CBankDiskLocations>()),
      m_changes(std::move(changes)),
      m_data(std::move(data)) {
  SBankLocation location;
  location.offset = entry.offset;
  location.size = entry.size;
  location.crc = entry.crc;
  // The entry brings no key set, so location.keySetId keeps its default and the false says not to
  // rely on it.
  m_locations->Register(slot, location, false);
}

CBankSnapshot::CBankSnapshot(std::uint64_t slot, std::shared_ptr<IBankDataAccessor> data,
                             std::shared_ptr<IBankChangesSink> changes, const SBankLocation& location)
    : m_crc(std::make_shared<std::uint32_t>(location.crc)),
      m_locations(std::make_shared<CBankDiskLocations>()),
      m_changes(std::move(changes)),
      m_data(std::move(data)) {
  m_locations->Register(slot, location, true);
}

// The CRC is shared, not copied: when Save writes through m_crc, other holders of the pointer see
// the new value. With a null crc, Save makes a new value that the caller's own pointer does not
// see.
CBankSnapshot::CBankSnapshot(std::shared_ptr<std::uint32_t> crc, std::shared_ptr<CBankDiskLocations> locations,
                             std::shared_ptr<IBankChangesSink> changes, std::shared_ptr<IBankDataAccessor> data)
    : m_crc(std::move(crc)),
      m_locations(std::move(locations)),
      m_changes(std::move(changes)),
      m_data(std::move(data)) {}

std::uint32_t CBankSnapshot::GetCrc() const {
  if (!m_crc) throw exc::runtime_exc_t("Bank CRC is not available: bank either was not loaded yet or was not saved.");
  return *m_crc;
}

bool CBankSnapshot::IsStoredUnderOtherKeySet(const crypto::CKeySetId& keySetId) const {
  if (m_data->GetHdrPage()->kind == kBankKindCryptoStore) return false;
  return m_locations->HasOtherKeySet(keySetId);
}

bool CBankSnapshot::NeedsFullSave() const {
  // Exactly 256 changed pages still pass as incremental; 257 do not. Save tests these conditions
  // again and adds encryption and the file's own demand, so false here does not promise an
  // incremental write.
  return IsIncrementalFlushDisabled() || m_changes->GetChangedPages().size() > kMaxIncrementalPages;
}

bank_serialization_buf_ptr_t CBankSnapshot::GetSerializationBuf(const SBankFormat& format) const {
  bank_serialization_buf_ptr_t buffer = m_data->GetSerializationBuf();
  return buffer->IsCompatible(format) ? buffer : buffer->Convert(format);
}

SBankLocation CBankSnapshot::Save(std::uint64_t slot, const SBankFormat& format, shared::IStgFile& file,
                                  std::uint64_t position, std::uint64_t areaSize, bool forceFull) {
  try {
    const bank_serialization_buf_ptr_t buffer = GetSerializationBuf(format);
    // Allocated just when missing; otherwise the value is replaced in place so that those who
    // share it see the CRC of the bytes about to be written.
    if (!m_crc) m_crc = std::make_shared<std::uint32_t>(0);
    *m_crc = buffer->GetCrc();
    // Encryption is asked of the buffer after any conversion, so the target format decides. With
    // 10 changed pages, no encryption and no other condition met, those 10 pages are written, plus
    // the header if it changed. An incremental write leaves the rest of the area as it was, so the
    // caller must force a whole write when the area holds no earlier copy of this bank.
    const bool whole = forceFull || buffer->IsEncrypted() || IsIncrementalFlushDisabled() ||
                       m_changes->GetChangedPages().size() > kMaxIncrementalPages || file.IsWholeBankWriteRequired();
    if (whole)
      buffer->WriteWhole(file, position, areaSize);
    else
      buffer->WriteIncremental(file, position, areaSize, m_changes->IsHdrPageChanged(), m_changes->GetChangedPages());
    // Reached after the write has returned: a write that throws registers no location and adds no
    // saved position.
    SBankLocation location;
    location.keySetId = buffer->GetKeySetId();
    location.offset = position;
    // The size of the raw buffer, not areaSize, narrowed to the 32 bits of the location's field.
    location.size = static_cast<std::uint32_t>(buffer->GetRawBuf()->GetSize());
    location.crc = *m_crc;
    m_locations->Register(slot, location, true);
    // A non-empty list is what later lets PublishLocations act.
    m_savedPositions.push_back(position);
    return location;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to save pages bank. Is incremental update: [%1]. Bank serialization size: [%2]. Serialization "
        "position: [%3].",
        forceFull ? "false" : "true", areaSize, position, e);
  }
}

void CBankSnapshot::RegisterAltLocation(std::uint64_t slot, const SBankLocation& location, bool keySetKnown) {
  const auto traced = [&](const std::exception& e) {
    // Signed changes how size and CRC read in the text: a CRC of 0xFFFFFFFF shows as -1.
    exc::rethrow_with_trace(
        "Failed to register alternative bank location. Slot: [%1], offset: [%2], size: [%3], CRC: [%4]", slot,
        location.offset, Signed(location.size), Signed(location.crc), e);
  };
  std::uint32_t current = 0;
  try {
    current = GetCrc();
  } catch (const exc::runtime_exc_t& e) {
    traced(e);
  }
  // Equal CRCs are what allow the other slot's copy to count as this bank. The check stands
  // outside both try blocks, so CMetaCorruptedExc reaches the caller as it is, without the traced
  // text.
  if (location.crc != current)
    throw CMetaCorruptedExc("Bank CRC [%1] differs from current: [%2]", Signed(location.crc), Signed(current));
  try {
    m_locations->Register(slot, location, keySetKnown);
  } catch (const exc::runtime_exc_t& e) {
    traced(e);
  }
  // The accessor learns of this copy at once, while locations made by Save wait for
  // PublishLocations.
  m_data->UpdateDiskLocations(m_locations, location.crc);
}

void CBankSnapshot::PublishLocations(bool publish) {
  // The list is tested before GetCrc is called, so a snapshot that saved nothing and has no CRC
  // passes quietly instead of throwing.
  if (publish && !m_savedPositions.empty()) m_data->UpdateDiskLocations(m_locations, GetCrc());
}

}  // namespace stglib::tstg
