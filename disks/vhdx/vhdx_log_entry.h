// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/io_dev.h"
#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_guid.h"
#include "disks/vhdx/vhdx_header.h"

// The log: entries read back from its ring, their descriptors, sequences of
// entries and the search for the active one. All integers little-endian.
namespace disklib::vhdx::log {

// Entry header (64), DescriptorCount descriptors (32 each), zeroes up to a
// multiple of 4096, then one 4096-byte data sector per data descriptor.
//   0 "loge"  4 u32 Checksum  8 u32 EntryLength  12 u32 Tail  16 u64 SequenceNumber
//   24 u32 DescriptorCount  28 u32 reserved  32 LogGuid (16)  48 u64 FlushedFileOffset
//   56 u64 LastFileOffset
// Zero descriptor: "zero", u32 reserved, u64 ZeroLength, u64 FileOffset, u64 SequenceNumber.
// Data descriptor: "desc", u32 TrailingBytes, u64 LeadingBytes, u64 FileOffset, u64 SequenceNumber.
// Data sector: "data", u32 SequenceHigh, 4084 bytes of data, u32 SequenceLow.
struct log_layout {
  static constexpr std::uint32_t kSector = 4096;
  static constexpr std::uint32_t kHeaderSize = 64;
  static constexpr std::uint32_t kDescriptorSize = 32;
  static constexpr std::uint32_t kEntrySignature = 0x65676f6c;  // "loge"
  static constexpr std::uint32_t kZeroSignature = 0x6f72657a;   // "zero"
  static constexpr std::uint32_t kDescSignature = 0x63736564;   // "desc"
  static constexpr std::uint32_t kDataSignature = 0x61746164;   // "data"
  static constexpr std::size_t kChecksumAt = 4;
  static constexpr std::size_t kEntryLengthAt = 8;
  static constexpr std::size_t kTailAt = 12;
  static constexpr std::size_t kSequenceNumberAt = 16;
  static constexpr std::size_t kDescriptorCountAt = 24;
  static constexpr std::size_t kLogGuidAt = 32;
  static constexpr std::size_t kFlushedFileOffsetAt = 48;
  static constexpr std::size_t kLastFileOffsetAt = 56;
  // The largest file end a replay may leave: twice the format's largest
  // virtual size (64 TiB) holds the payload, sector bitmaps and structures
  // of the largest disk with room to spare.
  static constexpr std::uint64_t kMaxFileEnd = std::uint64_t{1} << 47;
};

// One descriptor of an entry.
class IVhdxLogEntryData {
 public:
  virtual void WriteDescriptor(io::io_dev_t& stream) const = 0;
  // Nothing for a zero descriptor.
  virtual void WriteDataSector(io::io_dev_t& stream) const = 0;
  virtual void AddSize(int& descriptorBytes, int& dataBytes) const = 0;
  // The buffer holds the file bytes [offset, offset + length).
  virtual void ApplyToBuffer(void* buffer, std::uint64_t offset, std::uint32_t length) const = 0;
  virtual void ApplyToFile(const base::partition_ptr_t& file) const = 0;
  virtual ~IVhdxLogEntryData() = default;

  virtual std::uint64_t GetFileOffset() const = 0;
  virtual std::uint64_t GetLength() const = 0;
};

using entry_data_ptr_t = std::shared_ptr<IVhdxLogEntryData>;

class CVhdxLogEntryDataRegion : public IVhdxLogEntryData {
 public:
  CVhdxLogEntryDataRegion(const std::uint8_t* descriptor, const std::uint8_t* dataSector);

  void WriteDescriptor(io::io_dev_t& stream) const override;
  void WriteDataSector(io::io_dev_t& stream) const override;
  void AddSize(int& descriptorBytes, int& dataBytes) const override;
  void ApplyToBuffer(void* buffer, std::uint64_t offset, std::uint32_t length) const override;
  void ApplyToFile(const base::partition_ptr_t& file) const override;
  std::uint64_t GetFileOffset() const override;
  std::uint64_t GetLength() const override { return log_layout::kSector; }

  // The 4 KiB sector the descriptor stands for.
  std::array<std::uint8_t, log_layout::kSector> RebuildSector() const;

 private:
  std::array<std::uint8_t, log_layout::kDescriptorSize> m_descriptor;
  std::array<std::uint8_t, log_layout::kSector> m_dataSector;
};

class CVhdxLogEntryZeroRegion : public IVhdxLogEntryData {
 public:
  explicit CVhdxLogEntryZeroRegion(const std::uint8_t* descriptor);

  void WriteDescriptor(io::io_dev_t& stream) const override;
  void WriteDataSector(io::io_dev_t&) const override {}
  void AddSize(int& descriptorBytes, int& dataBytes) const override;
  void ApplyToBuffer(void* buffer, std::uint64_t offset, std::uint32_t length) const override;
  void ApplyToFile(const base::partition_ptr_t& file) const override;
  std::uint64_t GetFileOffset() const override;
  std::uint64_t GetLength() const override;

  // The writer merges adjacent zero sectors into one descriptor.
  void Grow(std::uint64_t length);

 private:
  std::array<std::uint8_t, log_layout::kDescriptorSize> m_descriptor;
};

// An entry read back from the log; it does not change once read.
class CVhdxReloadedLogEntry {
 public:
  // Checks each field before the next and refuses an entry longer than the
  // ring, or whose descriptors cannot fit in it, before anything is
  // allocated for it. Throws on any fault.
  static std::shared_ptr<CVhdxReloadedLogEntry> Read(base::CRingBufferPartition& ring, std::uint64_t offset);
  // None on any fault.
  static std::shared_ptr<CVhdxReloadedLogEntry> TryRead(base::CRingBufferPartition& ring, std::uint64_t offset);

  std::uint32_t GetEntryLength() const;
  std::uint32_t GetTail() const;
  std::uint64_t GetSequenceNumber() const;
  std::uint32_t GetDescriptorCount() const;
  vhdx_guid_t GetLogGuid() const;
  std::uint64_t GetFlushedFileOffset() const;
  std::uint64_t GetLastFileOffset() const;
  const std::vector<entry_data_ptr_t>& GetDescriptors() const { return m_descriptors; }

 private:
  // The rest of Read for an entry whose header has been read and whose
  // signature is right.
  static std::shared_ptr<CVhdxReloadedLogEntry> ReadPastHeader(base::CRingBufferPartition& ring, std::uint64_t offset,
                                                               std::shared_ptr<CVhdxReloadedLogEntry> entry);

  std::array<std::uint8_t, log_layout::kHeaderSize> m_header{};
  std::vector<entry_data_ptr_t> m_descriptors;
};

using reloaded_entry_ptr_t = std::shared_ptr<CVhdxReloadedLogEntry>;

// The reader of entries, under the name the writer side shares.
struct CVhdxLogEntry {
  static reloaded_entry_ptr_t read(base::CRingBufferPartition& ring, std::uint64_t offset) {
    return CVhdxReloadedLogEntry::Read(ring, offset);
  }
};

// Entries of consecutive sequence numbers and one log GUID, in log order.
class CVhdxLogEntrySequence {
 public:
  // Stops at the first offset without a fitting entry, and before an entry
  // that would make the sequence longer than the ring: a valid sequence
  // never overlaps itself, and the bound keeps a hostile log's candidates
  // within the ring's size in memory.
  static std::shared_ptr<CVhdxLogEntrySequence> ReadAt(base::CRingBufferPartition& ring, std::uint64_t offset,
                                                       const vhdx_guid_t& logGuid);

  // What of this candidate a replay needs: the entries from the one at its
  // head's tail to its head. None when the log does not hold them so: a
  // tail that is no entry of the candidate must name an empty one-sector
  // entry right before it, of another log and numbered one below (a new
  // log's first entry carries no log GUID yet).
  std::shared_ptr<CVhdxLogEntrySequence> FromTail(base::CRingBufferPartition& ring, const vhdx_guid_t& logGuid) const;
  // Refuses, naming the entry, a zero descriptor of no length, a file end
  // beyond kMaxFileEnd, or a descriptor that writes past the file's end
  // after the replay (the larger of fileSize and the entries' file ends).
  void CheckReplayBounds(std::uint64_t fileSize) const;

  bool IsEmpty() const { return m_entries.empty(); }
  const std::vector<reloaded_entry_ptr_t>& GetEntries() const { return m_entries; }
  // Ring offsets of the entries.
  const std::vector<std::uint64_t>& GetOffsets() const { return m_offsets; }
  std::uint64_t GetLastSequenceNumber() const;
  std::uint64_t GetFlushedFileOffset() const;
  std::uint64_t GetLastFileOffset() const;
  // The sum of the entries' lengths.
  std::uint64_t GetTotalLength() const { return m_totalLength; }

  // Every descriptor in order; later ones overwrite earlier ones. No flush.
  void CommitIntoFile(const base::partition_ptr_t& file) const;
  // The buffer holds the file bytes [offset, offset + length).
  void ApplyToBuffer(void* buffer, std::uint64_t offset, std::uint32_t length) const;

 private:
  std::vector<reloaded_entry_ptr_t> m_entries;
  std::vector<std::uint64_t> m_offsets;
  std::uint64_t m_totalLength = 0;
};

using sequence_ptr_t = std::shared_ptr<CVhdxLogEntrySequence>;

// Of the candidates' valid sequences (FromTail), the one of the largest
// last sequence number, of equal ones the longer, of equal lengths the
// first found; none when the log holds none.
sequence_ptr_t FindActiveSequence(base::CRingBufferPartition& ring, const vhdx_guid_t& logGuid);
// Checks the header's log region against the file first, and the bounds
// of what the sequence writes after.
sequence_ptr_t LoadActiveSequence(const base::partition_ptr_t& file, const region::CVhdxHeader& header);

}  // namespace disklib::vhdx::log
