// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "compression/compression_alg.h"

namespace alglib::compress {

// The one mapping from a compression type byte to its codec: 2 run-length,
// 3 zlib high, 4 zlib low, 7 LZ4, in the order the compressor builds them.
// The block size goes to the codecs that take one.
struct codec_maker_t {
  std::uint8_t type;
  std::shared_ptr<ICompressionAlg> (*make)(std::uint64_t blockSize);
};

inline constexpr std::size_t kCodecCount = 4;
extern const std::array<codec_maker_t, kCodecCount> kCodecMakers;

// The entry of a type byte; null for a byte without a codec (255 among them).
const codec_maker_t* FindCodecMaker(std::uint8_t type);

}  // namespace alglib::compress
