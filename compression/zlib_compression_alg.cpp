// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/zlib_compression_alg.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "compression/perf_events.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "io/block/compression_spec.h"
#include "logging/perf_log.h"

namespace alglib::compress {

namespace {

// Runs zlib's one-call functions over three kinds of memory: buffers that carry a compression
// history, content buffers, and raw spans. Compression sizes its output up front and calls zlib
// once. Decompression of buffers and content starts from a guessed room and repeats the whole call
// with more room until the data fit or the limit is reached, while the raw calls get one attempt
// in the caller's destination. Any final result other than Z_OK is thrown, and size arithmetic
// stops at kMax instead of wrapping.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A size of 1000 with factor 1.3 gives 1312; the 12 leaves some room even for an empty input.
std::uint64_t scaled(std::uint64_t size, double factor) {
  const double value = static_cast<double>(size) * factor + 12;
  // The literal rounds to 2^64 as a double, so each value that would not fit, and whose conversion
  // would be undefined, is caught here.
  if (value >= 18446744073709551615.0) return kMax;
  return static_cast<std::uint64_t>(value);
}

std::uint64_t twice(std::uint64_t value) { return value > kMax / 2 ? kMax : 2 * value; }

// The next room after an output that was too small; an empty room (empty
// input, no block size) must grow too.
std::uint64_t grown(std::uint64_t room) { return std::max<std::uint64_t>(twice(room), 64); }

// zlib counts in uLong, which holds 32 bits in the Windows build: an input
// beyond it is refused, an output room is offered up to it.
constexpr std::uint64_t kZlibMax = std::numeric_limits<uLong>::max();

// Refused rather than cut, because a shortened length would make zlib process only part of the
// input. Where uLong has 64 bits the test cannot hold.
uLong input_length(std::uint64_t size) {
  if (size > kZlibMax)
    throw exc::runtime_exc_t("Zlib takes at most [%1] bytes at a time; [%2] were given.", util::to_str(kZlibMax),
                             util::to_str(size));
  return static_cast<uLong>(size);
}

// Cutting the room is harmless, unlike cutting an input: zlib merely sees a smaller buffer and
// reports Z_BUF_ERROR if the output does not fit.
uLongf room_length(std::uint64_t room) { return static_cast<uLongf>(std::min(room, kZlibMax)); }

[[noreturn]] void throw_compress(int code) {
  throw exc::runtime_exc_t("Zlib compression error: [%1].", util::to_str(code));
}

[[noreturn]] void throw_decompress(int code) {
  throw exc::runtime_exc_t("Zlib decompression error: [%1].", util::to_str(code));
}

// Carries Z_BUF_ERROR as the exception's code, where throw_decompress puts zlib's result only into
// the text.
[[noreturn]] void throw_beyond_limit(std::uint64_t limit) {
  exc::runtime_exc_t e(
      util::str_format("Zlib decompression error: the data decompress to more than the limit of [%1] bytes.", limit));
  e.set_code(Z_BUF_ERROR);
  throw e;
}

// One uncompress call; returns zlib's result and the produced length.
int inflate_once(const std::uint8_t* source, std::uint64_t size, std::uint8_t* output, std::uint64_t room,
                 std::uint64_t& produced) {
  // Goes in as the room offered and comes back as the bytes written; the callers use it only after
  // Z_OK.
  uLongf length = room_length(room);
  const int result = uncompress(output, &length, source, input_length(size));
  produced = length;
  return result;
}

}  // namespace

// The performance switch is read once here, through the compress-enter event, and then governs all
// four events; a later change does not reach this object.
CZlibCompressionAlg::CZlibCompressionAlg(std::uint64_t blockSize, bool high)
    : m_blockSize(blockSize), m_high(high), m_perf(perf::IsPerfEventEnabled(kEvtZlibCompressEnter)) {}

std::uint8_t CZlibCompressionAlg::GetType() const {
  return m_high ? io::block::kCompressionZlibHigh : io::block::kCompressionZlibLow;
}

std::uint64_t CZlibCompressionAlg::GetMaxCompressedSize(std::uint64_t size) const { return scaled(size, 1.3); }

std::uint64_t CZlibCompressionAlg::GetDecompressionLimit(std::uint64_t size) const {
  // Tests before multiplying, so the product below cannot wrap. Ten input bytes give a limit of
  // 10384, and an empty input still gets 64.
  if (size > (kMax - 64) / kMaxExpansion) return kMax;
  return size * kMaxExpansion + 64;
}

std::uint64_t CZlibCompressionAlg::GetDecompressedBufSize(const void*, std::uint64_t) const {
  throw exc::CNotImplExc("CZlibCompressionAlg::GetDecompressedBufSize");
}

void CZlibCompressionAlg::Compress(const buf_ptr_t& input, const buf_ptr_t& output) const {
  const std::uint64_t size = input->GetDataSize();
  log_size(m_perf, kEvtZlibCompressEnter, size);
  // A tighter estimate than the 1.3 used for content: 1000 bytes ask for 1032. A larger buffer
  // keeps its capacity, and all of it is offered to zlib.
  const std::uint64_t minimum = scaled(size, 1.02);
  if (output->GetCapacity() < minimum) output->Resize(minimum);
  uLongf length = room_length(output->GetCapacity());
  // Level -1 is zlib's default balance and 1 its fastest; the choice must agree with the type
  // GetType records.
  const int result = compress2(output->GetData(), &length, input->GetData(), input_length(size), m_high ? -1 : 1);
  if (result != Z_OK) throw_compress(result);
  output->SetDataSize(length);
  // Written only after zlib succeeded, so a failure does not leave the output claiming to be
  // compressed.
  io::block::buf_transforms_history_t history = input->GetHistory();
  history.Push(GetType());
  output->GetHistory() = std::move(history);
  log_size(m_perf, kEvtZlibCompressExit, length);
}

void CZlibCompressionAlg::Decompress(const buf_ptr_t& input, const buf_ptr_t& output) const {
  const std::uint64_t size = input->GetDataSize();
  log_size(m_perf, kEvtZlibDecompressEnter, size);
  const std::uint8_t type = current_type(input->GetHistory());
  if (type != io::block::kCompressionZlibHigh && type != io::block::kCompressionZlibLow)
    throw exc::runtime_exc_t("The specified buffer was not zlib-compressed. Buffer compression type: [%1].",
                             io::block::CompressionTypeName(type));
  // zlib cannot be offered more than kZlibMax, so a higher limit would only repeat the same
  // failing call with ever larger buffers.
  const std::uint64_t limit = std::min(GetDecompressionLimit(size), kZlibMax);
  // An input of 1000 bytes tries 2000, 4000, 8000 and so on to 1024000, then the limit of 1032064,
  // and then fails.
  std::uint64_t room = twice(size);
  std::uint64_t produced = 0;
  for (;;) {
    room = std::min(room, limit);
    if (output->GetCapacity() < room)
      output->Resize(room);
    else
      room = std::min(output->GetCapacity(), limit);
    // uncompress keeps nothing between calls: each attempt decodes from the start of the stream,
    // so output of a failed attempt need not be preserved.
    const int result = inflate_once(input->GetData(), size, output->GetData(), room, produced);
    if (result == Z_OK) break;
    // Only Z_BUF_ERROR can be cured by more room; damaged data would fail again at any size.
    if (result != Z_BUF_ERROR) throw_decompress(result);
    // This ends the loop. Without it the room would be clipped back to the limit on each pass and
    // the same call repeated forever.
    if (room >= limit) throw_beyond_limit(limit);
    room = grown(room);
  }
  output->SetDataSize(produced);
  io::block::buf_transforms_history_t history = input->GetHistory();
  // Removes this codec's own entry, so the output's history again names the transforms applied
  // before it.
  history.Pop();
  output->GetHistory() = std::move(history);
  log_size(m_perf, kEvtZlibDecompressExit, produced);
}

content_ref_t CZlibCompressionAlg::CompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const {
  const std::uint64_t size = input.GetSize();
  log_size(m_perf, kEvtZlibCompressEnter, size);
  const std::uint64_t needed = GetMaxCompressedSize(size);
  content_ref_t result = reuse_target(std::move(target), input, needed);
  uLongf length = room_length(needed);
  const int code = compress2(result->GetData(), &length, input.GetData(), input_length(size), m_high ? -1 : 1);
  if (code != Z_OK) throw_compress(code);
  result->SetDataSize(length);
  log_size(m_perf, kEvtZlibCompressExit, length);
  return result;
}

content_ref_t CZlibCompressionAlg::DecompressContentTo(const io::block::CContentBuf& input,
                                                       content_ref_t target) const {
  const std::uint64_t size = input.GetSize();
  log_size(m_perf, kEvtZlibDecompressEnter, size);
  const std::uint64_t limit = std::min(GetDecompressionLimit(size), kZlibMax);
  // With a block size of 65536, an input of 1000 bytes starts at 65536 and one of 40000 at 80000.
  // The limit still wins: 10 bytes start at 10384.
  std::uint64_t room = std::max(twice(size), m_blockSize);
  std::uint64_t produced = 0;
  for (;;) {
    room = std::min(room, limit);
    // The buffer may change on each pass, so its data pointer is fetched anew for the call below.
    target = reuse_target(std::move(target), input, room);
    const int result = inflate_once(input.GetData(), size, target->GetData(), room, produced);
    if (result == Z_OK) break;
    if (result != Z_BUF_ERROR) throw_decompress(result);
    if (room >= limit) throw_beyond_limit(limit);
    room = grown(room);
  }
  target->SetDataSize(produced);
  log_size(m_perf, kEvtZlibDecompressExit, produced);
  return target;
}

// The destination is fixed, so a result that does not fit is thrown as a compression error instead
// of being retried. Returns the bytes written.
std::uint64_t CZlibCompressionAlg::CompressRaw(const void* source, std::uint64_t size,
                                               io::byte_span_t destination) const {
  log_size(m_perf, kEvtZlibCompressEnter, size);
  const io::const_byte_span_t from(static_cast<const std::uint8_t*>(source), size);
  const std::uint8_t* first = from.Begin();
  uLongf length = room_length(destination.GetSize());
  const int result = compress2(destination.Begin(), &length, first, input_length(size), m_high ? -1 : 1);
  if (result != Z_OK) throw_compress(result);
  log_size(m_perf, kEvtZlibCompressExit, length);
  return length;
}

// Makes a single attempt: the caller must provide room for the whole plain data, since a short
// destination fails with Z_BUF_ERROR. The destination itself bounds the expansion, so no limit is
// computed. Returns the produced length, which may be less than the room.
std::uint64_t CZlibCompressionAlg::DecompressRaw(io::const_byte_span_t source, io::byte_span_t destination) const {
  log_size(m_perf, kEvtZlibDecompressEnter, source.GetSize());
  const std::uint8_t* first = source.Begin();
  uLongf length = room_length(destination.GetSize());
  const int result = uncompress(destination.Begin(), &length, first, input_length(source.GetSize()));
  if (result != Z_OK) throw_decompress(result);
  log_size(m_perf, kEvtZlibDecompressExit, length);
  return length;
}

}  // namespace alglib::compress
