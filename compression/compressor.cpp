#include "compression/compressor.h"

#include <cstring>

#include "compression/lz4_compression_alg.h"
#include "compression/rle_compression_alg.h"
#include "compression/zlib_compression_alg.h"
#include "core/exc/exceptions.h"
#include "io/block/compression_spec.h"

namespace alglib::compress {

CCompressorImpl::CCompressorImpl(std::uint8_t targetType, std::uint64_t blockSize)
    : m_targetType(targetType),
      m_rle(std::make_shared<CRleCompressionAlg>()),
      m_zlibHigh(std::make_shared<CZlibCompressionAlg>(blockSize, true)),
      m_zlibLow(std::make_shared<CZlibCompressionAlg>(blockSize, false)),
      m_lz4(std::make_shared<CLz4CompressionAlg>(blockSize)) {}

CCompressorImpl::~CCompressorImpl() {
  m_lz4.reset();
  m_zlibLow.reset();
  m_zlibHigh.reset();
  m_rle.reset();
}

const ICompressionAlg& CCompressorImpl::GetAlg(std::uint8_t type) const {
  switch (type) {
    case io::block::kCompressionRle:
      return *m_rle;
    case io::block::kCompressionZlibHigh:
      return *m_zlibHigh;
    case io::block::kCompressionZlibLow:
      return *m_zlibLow;
    case io::block::kCompressionLz4:
      return *m_lz4;
    default:
      throw exc::runtime_exc_t("There is no compression algorithm of the specified type: [%1]",
                               util::to_str(static_cast<std::int8_t>(type)));
  }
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

}  // namespace alglib::compress
