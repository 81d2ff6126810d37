// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

namespace stglib::shared {
class IStgFile;
}

// Three views of one snapshot slot's header, sharing its CSlotHdrRw: the
// snapshot it holds, its storage banks collection and where it is saved.
// Every bound is tested before anything changes, so a refused call leaves
// the header as it was. No lock: the slot object serialises use.
namespace stglib::tstg {

class CDumpIndent;
class CSlotHdrRw;
struct CSlotBanksTable;
struct SMetaSnapshot;
struct SSlotBankEntry;

class CSlotSnapshotState {
 public:
  explicit CSlotSnapshotState(std::shared_ptr<CSlotHdrRw> header) : m_header(std::move(header)) {}

  bool HasSnapshot() const;
  // The slot holds a validated snapshot of the descriptor's version or the one before.
  bool IsSameOrPreviousOf(const SMetaSnapshot& snapshot) const;
  void SetValidated(bool validated) { m_validated = validated ? 1 : 0; }
  bool IsValidated() const { return m_validated != 0; }
  void SetSnapshot(const SMetaSnapshot& snapshot);
  // "Slot does not contains metadata snapshot."
  const SMetaSnapshot& GetSnapshot() const;
  // As GetSnapshot, then "Slot's snapshot was not validated yet."
  const SMetaSnapshot& GetValidatedSnapshot() const;

 private:
  std::uint8_t m_validated = 0;
  std::shared_ptr<CSlotHdrRw> m_header;
};

class CSlotBanksCollection {
 public:
  explicit CSlotBanksCollection(std::shared_ptr<CSlotHdrRw> header) : m_header(std::move(header)) {}

  std::uint64_t GetAllocatedCount() const;
  const CSlotBanksTable& GetBankTable() const;
  // How many entries must be added for n banks in memory; "The specified
  // number of memory banks (%1) exceeds the storage banks limit (%2)."
  std::uint64_t GetBanksToAllocate(std::int32_t n) const;
  // "Bank index (%1) exceeds number of allocated storage banks (%2)"
  const SSlotBankEntry& GetBankEntry(std::int32_t index) const;
  // Size and CRC of an allocated entry; its offset stays.
  void UpdateBank(std::int32_t index, std::uint32_t size, std::uint32_t crc);
  // "The storage banks collection is full (%1 banks already in collection)."
  void AddBank(std::uint64_t offset, std::uint32_t size);

 private:
  std::uint64_t GetCapacity() const;
  void CheckAllocatedIndex(std::int32_t index) const;

  std::shared_ptr<CSlotHdrRw> m_header;
};

class CSlotHeaderLocation {
 public:
  CSlotHeaderLocation(std::shared_ptr<CSlotHdrRw> header, std::uint64_t storageOffset,
                      std::shared_ptr<shared::IStgFile> file);

  // Serialises the header (with its checksum) and writes it at the storage offset; no flush.
  void Save();
  void Dump(const CDumpIndent& indent, std::ostream& out) const;
  std::uint64_t GetSlotSize() const;
  std::uint64_t GetStorageOffset() const { return m_storageOffset; }

 private:
  std::shared_ptr<CSlotHdrRw> m_header;
  std::uint64_t m_storageOffset;
  std::shared_ptr<shared::IStgFile> m_file;
};

}  // namespace stglib::tstg
