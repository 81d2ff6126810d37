// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_changes.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_data_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_disk_locations.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"

namespace stglib::shared {
class IStgFile;
}

namespace stglib::tstg {

struct SSlotBankEntry;

// A save of at most this many changed pages writes only those pages (and
// the header page when it changed); more, and the whole bank is written.
inline constexpr std::size_t kMaxIncrementalPages = 256;

// A frozen view of one bank through which the metastore saves it into a
// slot's area, made for every bank when the banks pool is suspended for a
// commit and by the bank factory when a bank comes from a slot. Shares the
// bank's data, change set and disk locations. No lock: the metastore
// serialises use.
class CBankSnapshot {
 public:
  // A bank's parts; no CRC yet.
  CBankSnapshot(std::shared_ptr<IBankDataAccessor> data, std::shared_ptr<IBankChangesSink> changes,
                std::shared_ptr<CBankDiskLocations> locations);
  // A slot's bank-table entry: the copy's key set is not known.
  CBankSnapshot(std::uint64_t slot, std::shared_ptr<IBankDataAccessor> data, std::shared_ptr<IBankChangesSink> changes,
                const SSlotBankEntry& entry);
  // A location with its key set.
  CBankSnapshot(std::uint64_t slot, std::shared_ptr<IBankDataAccessor> data, std::shared_ptr<IBankChangesSink> changes,
                const SBankLocation& location);
  CBankSnapshot(std::shared_ptr<std::uint32_t> crc, std::shared_ptr<CBankDiskLocations> locations,
                std::shared_ptr<IBankChangesSink> changes, std::shared_ptr<IBankDataAccessor> data);

  bool IsChanged() const { return !m_changes->IsEmpty(); }
  // "Bank CRC is not available: bank either was not loaded yet or was not saved."
  std::uint32_t GetCrc() const;
  bool HasCrc() const { return m_crc != nullptr; }
  // Never for the crypto store's bank.
  bool IsStoredUnderOtherKeySet(const crypto::CKeySetId& keySetId) const;
  bool NeedsFullSave() const;
  // The bank's own buffer when it is storable as the format, else a conversion.
  bank_serialization_buf_ptr_t GetSerializationBuf(const SBankFormat& format) const;

  // Writes the bank into the slot's area at position: whole when forced, when
  // the bank is encrypted, when incremental flushes are disabled, when more
  // than 256 pages changed or when the file wants whole banks; else the
  // header (if changed) and the changed pages. Registers and returns the new
  // location.
  SBankLocation Save(std::uint64_t slot, const SBankFormat& format, shared::IStgFile& file, std::uint64_t position,
                     std::uint64_t areaSize, bool forceFull);
  // A copy found in another slot, after its CRC was checked against this bank's.
  void RegisterAltLocation(std::uint64_t slot, const SBankLocation& location, bool keySetKnown);
  // After a commit that was written: the accessor learns its new copies.
  void PublishLocations(bool publish);

  const std::shared_ptr<IBankDataAccessor>& GetData() const { return m_data; }
  const std::shared_ptr<IBankChangesSink>& GetChanges() const { return m_changes; }
  const std::shared_ptr<CBankDiskLocations>& GetLocations() const { return m_locations; }
  const std::list<std::uint64_t>& GetSavedPositions() const { return m_savedPositions; }

 private:
  std::shared_ptr<std::uint32_t> m_crc;
  std::shared_ptr<CBankDiskLocations> m_locations;
  std::list<std::uint64_t> m_savedPositions;
  std::shared_ptr<IBankChangesSink> m_changes;
  std::shared_ptr<IBankDataAccessor> m_data;
};

using bank_snapshot_ptr_t = std::shared_ptr<CBankSnapshot>;

}  // namespace stglib::tstg
