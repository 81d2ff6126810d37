// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hosted/host_file_io.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "io/filesys/filesys_object.h"

namespace disklib::hosted {
namespace {
// Splits 64-bit transfers into calls of at most 1 GiB, so that each length fits the signed 32-bit
// count of ReadAt and WriteAt. Both functions advance by what a call reports, and part ways when
// it reports 0 or less: reading returns the count so far, writing throws.
constexpr std::uint64_t kPiece = 1u << 30;
}

std::uint64_t ReadFully(filesys::filesys_object_i& file, std::uint64_t offset, void* buffer, std::uint64_t size) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    // 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB.
    const auto piece = static_cast<std::int32_t>(std::min(kPiece, size - done));
    const std::int32_t got = file.ReadAt(offset + done, at + done, piece);
    // A negative result ends the loop too, so callers must compare the count with size.
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

void WriteFully(filesys::filesys_object_i& file, std::uint64_t offset, const void* buffer, std::uint64_t size) {
  const auto* at = static_cast<const std::uint8_t*>(buffer);
  std::uint64_t done = 0;
  while (done < size) {
    const auto piece = static_cast<std::int32_t>(std::min(kPiece, size - done));
    const std::int32_t put = file.WriteAt(offset + done, at + done, piece);
    if (put <= 0)
      throw exc::runtime_exc_t("Wrote %1 of %2 bytes at offset %3.", util::to_str(done), util::to_str(size),
                               util::to_str(offset));
    done += static_cast<std::uint64_t>(put);
  }
}

}  // namespace disklib::hosted
