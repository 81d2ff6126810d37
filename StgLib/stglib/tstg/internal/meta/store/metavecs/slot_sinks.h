// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_disk_locations.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_snapshot.h"

namespace stglib::tstg {

class CBankSerializationBuf;
class IBankFactory;
struct CSlotBanksTable;

// What a snapshot slot's parse walk reports, in this order: the record and
// bank table, then per bank either its loaded buffer with its location or,
// in a deferred walk, only its table entry.
class ISlotParseSink {
 public:
  virtual ~ISlotParseSink() = default;
  virtual bank_raw_buf_ptr_t CreateBankBuffer(std::uint64_t bankSize) = 0;
  virtual void OnSnapshot(const SMetaSnapshot& record, const CSlotBanksTable& table) = 0;
  virtual void OnBank(std::uint64_t index, const SBankLocation& location,
                      const std::shared_ptr<CBankSerializationBuf>& buffer) = 0;
  virtual void OnBankEntry(std::uint64_t index, const SSlotBankEntry& entry, shared::stg_version_t formatVersion) = 0;
};

// Builds the snapshot of the slot being loaded; its banks come from the
// storage's bank factory, bank i at list position i.
class CSnapshotBuildSink : public ISlotParseSink {
 public:
  CSnapshotBuildSink(std::uint64_t slotOffset, std::shared_ptr<IBankFactory> factory);

  const meta_snapshot_ptr_t& GetSnapshot() const { return m_snapshot; }

  bank_raw_buf_ptr_t CreateBankBuffer(std::uint64_t bankSize) override;
  void OnSnapshot(const SMetaSnapshot& record, const CSlotBanksTable& table) override;
  void OnBank(std::uint64_t index, const SBankLocation& location,
              const std::shared_ptr<CBankSerializationBuf>& buffer) override;
  void OnBankEntry(std::uint64_t index, const SSlotBankEntry& entry, shared::stg_version_t formatVersion) override;

 private:
  std::uint64_t m_slotOffset;
  meta_snapshot_ptr_t m_snapshot;
  std::shared_ptr<IBankFactory> m_factory;
};

// Checks another slot against the loaded snapshot (the etalon): equal
// records, a CRC per etalon bank equal to the slot's; then registers the
// slot's banks as further copies of the etalon's. Every refusal is a
// CMetaCorruptedExc, so the metastore treats the slot as corrupted.
class CSlotVrfSink : public ISlotParseSink {
 public:
  CSlotVrfSink(std::uint64_t slotOffset, meta_snapshot_ptr_t etalon);

  bank_raw_buf_ptr_t CreateBankBuffer(std::uint64_t bankSize) override;
  void OnSnapshot(const SMetaSnapshot& record, const CSlotBanksTable& table) override;
  void OnBank(std::uint64_t index, const SBankLocation& location,
              const std::shared_ptr<CBankSerializationBuf>& buffer) override;
  void OnBankEntry(std::uint64_t index, const SSlotBankEntry& entry, shared::stg_version_t formatVersion) override;

 private:
  const bank_snapshot_ptr_t* EtalonBank(std::uint64_t index) const;

  std::uint64_t m_slotOffset;
  meta_snapshot_ptr_t m_etalon;
  std::vector<bank_snapshot_ptr_t> m_etalonBanks;
};

}  // namespace stglib::tstg
