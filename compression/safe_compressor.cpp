// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/safe_compressor.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "io/block/compression_spec.h"
#include "logging/channels.h"

namespace alglib::compress {

// Converts a content block to the target compression in two steps, first to plain and then to the
// target, so that a failure of the first step can be absorbed. The inner compressor does both
// steps; a failed decompression is logged, counted and told to the sink, and a zero-filled block
// goes on into the second step. Convert is ConvertTo with no buffer to reuse.
CSafeCompressorImpl::CSafeCompressorImpl(std::uint8_t targetType, std::uint64_t blockSize,
                                         std::shared_ptr<ISafeDecompressionStatsSink> sink)
    : m_inner(targetType, blockSize), m_sink(std::move(sink)) {}

content_ref_t CSafeCompressorImpl::Convert(std::uint8_t contentType, const io::block::CContentBuf& content) {
  return ConvertTo(contentType, content, content_ref_t());
}

content_ref_t CSafeCompressorImpl::ConvertTo(std::uint8_t contentType, const io::block::CContentBuf& content,
                                             content_ref_t target) {
  // Neither case needs a separate decompression here, so the call goes straight through, and
  // whatever it throws reaches the caller uncounted.
  if (contentType == io::block::kCompressionNone || contentType == m_inner.GetCompressionType())
    return m_inner.ConvertTo(contentType, content, std::move(target));
  content_ref_t plain;
  try {
    plain = m_inner.DecompressByType(contentType, content, std::move(target));
  } catch (const std::exception& e) {
    logging::channels::alg().warning_exc("Content block decompression error.", e);
    m_errors.fetch_add(1, std::memory_order_relaxed);
    if (m_sink) m_sink->OnDecompressionError();
    // Pooled storage comes back with whatever an earlier block left in it.
    plain = io::block::AllocContentBuf(content.GetSize());
    // The length is the stored one, since a failed decompression yields no plain length: a corrupt
    // block of 4096 stored bytes becomes 4096 zeros, even if its plain form was 65536 bytes long.
    if (content.GetSize() != 0) std::memset(plain->GetData(), 0, static_cast<std::size_t>(content.GetSize()));
  }
  // Plain is what a decompressor hands back: no copy of it is needed.
  if (m_inner.GetCompressionType() == io::block::kCompressionNone) return plain;
  content_ref_t result = m_inner.ConvertTo(io::block::kCompressionNone, *plain, content_ref_t());
  plain.Release();
  return result;
}

std::shared_ptr<CCompressorImpl> CSafeCompressorImpl::CreateSimpleDecompressor(
    const io::block::buf_transforms_history_t& specification, std::uint64_t blockSize) {
  if (specification.GetSize() > 1)
    throw exc::runtime_exc_t(
        "Compression history contains [%1] elements. Failed to create simple decompressor. Specification: [%2].",
        specification.GetSize(), specification.ToString());
  std::uint8_t target = io::block::kCompressionNone;
  specification.GetLast(target);
  return std::make_shared<CCompressorImpl>(target, blockSize);
}

}  // namespace alglib::compress
