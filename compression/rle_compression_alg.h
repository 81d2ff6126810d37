// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "compression/compression_alg.h"

namespace alglib::compress {

// Codec of type 2. Block: u32 length n (little-endian), then items: a run of
// 2 to 255 equal bytes b as b, b, L; any other byte as itself. Runs are
// maximal, so two equal payload bytes always start a run. The decoder also
// takes the lengths 0 and 1, which the encoder never writes.
class CRleCompressionAlg : public ICompressionAlg {
 public:
  static constexpr std::uint64_t kHeaderSize = 4;
  static constexpr std::uint64_t kMaxRun = 255;
  // A three-byte item yields at most 255 bytes.
  static constexpr std::uint64_t kMaxExpansion = 85;

  CRleCompressionAlg();

  // False when the block of `size` bytes at `data` is certain to encode to no fewer bytes than
  // it has, the length field included: a scan of equal neighbours, several times cheaper than
  // the encoding, bounds what the runs could save.
  static bool MayShrink(const void* data, std::uint64_t size);

  // The ways to count the bound MayShrink compares: the portable one, and wider ones the
  // processor may offer. Each gives the same number.
  enum class scan_t { portable, avx2, avx512 };
  static bool IsScanSupported(scan_t scan);
  // The bound by the scan given, which must be supported.
  static std::int64_t RunSavingBound(const void* data, std::uint64_t size, scan_t scan);

  std::string GetName() const override { return "RLE compressor."; }
  void Compress(const buf_ptr_t& input, const buf_ptr_t& output) const override;
  void Decompress(const buf_ptr_t& input, const buf_ptr_t& output) const override;
  content_ref_t CompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const override;
  content_ref_t DecompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const override;
  std::uint64_t CompressRaw(const void* source, std::uint64_t size, io::byte_span_t destination) const override;
  std::uint64_t DecompressRaw(io::const_byte_span_t source, io::byte_span_t destination) const override;
  // The length field, when the payload can produce that many bytes.
  std::uint64_t GetDecompressedBufSize(const void* block, std::uint64_t size) const override;
  // floor(3 × size / 2) + 9.
  std::uint64_t GetMaxCompressedSize(std::uint64_t size) const override;

 private:
  bool m_perf;
};

}  // namespace alglib::compress
