// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "disks/ctk/range_sets.h"

namespace filesys {
class filesys_object_t;
}

namespace disklib::ct {

// A change matrix: changed byte ranges, merged.
using matrix_t = rctapi::range_set_t;

// A change-tracking file of a volume: a change identifier per block.
class file {
 public:
  virtual ~file() = default;
  virtual std::uint64_t get_size() const { return 0; }
  virtual std::uint64_t get_block_size() const { return 0; }
  virtual std::uint32_t get_last_changeid() const { return 0; }
  virtual std::uint32_t get_min_changeid() const { return 0; }
  virtual std::uint32_t get_max_changeid() const { return 0; }
  virtual std::array<std::uint8_t, 16> get_generation_id() const { return {}; }
  virtual matrix_t get_matrix(std::uint32_t fromChangeId, std::uint32_t toChangeId);

  // By the text after the last "."; only "vct" is known.
  static std::shared_ptr<file> open(const std::string& path);
};

// A VCT file. Layout (little-endian):
//   0    8  signature "KolvaVCT"
//   12   4  CRC-32 of the 4096 header bytes with this field holding 10
//   16   8  ct_state, negative in a usable file
//   24   16 generation identifier
//   40   4  last change identifier
//   48   8  block size in bytes
//   64   8  tracked size in bytes
//   4096 2 per block: change identifier of block j, ceil(size / block size) of them
struct vct_layout {
  static constexpr std::size_t kHeaderSize = 4096;
  static constexpr std::size_t kChecksumOffset = 12;
  static constexpr std::size_t kStateOffset = 16;
  static constexpr std::size_t kGenerationOffset = 24;
  static constexpr std::size_t kLastChangeIdOffset = 40;
  static constexpr std::size_t kBlockSizeOffset = 48;
  static constexpr std::size_t kSizeOffset = 64;
  static constexpr std::uint32_t kChecksumFieldValue = 10;
  static constexpr std::uint32_t kMaxChangeId = 65535;
  // Entries read per call.
  static constexpr std::uint64_t kEntriesChunk = 131072;
};

class vctfile : public file {
 public:
  // "vctfile::vctfile(): Incorrect parameter <rawfile: {null}>" for none;
  // the header is read and checked at once.
  explicit vctfile(std::shared_ptr<filesys::filesys_object_t> rawfile);

  std::uint64_t get_size() const override { return m_size; }
  std::uint64_t get_block_size() const override { return m_blockSize; }
  std::uint32_t get_last_changeid() const override { return m_lastChangeId; }
  std::uint32_t get_max_changeid() const override { return vct_layout::kMaxChangeId; }
  std::array<std::uint8_t, 16> get_generation_id() const override { return m_generation; }
  // Blocks whose identifier lies in [lo, hi] of the two; lo 0 means everything.
  matrix_t get_matrix(std::uint32_t fromChangeId, std::uint32_t toChangeId) override;

 private:
  void initialize();

  std::shared_ptr<filesys::filesys_object_t> m_rawfile;
  std::array<std::uint8_t, vct_layout::kHeaderSize> m_header{};
  std::uint64_t m_size = 0;
  std::uint64_t m_blockSize = 0;
  std::uint32_t m_lastChangeId = 0;
  std::array<std::uint8_t, 16> m_generation{};
};

namespace manager {
// The {ctm-v1} text "{ctm-v1}:offset:length:...".
matrix_t string_to_matrix(const std::string& text);
// An auto-recovery file holding such a text.
matrix_t load_matrix_from_file(const std::string& path);
// The largest auto-recovery file read.
inline constexpr std::uint64_t kMaxAutoRecoveryFileSize = 256ull << 20;
}  // namespace manager

}  // namespace disklib::ct

namespace disklib::ctk {

// The header of a CTP file as the CTP tracker reads it (missing bytes zero).
struct ctp_source_header_t {
  std::array<std::uint8_t, 512> raw{};
  std::uint64_t signature = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t version = 0;
  std::uint64_t blockSize = 0;
  std::uint64_t trackedSize = 0;
  std::array<std::uint8_t, 16> key{};
  std::uint64_t sequence = 0;
};

struct ctp_source_t {
  ctp_source_header_t header;
  // Positioned at the block data.
  std::shared_ptr<std::istream> stream;
};

// Opens a CTP file for a forward read of its indices; a header that cannot
// be used (signature, version, block size 0) is refused, naming the file.
ctp_source_t OpenCtpSourceFile(const std::string& path);

}  // namespace disklib::ctk
