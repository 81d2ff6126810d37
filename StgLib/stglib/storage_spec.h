// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// The backup write path's storage record lives here, below that path, because the storage
// library opens legacy storages from it and no folder includes one above it.
namespace backup {

// The storage that a backup specification writes to or reads from: where it lies, whether it
// is opened read-only and how the blocks written into it are compressed. A value.
struct SStorageSpec {
  // A compression level that leaves the choice to the storage's defaults.
  static constexpr std::int32_t kDefaultCompressionLevel = -1;

  std::string path;
  bool readOnly = false;
  // Blocks are stored uncompressed; wins over the other two settings.
  bool noCompression = false;
  // A block keeps the compression it comes with.
  bool keepCompression = false;
  // -1 the default, 0 none, 1 to 4 run-length, 5 LZ4, 6 to 8 zlib low, 9 and above zlib high.
  std::int32_t compressionLevel = kDefaultCompressionLevel;
};

}  // namespace backup
