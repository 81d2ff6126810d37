// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/compressor.h"

#include <cstring>

#include "compression/codec_table.h"
#include "compression/rle_compression_alg.h"
#include "core/exc/exceptions.h"
#include "io/block/compression_spec.h"

namespace alglib::compress {

CCompressorImpl::CCompressorImpl(std::uint8_t targetType, std::uint64_t blockSize) : m_targetType(targetType) {
  for (std::size_t i = 0; i < m_algs.size(); ++i) m_algs[i] = kCodecMakers[i].make(blockSize);
}

// The codecs go in reverse order of their making, LZ4 first.
CCompressorImpl::~CCompressorImpl() = default;

const ICompressionAlg& CCompressorImpl::GetAlg(std::uint8_t type) const {
  const codec_maker_t* maker = FindCodecMaker(type);
  if (maker == nullptr)
    throw exc::runtime_exc_t("There is no compression algorithm of the specified type: [%1]",
                             util::to_str(static_cast<std::int8_t>(type)));
  return *m_algs[static_cast<std::size_t>(maker - kCodecMakers.data())];
}

content_ref_t CCompressorImpl::DecompressByType(std::uint8_t sourceType, const io::block::CContentBuf& content,
                                                content_ref_t target) const {
  return GetAlg(sourceType).DecompressContentTo(content, std::move(target));
}

content_ref_t CCompressorImpl::Convert(std::uint8_t contentType, const io::block::CContentBuf& content) {
  return ConvertTo(contentType, content, content_ref_t());
}

content_ref_t CCompressorImpl::ConvertTo(std::uint8_t contentType, const io::block::CContentBuf& content,
                                         content_ref_t target) {
  if (contentType == m_targetType) {
    content_ref_t result = reuse_target(std::move(target), content, content.GetSize());
    if (content.GetSize() != 0)
      std::memcpy(result->GetData(), content.GetData(), static_cast<std::size_t>(content.GetSize()));
    return result;
  }
  if (m_targetType == io::block::kCompressionNone) return DecompressByType(contentType, content, std::move(target));
  if (contentType == io::block::kCompressionNone)
    return GetAlg(m_targetType).CompressContentTo(content, std::move(target));
  // The source codec runs before the target codec is looked up, so a target
  // without a codec fails only after the decompression.
  content_ref_t plain = DecompressByType(contentType, content, std::move(target));
  content_ref_t result = GetAlg(m_targetType).CompressContent(*plain);
  plain.Release();
  return result;
}

content_ref_t CCompressorImpl::ConvertPlainForStore(const io::block::CContentBuf& content) {
  // An empty block keeps its length field: stored plain it would take no bytes at all, which
  // the blocks store has never been given.
  if (m_targetType != io::block::kCompressionRle || content.GetSize() == 0)
    return Convert(io::block::kCompressionNone, content);
  if (!CRleCompressionAlg::MayShrink(content.GetData(), content.GetSize())) return content_ref_t();
  content_ref_t result = GetAlg(m_targetType).CompressContent(content);
  if (result->GetSize() >= content.GetSize()) return content_ref_t();
  return result;
}

}  // namespace alglib::compress
