#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "compression/compression_alg.h"

namespace alglib::compress {

// A new codec of a type (see kCodecMakers); other types fail.
std::shared_ptr<ICompressionAlg> CreateCompressionAlg(std::uint8_t type, std::uint64_t blockSize);

// Brings a block buffer from the history it carries to a required one:
// layers are removed (newest first) until the history equals the required
// one or the data is plain, then the required layers are applied oldest
// first. Codecs are made on first use of a type and kept. One thread at a
// time: the codec map changes on first use.
class buf_compress_transformator_t {
 public:
  explicit buf_compress_transformator_t(std::uint64_t blockSize);
  buf_compress_transformator_t(const buf_compress_transformator_t&) = delete;
  buf_compress_transformator_t& operator=(const buf_compress_transformator_t&) = delete;

  const std::shared_ptr<ICompressionAlg>& GetAlg(std::uint8_t type);
  // The source itself when its history is the required one; never changes
  // the source.
  buf_ptr_t Transform(const buf_ptr_t& source, const io::block::buf_transforms_history_t& required);

 private:
  buf_ptr_t StripTransforms(const buf_ptr_t& source, const io::block::buf_transforms_history_t& required, bool& done);
  buf_ptr_t ApplyTransforms(buf_ptr_t current, const io::block::buf_transforms_history_t& required);

  std::map<std::uint8_t, std::shared_ptr<ICompressionAlg>> m_algs;
  std::uint64_t m_blockSize;
};

}  // namespace alglib::compress
