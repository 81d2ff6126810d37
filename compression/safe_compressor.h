// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "compression/compressor.h"

namespace alglib::compress {

// Told of every content block whose decompression failed; called from any
// converting thread, so implementations must be safe to call at once.
class ISafeDecompressionStatsSink {
 public:
  virtual ~ISafeDecompressionStatsSink() = default;
  virtual void OnDecompressionError() = 0;
};

// A compressor whose decompression step does not fail: content that cannot
// be decompressed is logged on "alg", reported to the sink, counted, and
// replaced by a zero-filled substitute of the content's stored size, so that
// an operation over a whole storage goes on past corrupt blocks. The
// substitute never carries bytes of an earlier block. Failures that involve
// no decompression, and of the recompression after it, pass unchanged.
class CSafeCompressorImpl : public io::ICompressor {
 public:
  // The sink may be empty: failures are still counted here.
  CSafeCompressorImpl(std::uint8_t targetType, std::uint64_t blockSize,
                      std::shared_ptr<ISafeDecompressionStatsSink> sink);

  std::uint8_t GetCompressionType() const override { return m_inner.GetCompressionType(); }
  content_ref_t Convert(std::uint8_t contentType, const io::block::CContentBuf& content) override;
  content_ref_t ConvertTo(std::uint8_t contentType, const io::block::CContentBuf& content,
                          content_ref_t target) override;

  // Blocks replaced by a substitute since construction.
  std::uint64_t GetDecompressionErrorCount() const { return m_errors.load(std::memory_order_relaxed); }

  // A plain compressor whose target is the single entry of the history (0xFF
  // for an empty one); more entries fail.
  static std::shared_ptr<CCompressorImpl> CreateSimpleDecompressor(
      const io::block::buf_transforms_history_t& specification, std::uint64_t blockSize);

 private:
  CCompressorImpl m_inner;
  std::shared_ptr<ISafeDecompressionStatsSink> m_sink;
  std::atomic<std::uint64_t> m_errors{0};
};

}  // namespace alglib::compress
