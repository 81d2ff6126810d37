// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/io/binary_stream.h"

namespace stglib::shared {

// The statistics of an opened storage. Binary form: 24 bytes, the four fields in this order,
// little-endian, no header.
struct SStgStat {
  // Storage size plus the external block store's.
  std::uint64_t totalSize = 0;
  // Internal plus external data size.
  std::uint64_t dataSize = 0;
  // 0 to 100.
  std::int32_t dedupPercent = 0;
  // 0 to 100.
  std::int32_t compressionPercent = 0;
};

void WriteStgStat(const SStgStat& stat, io::binary_stream_tt& stream);
// Zeroes the record first; after a failure it holds the fields read before it.
void ReadStgStat(io::binary_stream_tt& stream, SStgStat& stat);
SStgStat ReadStgStat(io::binary_stream_tt& stream);

}  // namespace stglib::shared
