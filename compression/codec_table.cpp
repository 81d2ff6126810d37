// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/codec_table.h"

#include "compression/lz4_compression_alg.h"
#include "compression/rle_compression_alg.h"
#include "compression/zlib_compression_alg.h"
#include "io/block/compression_spec.h"

namespace alglib::compress {

// Ties each compression type byte to a function that makes its codec, and finds entries by that
// byte. The order of entries matters beyond the lookup: CCompressorImpl makes its codecs by
// walking this table and later uses an entry's position as the index into its own array.
const std::array<codec_maker_t, kCodecCount> kCodecMakers = {{
    {io::block::kCompressionRle,
     [](std::uint64_t) -> std::shared_ptr<ICompressionAlg> { return std::make_shared<CRleCompressionAlg>(); }},
    {io::block::kCompressionZlibHigh,
     [](std::uint64_t blockSize) -> std::shared_ptr<ICompressionAlg> {
       return std::make_shared<CZlibCompressionAlg>(blockSize, true);
     }},
    {io::block::kCompressionZlibLow,
     [](std::uint64_t blockSize) -> std::shared_ptr<ICompressionAlg> {
       return std::make_shared<CZlibCompressionAlg>(blockSize, false);
     }},
    {io::block::kCompressionLz4,
     [](std::uint64_t blockSize) -> std::shared_ptr<ICompressionAlg> {
       return std::make_shared<CLz4CompressionAlg>(blockSize);
     }},
}};

// Returns a pointer into the table itself, not a copy, so that a caller can subtract the table's
// start from it; the LZ4 entry gives index 3.
const codec_maker_t* FindCodecMaker(std::uint8_t type) {
  for (const codec_maker_t& maker : kCodecMakers)
    if (maker.type == type) return &maker;
  return nullptr;
}

}  // namespace alglib::compress
