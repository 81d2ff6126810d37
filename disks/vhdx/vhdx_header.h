// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_guid.h"

namespace disklib::vhdx::region {

// The file identifier at offset 0: "vhdxfile" (8), then the creator as
// UTF-16LE in 512 bytes, zero-padded; the rest of its 64 KiB is zero.
class CVhdxIdentifier {
 public:
  static constexpr std::uint32_t kSize = 520;
  static constexpr std::uint32_t kAreaSize = 65536;
  static constexpr std::uint32_t kCreatorUnits = 256;

  static std::shared_ptr<CVhdxIdentifier> Load(const base::partition_ptr_t& file);
  static std::shared_ptr<CVhdxIdentifier> Format(const base::partition_ptr_t& file);

  void read();
  void write();
  std::u16string GetCreator() const;
  const std::array<std::uint8_t, kSize>& GetImage() const { return m_image; }

 private:
  explicit CVhdxIdentifier(base::partition_ptr_t file);

  base::partition_ptr_t m_file;
  std::array<std::uint8_t, kSize> m_image{};
};

// One header copy (little-endian), at 64 KiB and at 128 KiB:
//   0 "head"  4 u32 Checksum  8 u64 SequenceNumber  16 FileWriteGuid  32 DataWriteGuid
//   48 LogGuid  64 u16 LogVersion  66 u16 Version  68 u32 LogLength  72 u64 LogOffset
//   80 reserved up to 4096
struct header_layout {
  static constexpr std::uint32_t kSize = 4096;
  static constexpr std::uint32_t kAreaSize = 65536;
  static constexpr std::uint64_t kFirstCopyOffset = 65536;
  static constexpr std::uint64_t kSecondCopyOffset = 131072;
  static constexpr std::uint32_t kSignature = 0x64616568;  // "head"
  static constexpr std::size_t kSignatureAt = 0;
  static constexpr std::size_t kChecksumAt = 4;
  static constexpr std::size_t kSequenceNumberAt = 8;
  static constexpr std::size_t kFileWriteGuidAt = 16;
  static constexpr std::size_t kDataWriteGuidAt = 32;
  static constexpr std::size_t kLogGuidAt = 48;
  static constexpr std::size_t kLogVersionAt = 64;
  static constexpr std::size_t kVersionAt = 66;
  static constexpr std::size_t kLogLengthAt = 68;
  static constexpr std::size_t kLogOffsetAt = 72;
  static constexpr std::uint32_t kNewLogLength = 1048576;
};

class CVhdxHeader;
using header_ptr_t = std::shared_ptr<CVhdxHeader>;

// The current header. Each Store writes the other copy first, then its own,
// each with the sequence number raised by one.
class CVhdxHeader {
 public:
  using copy_ring_t = std::deque<std::shared_ptr<base::CVhdxBufferPartition>>;

  // A copy with a bad checksum or signature; the load passes over it.
  class CVhdxInvalidHeaderExc : public exc::runtime_exc_t {
   public:
    explicit CVhdxInvalidHeaderExc(const std::string& reason);
    std::shared_ptr<exc::exc_base_t> clone() const override;
    [[noreturn]] void rethrow() const override;
  };

  // The valid copy of the larger sequence number (the 128 KiB copy on a
  // tie); a writable load stores it at once.
  static header_ptr_t Load(const base::partition_ptr_t& file, bool readOnly);
  static header_ptr_t Format(const base::partition_ptr_t& file, std::uint64_t logOffset);
  static copy_ring_t CreateCopyWindows(const base::partition_ptr_t& file);
  static header_ptr_t ReadCopy(const std::shared_ptr<base::CVhdxBufferPartition>& window, const copy_ring_t& ring);

  void Validate() const;
  void Store();
  // The log region must be a non-zero multiple of 1 MiB at or past 1 MiB
  // and lie within the file, or the log cannot be read or replayed.
  void CheckLogRegion(std::uint64_t fileSize) const;

  std::uint64_t GetSequenceNumber() const;
  vhdx_guid_t GetFileWriteGuid() const;
  void SetFileWriteGuid(const vhdx_guid_t& guid);
  vhdx_guid_t GetDataWriteGuid() const;
  void SetDataWriteGuid(const vhdx_guid_t& guid);
  vhdx_guid_t GetLogGuid() const;
  void SetLogGuid(const vhdx_guid_t& guid);
  std::uint16_t GetLogVersion() const;
  std::uint16_t GetVersion() const;
  std::uint32_t GetLogLength() const;
  std::uint64_t GetLogOffset() const;
  void SetLogOffset(std::uint64_t offset);
  const std::array<std::uint8_t, header_layout::kSize>& GetImage() const { return m_image; }

  bool dataWriteGuidRenewed = false;
  bool fileWriteGuidRenewed = false;

 private:
  CVhdxHeader() = default;

  std::array<std::uint8_t, header_layout::kSize> m_image{};
  // Front: the copy the next Store writes first.
  copy_ring_t m_ring;
};

}  // namespace disklib::vhdx::region
