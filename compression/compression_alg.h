// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/block/buf.h"
#include "io/block/content_buf.h"
#include "io/byte_span.h"

namespace alglib::compress {

using buf_ptr_t = std::shared_ptr<io::block::buf_t>;
using content_ref_t = io::block::content_ref_t;

// A block codec: one compression type (two for zlib), three forms of each
// direction. Codecs hold no changing state, so one instance serves any number
// of threads at once, each on its own buffers. Every failure is an exception.
//
// - Buffer forms work on history-carrying buffers: Compress appends the
//   codec's type to the output's history, Decompress requires it last and
//   removes it. The output's storage grows as needed.
// - Content forms write into the target's storage when its capacity holds
//   the size needed, else into a new pooled buffer; the target is consumed.
// - Raw forms work in caller memory only and allocate nothing.
class ICompressionAlg {
 public:
  virtual ~ICompressionAlg() = default;

  virtual std::string GetName() const = 0;
  virtual void Compress(const buf_ptr_t& input, const buf_ptr_t& output) const = 0;
  virtual void Decompress(const buf_ptr_t& input, const buf_ptr_t& output) const = 0;
  virtual content_ref_t CompressContent(const io::block::CContentBuf& input) const {
    return CompressContentTo(input, content_ref_t());
  }
  virtual content_ref_t CompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const = 0;
  virtual content_ref_t DecompressContent(const io::block::CContentBuf& input) const {
    return DecompressContentTo(input, content_ref_t());
  }
  virtual content_ref_t DecompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const = 0;
  // Returns the bytes written, the codec's header included.
  virtual std::uint64_t CompressRaw(const void* source, std::uint64_t size, io::byte_span_t destination) const = 0;
  // Returns the decompressed size.
  virtual std::uint64_t DecompressRaw(io::const_byte_span_t source, io::byte_span_t destination) const = 0;
  // The decompressed size recorded in a block's header.
  virtual std::uint64_t GetDecompressedBufSize(const void* block, std::uint64_t size) const = 0;
  // The largest output the codec writes for `size` input bytes.
  virtual std::uint64_t GetMaxCompressedSize(std::uint64_t size) const = 0;
};

// The history entry a buffer's bytes are in now; 0xFF for an empty history.
std::uint8_t current_type(const io::block::buf_transforms_history_t& history);

// The target's buffer sized to `size` when its capacity allows and it is not
// the input itself (writing there would destroy what is being read), else a
// new pooled buffer.
content_ref_t reuse_target(content_ref_t&& target, const io::block::CContentBuf& input, std::uint64_t size);

// A performance-log event carrying a byte count, when the codec logs; the count is logged in 32 bits.
void log_size(bool enabled, std::int32_t id, std::uint64_t size);

}  // namespace alglib::compress
