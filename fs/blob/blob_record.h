// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Records of a blob: one per operation of the blob back-end, packed one
// after another, little-endian, unaligned:
//   0   u32 record size   10 + name length + payload size
//   4   u32 kind          blob_record_kind_t
//   8   u16 name length   0 when the name equals the previous record's
//   10  name bytes        no terminator
//   ..  payload           by kind:
//         1 directory  u8 value
//         2 file       u8 overwrite flag (0 or 1)
//         3 data       u64 file offset, u32 data length, data
//         4 metadata   u32 length n, n bytes of a serialised util::file_info_t
// The first record of every blob carries its name; a blob starts with the
// empty name, so a record for the empty name (a path ending in "://") is
// always the first of its blob - after another name its length 0 would
// read as "same name as before".
namespace fslib::blobfs {

enum class blob_record_kind_t : std::uint32_t {
  create_dir = 1,
  create_file = 2,
  data = 3,
  metadata = 4,
};

struct blob_record_layout_t {
  static constexpr std::uint32_t kHeaderSize = 10;
  static constexpr std::uint32_t kMaxNameSize = 0xFFFF;
  // Data records hold at most this many bytes; larger writes are split.
  static constexpr std::uint32_t kMaxDataSize = 0x1E00000;
  // u64 offset + u32 length in front of the data.
  static constexpr std::uint32_t kDataPrefixSize = 12;
  // u32 length in front of the metadata bytes.
  static constexpr std::uint32_t kMetadataPrefixSize = 4;
  // A blob is written once its records exceed this many bytes.
  static constexpr std::uint64_t kBlobLimit = 0x1E00000;
};

// Writes the 10-byte record header (and the name, when not empty) into
// `out`, which must hold kHeaderSize + name.size() bytes. Names longer than
// kMaxNameSize throw "Blob record name is too long (%1 bytes, at most 65535): [%2]".
// The record size must fit 32 bits: "Blob record is too large (%1 bytes)".
std::uint32_t WriteBlobRecordHeader(char* out, blob_record_kind_t kind, std::string_view name,
                                    std::uint64_t payloadSize);

// One record parsed from a blob's uncompressed bytes. Views point into the
// bytes given to ParseBlobRecords; `name` is the effective name (the
// previous record's when the record carries none).
struct blob_record_view_t {
  std::uint64_t position = 0;  // of the record in the blob
  blob_record_kind_t kind = blob_record_kind_t::create_dir;
  bool carriesName = false;
  std::string_view name;
  std::string_view payload;
  // Kind 1 and 2: the flag byte.
  std::uint8_t flag = 0;
  // Kind 3: the file offset and data; kind 4: the metadata bytes.
  std::uint64_t fileOffset = 0;
  std::string_view data;
};

// Every record of a blob, checked field by field against the bytes that
// remain. A damaged blob throws exc::runtime_exc_t naming the record's
// position and the field ("Blob record at [%1]: ...").
std::vector<blob_record_view_t> ParseBlobRecords(std::string_view blob);

}  // namespace fslib::blobfs
