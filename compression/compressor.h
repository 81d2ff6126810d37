// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "compression/codec_table.h"
#include "compression/compression_alg.h"
#include "io/block_processors.h"

namespace alglib::compress {

// Brings block content from the type its caller states to one target type
// (0xFF: decompresses) through one codec per type. Keeps no changing state
// and takes no lock: any number of threads may convert at once.
class CCompressorImpl : public io::ICompressor {
 public:
  // Any target byte is accepted; one without a codec fails on use. The block
  // size is the size the codecs expect a decompressed block to have.
  CCompressorImpl(std::uint8_t targetType, std::uint64_t blockSize);
  ~CCompressorImpl() override;

  std::uint8_t GetCompressionType() const override { return m_targetType; }
  content_ref_t Convert(std::uint8_t contentType, const io::block::CContentBuf& content) override;
  // The target's buffer serves the first buffer the conversion writes.
  content_ref_t ConvertTo(std::uint8_t contentType, const io::block::CContentBuf& content,
                          content_ref_t target) override;
  // A run-length target keeps plain the content whose runs do not pay for their items; the
  // other codecs' output is stored as it comes.
  content_ref_t ConvertPlainForStore(const io::block::CContentBuf& content) override;

  // The codec of a type: 2, 3, 4 or 7; any other fails.
  const ICompressionAlg& GetAlg(std::uint8_t type) const;
  content_ref_t DecompressByType(std::uint8_t sourceType, const io::block::CContentBuf& content,
                                 content_ref_t target) const;

 private:
  std::uint8_t m_targetType;
  // One codec per entry of kCodecMakers, in its order.
  std::array<std::shared_ptr<ICompressionAlg>, kCodecCount> m_algs;
};

}  // namespace alglib::compress
