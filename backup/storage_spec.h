#pragma once

#include <cstdint>
#include <string>

// Header-only on purpose: the storage library opens legacy storages from this record, and the
// write path (built above the storage library) extends it, so backup/ has no library of its own
// for the storage library to depend on.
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
