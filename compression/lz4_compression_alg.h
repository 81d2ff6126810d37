// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "compression/compression_alg.h"

namespace alglib::compress {

// Header of an LZ4 block, little-endian, followed by one raw LZ4 block
// (no frame, no checksum of its own):
//   0  u32 tag     0xF800000F written; valid when tag & 0xF0FFFFFF is
//                  0xF000000F; bit 27 set: the CRC field is checked
//   4  u32 crc     CRC-32C of the uncompressed bytes
//   8  u32 length  number of uncompressed bytes
struct SLz4BlockHeader {
  static constexpr std::uint64_t kSize = 12;
  static constexpr std::uint32_t kTag = 0xF800000Fu;
  static constexpr std::uint32_t kTagMask = 0xF0FFFFFFu;
  static constexpr std::uint32_t kTagValid = 0xF000000Fu;
  static constexpr std::uint32_t kCrcFlag = 0x08000000u;

  std::uint32_t tag = 0;
  std::uint32_t crc = 0;
  std::uint32_t length = 0;

  // `bytes` holds at least kSize bytes.
  static SLz4BlockHeader Read(const std::uint8_t* bytes);
  void Write(std::uint8_t* bytes) const;
  bool IsValid() const { return (tag & kTagMask) == kTagValid; }
  bool HasCrc() const { return (tag & kCrcFlag) != 0; }
};

// Codec of type 7: the LZ4 library's default block compression behind the
// header above. Any conforming LZ4 block decodes, whoever wrote it.
class CLz4CompressionAlg : public ICompressionAlg {
 public:
  // A raw LZ4 block never decodes to more than this many bytes per payload
  // byte (a match length grows by at most 255 per extension byte), so a
  // length field beyond it is refused before any buffer is sized by it.
  static constexpr std::uint64_t kMaxExpansion = 255;

  // The block size is not used: the header records each block's length.
  explicit CLz4CompressionAlg(std::uint64_t blockSize = 0);

  std::string GetName() const override { return "Lz4 compressor"; }
  void Compress(const buf_ptr_t& input, const buf_ptr_t& output) const override;
  void Decompress(const buf_ptr_t& input, const buf_ptr_t& output) const override;
  content_ref_t CompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const override;
  content_ref_t DecompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const override;
  std::uint64_t CompressRaw(const void* source, std::uint64_t size, io::byte_span_t destination) const override;
  std::uint64_t DecompressRaw(io::const_byte_span_t source, io::byte_span_t destination) const override;
  // The length field of a block with a valid tag, when the payload can hold it.
  std::uint64_t GetDecompressedBufSize(const void* block, std::uint64_t size) const override;
  // size × 1.1 + 20 in double precision, truncated.
  std::uint64_t GetMaxCompressedSize(std::uint64_t size) const override;

 private:
  bool m_perf;
};

}  // namespace alglib::compress
