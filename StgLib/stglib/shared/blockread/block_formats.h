// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

// Stored blocks of the legacy storage format. Every stored block starts with
// a u32 summary size S, the number of bytes that follow it, so it occupies
// 4 + S bytes. All integers are little-endian; a compression type kept in an
// i32 field is the type byte sign-extended (none is -1) and is read back as
// the field's low byte.
//
// KSF block at X:
//   S = 0                       a block of 1 MiB zero bytes, nothing follows
//   S >= 12, KSF signature      X+4 12-byte KSF header, X+16 S - 12 data bytes
//   otherwise                   X+4 S bytes of one zlib (type 3) block
// KSF header: 8-byte signature 4B 53 46 00 00 46 53 4B, i32 compression type.
//
// RBK block at X:
//   S >= 37, RBK signature      X+4 37-byte RBK header, X+41 L digest bytes,
//                               X+41+L N data bytes; S = 37 + L + N
//   otherwise                   X+4 S bytes of a zlib (type 3) compressed
//                               legacy RBK record
// RBK header: 8-byte signature 52 42 4B 00 00 4B 42 52, i32 compression type,
// u64 block offset in the file, u8 digest length L, u32 data length N, u32
// block length, 8 reserved bytes (written zero, never read).
// Legacy RBK record: u32 block index, u8 L, L digest bytes, u32 payload
// length N, N payload bytes (zlib, type 3); bytes after the payload are
// ignored.
namespace stglib::kolvafs {

// A backed-up file of a legacy storage is cut into blocks of this size.
inline constexpr std::uint64_t kLegacyBlockSize = 0x100000;
inline constexpr std::uint64_t kSummarySizeLength = 4;
// The largest summary size a stored block may declare.
inline constexpr std::uint64_t kMaxStoredBlockSize = 0x63FFFFF;
// The largest inflated legacy RBK record: its header fields, a 255-byte
// digest and the zlib form of a whole block.
std::uint64_t legacy_rbk_record_limit();

// "Invalid block size: [%1]." above kMaxStoredBlockSize.
void check_block_size(std::uint64_t summarySize);
// check_block_size, then the block's S bytes must lie within the storage of
// `storageSize` bytes after its summary size field at `offset`.
void check_stored_block_extent(std::uint64_t offset, std::uint64_t summarySize, std::uint64_t storageSize);

struct ksf_block_header_t {
  static constexpr std::uint64_t kSignature = 0x4B5346000046534BULL;
  static constexpr std::uint64_t kSize = 12;

  std::uint64_t signature = kSignature;
  std::int32_t compression = -1;

  ksf_block_header_t() = default;
  explicit ksf_block_header_t(std::uint8_t type) : compression(static_cast<std::int8_t>(type)) {}

  bool has_signature() const { return signature == kSignature; }
  std::uint8_t get_compression() const { return static_cast<std::uint8_t>(compression & 0xFF); }
  // Exactly 12 bytes.
  std::vector<std::uint8_t> serialize() const;
  // At least 12 bytes; further bytes are ignored.
  static ksf_block_header_t unserialize(const void* bytes, std::uint64_t size);
};

struct rbk_block_header_t {
  static constexpr std::uint64_t kSignature = 0x52424B00004B4252ULL;
  static constexpr std::uint64_t kSize = 37;

  std::uint64_t signature = kSignature;
  std::int32_t compression = -1;
  std::uint64_t block_offset = 0;
  std::uint8_t digest_length = 0;
  std::uint64_t data_length = 0;
  std::uint64_t block_length = 0;

  bool has_signature() const { return signature == kSignature; }
  std::uint8_t get_compression() const { return static_cast<std::uint8_t>(compression & 0xFF); }
  // 37 + L + N, the summary size a v2 block must declare.
  std::uint64_t get_summary_size() const { return kSize + digest_length + data_length; }
  // The vector becomes exactly 37 bytes; data and block length go as u32 and
  // the reserved bytes stay zero.
  void serialize(std::vector<std::uint8_t>& bytes) const;
  // At least 37 bytes.
  static rbk_block_header_t unserialize(const void* bytes, std::uint64_t size);
};

// Where the parts of an inflated legacy RBK record lie.
struct legacy_rbk_record_t {
  std::uint32_t block_index = 0;
  std::vector<char> digest;
  std::uint64_t payload_offset = 0;
  std::uint64_t payload_length = 0;

  // The record must hold 9 + L + N bytes.
  static legacy_rbk_record_t parse(const void* plain, std::uint64_t size);
};

}  // namespace stglib::kolvafs
