// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/array.h"

// A blob file: the 12-byte LZ4 block header (alglib::compress::SLz4BlockHeader:
// tag 0xF800000F, CRC-32C of the uncompressed bytes, uncompressed length),
// then one raw LZ4 block of the concatenated records (fs/blob/blob_record.h).
// The compressed length is not stored: it is the file size minus 12.
namespace fslib::blobfs {

struct blob_file_layout_t {
  static constexpr std::uint64_t kHeaderSize = 12;
  // Largest uncompressed blob a reader accepts: the writer closes a blob
  // once it passes 30 MiB, so a blob holds at most that plus one record of
  // at most 30 MiB of data (plus a name and the occasional metadata
  // record); anything claiming more is damaged.
  static constexpr std::uint64_t kMaxBlobBytes = 0x8000000;
};

// Writes `bytes` as a blob file at `path`. An existing file is replaced
// whole: a stale tail of a longer earlier file would otherwise be read as
// part of the LZ4 block. `scratch` is the compression buffer, kept by the
// caller so that a writer of many blobs allocates it once.
// "Lz4 compression has failed, error code '%1', data size '%2'."; file
// errors pass through unchanged.
void WriteBlobFile(const char* bytes, std::uint64_t size, const std::string& path, std::vector<char>& scratch);
void WriteBlobFile(const cnt::array_t<char>& bytes, const std::string& path);

// The uncompressed bytes of the blob file at `path`, checked against the
// header's tag, length and (when its bit 27 is set) CRC.
cnt::array_t<char> ReadBlobFile(const std::string& path);
// The same over the file's bytes already in memory; `name` names it in errors.
cnt::array_t<char> DecodeBlobFile(const char* file, std::uint64_t size, const std::string& name);

}  // namespace fslib::blobfs
