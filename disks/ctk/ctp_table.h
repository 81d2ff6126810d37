// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/guid.h"
#include "disks/ctk/range_sets.h"

namespace cnt {
class CBlocksBitMask;
}
namespace filesys {
class host_file_object_t;
}
namespace io {
class CCoutMultiplexor;
}

namespace disklib::ctk {
class hvdisk_tracker_builder_t;
namespace spec {
struct SCtpFileParams;
}
}  // namespace disklib::ctk

namespace disklib::ctk::detail {

// A CTP file: written by a file change-tracking driver for one tracked file,
// one 16-bit change index per block of it. Only read here. Layout
// (little-endian):
//   0   8  signature "CtpFile "
//   8   8  (not read)
//   16  8  version, 1
//   24  8  block size in bytes
//   32  8  tracked size in bytes
//   40  16 tracked-file key
//   56  8  sequence: the greater of one key is the newer
//   64  448 (not read)
//   512 2 per block: change index of block n at 512 + 2n
struct ctp_layout {
  static constexpr std::uint64_t kHeaderSize = 512;
  static constexpr std::uint64_t kSignature = 0x20656C6946707443ull;  // "CtpFile "
  static constexpr std::uint64_t kVersion = 1;
  static constexpr std::size_t kSignatureOffset = 0;
  static constexpr std::size_t kVersionOffset = 16;
  static constexpr std::size_t kBlockSizeOffset = 24;
  static constexpr std::size_t kTrackedSizeOffset = 32;
  static constexpr std::size_t kKeyOffset = 40;
  static constexpr std::size_t kKeySize = 16;
  static constexpr std::size_t kSequenceOffset = 56;
  // Indices read per call.
  static constexpr std::uint64_t kIndexChunk = 0x8000;
  // A matrix of at most 2^32 blocks (512 MiB of bits): the header's sizes
  // are the driver's word, not the file's, and must not size memory alone.
  static constexpr std::uint64_t kMaxMatrixBlocks = std::uint64_t{1} << 32;
  // What a header may claim beyond the indices its file holds (16 MiB of
  // bits): a header-only file of a tracked file with no changes yet is
  // honest, but 512 bytes must not size half a gigabyte.
  static constexpr std::uint64_t kMaxUnbackedBlocks = std::uint64_t{1} << 27;
};

// The header as read.
struct ctp_info_t {
  std::array<std::uint8_t, ctp_layout::kHeaderSize> raw{};
  std::uint64_t signature = 0;
  std::uint64_t version = 0;
  std::uint64_t blockSize = 0;
  std::uint64_t trackedSize = 0;
  std::array<std::uint8_t, ctp_layout::kKeySize> key{};
  std::uint64_t sequence = 0;
};

// An open CTP file, read-only.
class CCtpFileRw {
 public:
  // Opens and checks the header; failures add "Failed to open CTP file '%1'. Read-only mode: '%2'.".
  static std::shared_ptr<CCtpFileRw> Open(const std::string& path);

  // Up to count indices from the first block on; the number read.
  std::uint64_t ReadIndices(std::uint64_t firstBlock, std::uint16_t* buffer, std::uint64_t count);

  const std::shared_ptr<ctp_info_t>& GetInfo() const { return m_info; }
  const std::string& GetPath() const { return m_path; }
  std::uint64_t GetFileSize() const { return m_fileSize; }
  // (file length - 512) / 2.
  std::uint64_t GetEntriesCount() const { return (m_fileSize - ctp_layout::kHeaderSize) / 2; }

 private:
  CCtpFileRw(std::string path, std::shared_ptr<filesys::host_file_object_t> file);

  std::string m_path;
  std::shared_ptr<filesys::host_file_object_t> m_file;
  std::shared_ptr<ctp_info_t> m_info;
  std::uint64_t m_fileSize = 0;
};

// One member of a disk's CTP line.
struct ctp_file_desc_t {
  std::string path;
  util::guid_t generation;
  // Blocks whose index is at or above it count as changed.
  std::uint16_t initialIndex = 0;
};

ctp_file_desc_t MakeCtpFileDesc(const disklib::ctk::spec::SCtpFileParams& params);

// A CTP line folded into one bit per CTP block of the tracked file: the
// union of its files' changes.
class CCtpChangesTable {
 public:
  CCtpChangesTable(std::shared_ptr<cnt::CBlocksBitMask> matrix, std::string path);

  // Marks on the target every changed part of the file area [fileOffset,
  // fileOffset + length), which the disk holds at diskOffset. Blocks past the
  // table's end count as changed. False, with the error logged, on failure.
  bool UpdateMatrix(std::uint64_t diskOffset, std::uint64_t fileOffset, std::uint64_t length,
                    const std::shared_ptr<hvdisk_tracker_builder_t>& target);

  const std::shared_ptr<cnt::CBlocksBitMask>& GetMatrix() const { return m_matrix; }
  // The line's first file, for messages.
  const std::string& GetPath() const { return m_path; }

 private:
  std::shared_ptr<cnt::CBlocksBitMask> m_matrix;
  std::string m_path;
};

// Throws on failure.
std::shared_ptr<CCtpChangesTable> LoadCtpLine(const std::vector<ctp_file_desc_t>& files);
// Empty, with the error logged, on failure.
std::shared_ptr<CCtpChangesTable> LoadCtpChangesTable(const std::vector<ctp_file_desc_t>& files);
// As LoadCtpChangesTable, and the failure also goes to the console as one "--ct:" notification.
std::shared_ptr<CCtpChangesTable> LoadCtpChangesTableOrNotify(const std::vector<ctp_file_desc_t>& files,
                                                              const std::shared_ptr<io::CCoutMultiplexor>& multiplexor);
// The greatest tracked size among the newest files of each key; 0 for none.
std::uint64_t GetLatestTrackedSize(const std::vector<ctp_file_desc_t>& files);
// Changed bytes of the tracked file, whole blocks; empty without a table.
rctapi::range_set_t CtpTableToRanges(const std::shared_ptr<CCtpChangesTable>& table);

}  // namespace disklib::ctk::detail
