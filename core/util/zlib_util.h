// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace io {
class io_dev_t;
}

// One-call zlib conversions between byte buffers. Formats: zlib (header and
// Adler-32, window bits 15), raw deflate (-15) and gzip input (31). zlib's
// own counters are 32-bit, so no single buffer of 4 GiB or more passes
// (refused with Z_BUF_ERROR, -5). Stateless; every operation is static.
//
// Compressed input is untrusted: the growing decompressions take the
// largest output the caller accepts and fail beyond it, so a small input
// that expands without end cannot exhaust memory.
class CZlibUtil {
 public:
  using bytes_t = std::vector<char>;

  // n * 1.3 (in double precision, truncated) + 12.
  static std::uint64_t GetMaxCompressedSize(std::uint64_t n);

  // The vector grows to at least GetMaxCompressedSize(length) and is never
  // shrunk; the compressed bytes start at its front. Level 9 / level 5.
  static void CompressToVector(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                               std::uint64_t& outLength);
  static void CompressToVectorFast(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                                   std::uint64_t& outLength);
  // Raw deflate at zlib's default level, same sizing.
  static void DeflateToVector(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                              std::uint64_t& outLength);

  // Decompress into the vector's front, doubling the room (from twice the
  // input) while the output does not fit, up to `maxLength` bytes of output;
  // data that would decompress to more fails. The vector may stay larger
  // than outLength.
  static void UncompressToVector(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                                 std::uint64_t& outLength, std::uint64_t maxLength);
  static void InflateToVector(const void* data, std::uint64_t length, const std::shared_ptr<bytes_t>& vector,
                              std::uint64_t& outLength, std::uint64_t maxLength);

  // Raw deflate of the whole input; the output ends exactly as long as the
  // compressed data.
  static void DeflateBlock(const bytes_t& input, bytes_t* outBlock);
  // Raw inflate into an output the caller has sized to at least the
  // decompressed size; it is shortened to that size.
  static void InflateBlock(const bytes_t& input, bytes_t* outBlock);

  // Inflates gzip data and writes it to the device in passes of up to 1 MiB.
  // Every pass must be taken whole by the device (a short write fails).
  static void InflateToDevice(const void* data, std::uint64_t length, const std::shared_ptr<io::io_dev_t>& device);

  static constexpr std::uint64_t kDeviceChunk = 1048576;
};
