// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "StgLib/stglib/tstg/internal/meta/bankcache/slot_helpers.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_snapshot.h"

namespace stglib::shared {
class IStgFile;
}
namespace crypto {
class CKeySetId;
}

namespace stglib::tstg {

class CAllocPos;
class CBankRawBuf;
class CRuntimeStore;
class CSlotHdrRw;
class CStgFormat;
class IBankFactory;
class ISlotParseSink;

// One of the two snapshot slots behind the format page: a slot header (the
// committed snapshot record and the slot's own bank table) and the bank
// areas the table names. The slots lie one after the other at the
// allocation position, each as long as a fresh header of the storage's slot
// format (4096 bytes for slot format 0, 524288 for 5 and 9).
//
// A slot is written completely (its banks, then its header, then a flush)
// before the other is touched, so an interrupted commit leaves one intact; a
// slot torn by it is known by its header CRC or its bank CRCs. The metastore
// owns both slots and serialises all use.
class CSnapshotSlot {
 public:
  struct area_t {
    std::uint64_t size;
    bool isBank;
  };
  using areas_t = std::map<std::uint64_t, area_t>;

  // A header that fails its CRC or its parse opens as a fresh header with
  // the corrupted flag set. readOnlyFileSize: the storage is only read, and
  // is that long; its slot header is read only up to its used entries when
  // that passes the header's CRC (OpenInPart), else whole.
  static std::shared_ptr<CSnapshotSlot> Open(const std::shared_ptr<CStgFormat>& format,
                                             const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                             std::optional<std::uint64_t> readOnlyFileSize = std::nullopt);
  // Writes an empty slot.
  static std::shared_ptr<CSnapshotSlot> Create(const std::shared_ptr<CStgFormat>& format,
                                               const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos);

  bool ContainsSnapshot() const { return m_state.HasSnapshot(); }
  // "The snapshot slot version cannot be retrieved. Slot:[%1]." without a snapshot.
  std::uint64_t GetVersion() const;
  // "The storage EOF cannot be retrieved from snapshot slot [%1]" without a snapshot.
  std::uint64_t GetEof() const;
  bool IsCorrupted() const { return m_corrupted; }
  bool IsValidated() const { return m_state.IsValidated(); }
  // The slot holds a whole snapshot on disk: parsed or written without error
  // and not touched by an update since.
  bool IsSoundOnDisk() const { return !m_corrupted && !m_torn && m_state.IsValidated(); }
  std::uint64_t GetOffset() const { return m_offset; }
  std::uint64_t GetSlotSize() const { return m_location.GetSlotSize(); }
  std::uint64_t GetAllocatedBanks() const { return m_banks.GetAllocatedCount(); }
  const CSlotBanksTable& GetBankTable() const { return m_banks.GetBankTable(); }

  // Deferred: no bank is read, no bank CRC checked.
  meta_snapshot_ptr_t LoadSnapshot(const std::shared_ptr<IBankFactory>& factory, bool deferred);
  void VerifySnapshot(const meta_snapshot_ptr_t& etalon, bool deferred);
  // Bank areas at the storage end until the table holds a bank per bank of
  // the store; the header takes them with the next update.
  void ReserveBanks(CRuntimeStore& store);
  // The slot's changed banks (every bank when the slot is not in sync), the
  // header, a flush.
  void UpdateSnapshot(const meta_snapshot_ptr_t& snapshot, const std::shared_ptr<crypto::CKeySetId>& keySet);

  areas_t GetMetaAreas() const;
  void CollectMetaAreas(std::list<std::pair<std::uint64_t, std::uint64_t>>& areas) const;
  void Dump(const CDumpIndent& indent, std::ostream& out) const;

  void Parse(ISlotParseSink& sink, bool deferred);
  std::uint32_t CalcBankCrc(const CBankRawBuf& buffer) const;

 private:
  CSnapshotSlot(std::uint64_t offset, std::shared_ptr<shared::IStgFile> file, std::shared_ptr<CSlotHdrRw> header,
                std::shared_ptr<CStgFormat> format, bool corrupted);
  static std::shared_ptr<CSlotHdrRw> OpenInPart(std::int32_t slotFormat, shared::IStgFile& file, std::uint64_t offset,
                                                std::uint64_t size);

  std::uint64_t m_offset;
  std::shared_ptr<shared::IStgFile> m_file;
  CSlotSnapshotState m_state;
  CSlotBanksCollection m_banks;
  CSlotHeaderLocation m_location;
  std::shared_ptr<CStgFormat> m_format;
  bool m_corrupted;
  // An update began writing the slot's banks and did not finish.
  bool m_torn = false;
};

}  // namespace stglib::tstg
