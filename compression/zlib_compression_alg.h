// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "compression/compression_alg.h"

namespace alglib::compress {

// Codec of types 3 (level -1, high) and 4 (level 1, low). A block is exactly
// one zlib stream as compress2 writes it; it records no uncompressed length,
// and either flavour reads blocks of both types.
//
// The block size is only the least room a content decompression starts
// with: a valid block may decompress beyond it. A damaged stream may claim
// to expand without end, so the room grows at most to what deflate can
// expand the input to; data that would go beyond that fails.
class CZlibCompressionAlg : public ICompressionAlg {
 public:
  // Deflate's largest expansion: a 258-byte match per two bits at best.
  static constexpr std::uint64_t kMaxExpansion = 1032;

  CZlibCompressionAlg(std::uint64_t blockSize, bool high);

  std::string GetName() const override { return "Zlib compressor."; }
  void Compress(const buf_ptr_t& input, const buf_ptr_t& output) const override;
  void Decompress(const buf_ptr_t& input, const buf_ptr_t& output) const override;
  content_ref_t CompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const override;
  content_ref_t DecompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const override;
  std::uint64_t CompressRaw(const void* source, std::uint64_t size, io::byte_span_t destination) const override;
  std::uint64_t DecompressRaw(io::const_byte_span_t source, io::byte_span_t destination) const override;
  // Always fails: a zlib block does not record its uncompressed size.
  std::uint64_t GetDecompressedBufSize(const void* block, std::uint64_t size) const override;
  // 1.3 × size + 12 in double precision, truncated.
  std::uint64_t GetMaxCompressedSize(std::uint64_t size) const override;

  std::uint8_t GetType() const;
  // The most bytes a decompression of `size` input bytes may produce:
  // deflate's greatest expansion of them, whatever the block size.
  std::uint64_t GetDecompressionLimit(std::uint64_t size) const;

 private:
  std::uint64_t m_blockSize;
  bool m_high;
  bool m_perf;
};

}  // namespace alglib::compress
