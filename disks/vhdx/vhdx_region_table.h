// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_guid.h"

namespace disklib::vhdx::region {

// One copy of the region table, as it lies in the file (little-endian):
//   0  u32 Signature "regi"    4  u32 Checksum    8  u32 EntryCount    12 u32 Reserved
//   16 + 32 i: entry i = Guid (16), FileOffset u64, Length u32, u32 flags (bit 0 Required)
// Bytes past the last entry stay as read and are written back unchanged.
struct region_table_layout {
  static constexpr std::uint32_t kSize = 65536;
  static constexpr std::uint64_t kFirstCopyOffset = 196608;
  static constexpr std::uint64_t kSecondCopyOffset = 262144;
  static constexpr std::uint32_t kSignature = 0x69676572;  // "regi"
  static constexpr std::size_t kSignatureAt = 0;
  static constexpr std::size_t kChecksumAt = 4;
  static constexpr std::size_t kEntryCountAt = 8;
  static constexpr std::size_t kEntriesAt = 16;
  static constexpr std::size_t kEntrySize = 32;
  static constexpr std::uint32_t kMaxEntries = 2047;
  // Within one entry.
  static constexpr std::size_t kGuidAt = 0;
  static constexpr std::size_t kFileOffsetAt = 16;
  static constexpr std::size_t kLengthAt = 24;
  static constexpr std::size_t kFlagsAt = 28;
};
static_assert(region_table_layout::kEntriesAt + region_table_layout::kMaxEntries * region_table_layout::kEntrySize <=
              region_table_layout::kSize);

using region_image_t = std::array<std::uint8_t, region_table_layout::kSize>;

// A handle on one entry of a table's image. Once the table is gone the
// handle is detached: it reads as all zero and ignores what is set.
class CVhdxRegionTableEntry {
 public:
  CVhdxRegionTableEntry(std::weak_ptr<region_image_t> image, std::size_t recordOffset);

  vhdx_guid_t GetGuid() const;
  void SetGuid(const vhdx_guid_t& guid);
  std::uint64_t GetFileOffset() const;
  void SetFileOffset(std::uint64_t offset);
  std::uint32_t GetLength() const;
  void SetLength(std::uint32_t length);
  bool GetRequired() const;
  void SetRequired(bool required);
  bool IsDetached() const { return m_image.expired(); }

 private:
  std::weak_ptr<region_image_t> m_image;
  std::size_t m_recordOffset;
};

using region_entry_ptr_t = std::shared_ptr<CVhdxRegionTableEntry>;

// The region table of an image with its two copies at 192 KiB and 256 KiB.
// No lock; one thread at a time.
class CVhdxRegionTable {
 public:
  // A copy that the reader may pass over for the other one.
  class CVhdxInvalidRegionTableExc : public exc::exc_base_t {
   public:
    explicit CVhdxInvalidRegionTableExc(const std::string& reason);
    std::shared_ptr<exc::exc_base_t> clone() const override;
    [[noreturn]] void rethrow() const override;
  };

  // An empty, valid table over the image file.
  explicit CVhdxRegionTable(base::partition_ptr_t file);
  virtual ~CVhdxRegionTable() = default;

  // The first good copy; a copy with a bad checksum is passed over with a
  // warning, any other fault ends the read at once.
  void read();
  // Both copies, each with a fresh checksum and flushed.
  void write();
  // Both copies, each with a fresh checksum, left for the partition's next
  // flush: through the log that one commit takes both, with the rest of it.
  void WriteUnflushed();
  // The first entry of that GUID (text as vhdx_guid_t parses it), or none.
  region_entry_ptr_t FindEntry(const std::string& guid) const;
  // A zeroed entry after the last; the caller fills it.
  region_entry_ptr_t AddEntry();

  const std::vector<region_entry_ptr_t>& GetEntries() const { return m_entries; }
  std::uint32_t GetEntryCount() const;
  const region_image_t& GetImage() const { return *m_image; }

 private:
  void ReadCopy(const std::shared_ptr<base::CVhdxBufferPartition>& copy);

  // Entry handles hold it weakly, so they detach when the table goes.
  std::shared_ptr<region_image_t> m_image;
  std::vector<region_entry_ptr_t> m_entries;
  std::vector<std::shared_ptr<base::CVhdxBufferPartition>> m_copies;
};

using region_table_ptr_t = std::shared_ptr<CVhdxRegionTable>;

// A region of the file named by a table entry, reached through a window
// fixed at the entry's FileOffset and Length of its creation.
class CVhdxRegion : public base::IVhdxRelocatablePartition {
 public:
  CVhdxRegion(base::partition_ptr_t file, region_entry_ptr_t entry, region_table_ptr_t table);

  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override;
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override;
  // Writes the region table, then flushes the window.
  void Flush() override;
  std::uint64_t GetSize() override;
  // Moves the bytes; the entry's new FileOffset reaches the file with the table's next write.
  void Relocate(std::uint64_t newOffset) override;
  bool IsOverlapped(std::uint64_t offset, std::uint64_t length) override;
  // Zeroes in the file what the region gains or loses; the entry's new
  // Length reaches the file with the table's next write.
  void Resize(std::uint64_t newLength);
  // The length before a resize whose writes were dropped unflushed.
  void RestoreLength(std::uint64_t length);
  // The table, without the flush that Flush adds.
  void WriteTable() { m_table->WriteUnflushed(); }
  std::uint64_t GetFileOffset() const { return m_window->GetBase(); }

 private:
  std::shared_ptr<base::CVhdxBufferPartition> m_window;
  region_table_ptr_t m_table;
  region_entry_ptr_t m_entry;
};

}  // namespace disklib::vhdx::region
