// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "compression/compression_alg.h"
#include "io/pool/obj_pool.h"

namespace alglib::compress {

// A new codec of a type (see kCodecMakers); other types fail.
std::shared_ptr<ICompressionAlg> CreateCompressionAlg(std::uint8_t type, std::uint64_t blockSize);

// Brings a block buffer from the history it carries to a required one:
// layers are removed (newest first) until the history equals the required
// one or the data is plain, then the required layers are applied oldest
// first. Codecs are made on first use of a type and kept. Every step writes
// into a buffer of the transformator's own pool, which keeps its storage when
// it comes back, so steady conversions neither allocate nor zero-fill.
// One thread at a time: the codec map changes on first use.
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
  // A recycled buffer with at least `capacity` bytes of storage, an empty
  // history and no data; it goes back to the pool when its last holder lets go.
  buf_ptr_t TakeBuffer(std::uint64_t capacity);
  buf_ptr_t StripTransforms(const buf_ptr_t& source, const io::block::buf_transforms_history_t& required, bool& done);
  buf_ptr_t ApplyTransforms(buf_ptr_t current, const io::block::buf_transforms_history_t& required);

  struct pooled_buf_t {
    explicit pooled_buf_t(std::uint64_t capacity) : buffer(std::make_shared<io::block::buf_t>(capacity)) {}
    void Init(std::uint64_t capacity);
    std::shared_ptr<io::block::buf_t> buffer;
  };

  std::map<std::uint8_t, std::shared_ptr<ICompressionAlg>> m_algs;
  std::uint64_t m_blockSize;
  std::shared_ptr<pool::CObjPool<pooled_buf_t>> m_buffers;
};

}  // namespace alglib::compress
