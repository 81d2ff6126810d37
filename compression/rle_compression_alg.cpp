// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/rle_compression_alg.h"

#include <cstring>
#include <limits>

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define EXTRACT_RLE_WIDE_SCANS 1
#endif

#include "compression/perf_events.h"
#include "core/exc/exceptions.h"
#include "io/block/compression_spec.h"
#include "logging/perf_log.h"

namespace alglib::compress {

namespace {

using alg_t = CRleCompressionAlg;

std::uint32_t rle_input_length(std::uint64_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) throw exc::runtime_exc_t("Failed to downcast value.");
  return static_cast<std::uint32_t>(size);
}

void store_length(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The length field of a block of `size` bytes.
std::uint32_t read_length(const std::uint8_t* block, std::uint64_t size) {
  if (size < alg_t::kHeaderSize) io::detail::throw_span_seek(size, alg_t::kHeaderSize);
  return std::uint32_t(block[0]) | std::uint32_t(block[1]) << 8 | std::uint32_t(block[2]) << 16 |
         std::uint32_t(block[3]) << 24;
}

// Writes the length and the items of `size` source bytes at `block`, whose
// payload room is `room`; returns the block size.
std::uint64_t encode(const std::uint8_t* source, std::uint32_t size, std::uint8_t* block, std::uint64_t room) {
  store_length(block, size);
  std::uint8_t* out = block + alg_t::kHeaderSize;
  std::uint64_t p = 0;
  std::uint64_t s = 0;
  while (s < size) {
    const std::uint8_t b = source[s];
    std::uint64_t run = 1;
    while (run < alg_t::kMaxRun && s + run < size && source[s + run] == b) ++run;
    if (run == 1) {
      if (p + 1 > room) throw exc::runtime_exc_t("RLE compression buffer overflow. Reserved: [%1]", room);
      out[p++] = b;
    } else {
      if (p + 3 > room) throw exc::runtime_exc_t("RLE compression buffer overflow. Reserved: [%1]", room);
      out[p] = b;
      out[p + 1] = b;
      out[p + 2] = static_cast<std::uint8_t>(run);
      p += 3;
    }
    s += run;
  }
  return alg_t::kHeaderSize + p;
}

// Decodes the payload of a block into `output`, which receives exactly
// `length` bytes. Without an output it only counts, failing as the decoding
// would, so that a length no payload can reach is reported without a buffer
// of that length. Never reads past the payload or writes past `length`.
void decode(const std::uint8_t* payload, std::uint64_t payloadSize, std::uint32_t length, std::uint8_t* output) {
  std::uint64_t i = 0;
  std::uint64_t o = 0;
  while (o < length) {
    const std::uint64_t left = payloadSize - i;
    if (left >= 2 && payload[i] == payload[i + 1]) {
      if (left < 3)
        throw exc::runtime_exc_t("RLE decompression error: the run at payload offset [%1] has no length byte.", i);
      const std::uint64_t run = payload[i + 2];
      if (o + run > length)
        throw exc::runtime_exc_t(
            "RLE decompression buffer overflow. Declared buffer size: [%1]. Current position: [%2].", length, o + run);
      if (output != nullptr) std::memset(output + o, payload[i], static_cast<std::size_t>(run));
      o += run;
      i += 3;
    } else if (left >= 1) {
      if (o + 1 > length)
        throw exc::runtime_exc_t(
            "RLE decompression buffer overflow. Declared buffer size: [%1]. Current position: [%2].", length, o + 1);
      if (output != nullptr) output[o] = payload[i];
      ++o;
      ++i;
    } else {
      throw exc::runtime_exc_t("RLE decompression error: [%1] bytes decoded to [%2] instead of [%3].", payloadSize, o,
                               length);
    }
  }
}

// Sixteen bytes in a vector register; the compilers' vector extension keeps this to the
// processor's base instruction set.
using byte_lanes_t = std::uint8_t __attribute__((vector_size(16)));

byte_lanes_t load_lanes(const std::uint8_t* p) {
  byte_lanes_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// The sum of the sixteen lanes.
std::uint64_t sum_of_lanes(byte_lanes_t v) {
  std::uint64_t halves[2];
  std::memcpy(halves, &v, sizeof(halves));
  std::uint64_t sum = 0;
  for (std::uint64_t half : halves) {
    constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFULL;
    half = (half & kEvenBytes) + ((half >> 8) & kEvenBytes);
    sum += (half * 0x0001000100010001ULL) >> 48;
  }
  return sum;
}

// A run of L equal bytes (2 <= L <= 255) becomes three payload bytes and saves L - 3; a longer
// stretch is cut into runs and saves less. Over the block that is at most (number of positions
// whose byte equals the next) - 2 x (number of stretches of equal bytes), which is what this
// counts, sixteen positions at a time, in byte lanes that are summed before any can pass 255.
std::int64_t run_saving_bound(const std::uint8_t* data, std::uint64_t size) {
  if (size < 2) return 0;
  // Position 0 has no neighbour before it.
  std::uint64_t pairs = data[0] == data[1] ? 1 : 0;
  std::uint64_t stretches = pairs;
  byte_lanes_t pairLanes = {};
  byte_lanes_t stretchLanes = {};
  unsigned inLanes = 0;
  std::uint64_t i = 1;
  // Lane k: does data[i + k] equal data[i + k + 1], and did data[i + k - 1] equal data[i + k].
  for (; i + 17 <= size; i += 16) {
    const byte_lanes_t here = load_lanes(data + i);
    const auto pair = reinterpret_cast<byte_lanes_t>(here == load_lanes(data + i + 1));
    const auto before = reinterpret_cast<byte_lanes_t>(load_lanes(data + i - 1) == here);
    // Each true lane is 0xFF: subtracting it adds one.
    pairLanes -= pair;
    stretchLanes -= pair & ~before;
    if (++inLanes == 255) {
      pairs += sum_of_lanes(pairLanes);
      stretches += sum_of_lanes(stretchLanes);
      pairLanes = byte_lanes_t{};
      stretchLanes = byte_lanes_t{};
      inLanes = 0;
    }
  }
  pairs += sum_of_lanes(pairLanes);
  stretches += sum_of_lanes(stretchLanes);
  for (; i + 1 < size; ++i) {
    if (data[i] != data[i + 1]) continue;
    ++pairs;
    if (data[i - 1] != data[i]) ++stretches;
  }
  return static_cast<std::int64_t>(pairs) - 2 * static_cast<std::int64_t>(stretches);
}

#ifdef EXTRACT_RLE_WIDE_SCANS
// The same bound from a bit per position (set: the byte equals the next), a word of positions at
// a time: a stretch starts where a set bit follows a clear one, the bit before the first word
// being clear. The positions past the last whole word go one by one.
std::int64_t finish_bound(const std::uint8_t* data, std::uint64_t size, std::uint64_t i, std::uint64_t pairs,
                          std::uint64_t stretches, bool before) {
  for (; i + 1 < size; ++i) {
    const bool pair = data[i] == data[i + 1];
    if (pair) {
      ++pairs;
      if (!before) ++stretches;
    }
    before = pair;
  }
  return static_cast<std::int64_t>(pairs) - 2 * static_cast<std::int64_t>(stretches);
}

__attribute__((target("avx2,popcnt"))) std::int64_t run_saving_bound_avx2(const std::uint8_t* data,
                                                                          std::uint64_t size) {
  std::uint64_t pairs = 0;
  std::uint64_t stretches = 0;
  std::uint32_t carry = 0;
  std::uint64_t i = 0;
  for (; i + 33 <= size; i += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
    const auto pair = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
    pairs += static_cast<std::uint64_t>(__builtin_popcount(pair));
    stretches += static_cast<std::uint64_t>(__builtin_popcount(pair & ~((pair << 1) | carry)));
    carry = pair >> 31;
  }
  return finish_bound(data, size, i, pairs, stretches, carry != 0);
}

__attribute__((target("avx512f,avx512bw,popcnt"))) std::int64_t run_saving_bound_avx512(const std::uint8_t* data,
                                                                                        std::uint64_t size) {
  std::uint64_t pairs = 0;
  std::uint64_t stretches = 0;
  std::uint64_t carry = 0;
  std::uint64_t i = 0;
  for (; i + 65 <= size; i += 64) {
    const __m512i here = _mm512_loadu_si512(data + i);
    const __m512i next = _mm512_loadu_si512(data + i + 1);
    const std::uint64_t pair = _mm512_cmpeq_epi8_mask(here, next);
    pairs += static_cast<std::uint64_t>(__builtin_popcountll(pair));
    stretches += static_cast<std::uint64_t>(__builtin_popcountll(pair & ~((pair << 1) | carry)));
    carry = pair >> 63;
  }
  return finish_bound(data, size, i, pairs, stretches, carry != 0);
}

struct wide_scans_t {
  bool avx2 = false;
  bool avx512 = false;
};

const wide_scans_t& wide_scans() {
  // Asked once: the first answer is kept for every thread.
  static const wide_scans_t detected = [] {
    wide_scans_t scans;
    __builtin_cpu_init();
    // These also ask whether the system saves the wider registers.
    scans.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    scans.avx512 = scans.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return scans;
  }();
  return detected;
}
#endif

CRleCompressionAlg::scan_t best_scan() {
#ifdef EXTRACT_RLE_WIDE_SCANS
  if (wide_scans().avx512) return CRleCompressionAlg::scan_t::avx512;
  if (wide_scans().avx2) return CRleCompressionAlg::scan_t::avx2;
#endif
  return CRleCompressionAlg::scan_t::portable;
}

// A length field that sizes a buffer must be one the payload can reach.
void check_reachable(const std::uint8_t* payload, std::uint64_t payloadSize, std::uint32_t length) {
  if (length > alg_t::kMaxExpansion * payloadSize) decode(payload, payloadSize, length, nullptr);
}

}  // namespace

CRleCompressionAlg::CRleCompressionAlg() : m_perf(perf::IsPerfEventEnabled(kEvtRleCompressEnter)) {}

bool CRleCompressionAlg::MayShrink(const void* data, std::uint64_t size) {
  static const scan_t scan = best_scan();
  return RunSavingBound(data, size, scan) > static_cast<std::int64_t>(kHeaderSize);
}

bool CRleCompressionAlg::IsScanSupported(scan_t scan) {
  switch (scan) {
    case scan_t::portable:
      return true;
#ifdef EXTRACT_RLE_WIDE_SCANS
    case scan_t::avx2:
      return wide_scans().avx2;
    case scan_t::avx512:
      return wide_scans().avx512;
#endif
    default:
      return false;
  }
}

std::int64_t CRleCompressionAlg::RunSavingBound(const void* data, std::uint64_t size, scan_t scan) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (!IsScanSupported(scan)) throw exc::runtime_exc_t("The processor cannot run the requested run-length scan.");
  switch (scan) {
#ifdef EXTRACT_RLE_WIDE_SCANS
    case scan_t::avx2:
      return run_saving_bound_avx2(bytes, size);
    case scan_t::avx512:
      return run_saving_bound_avx512(bytes, size);
#endif
    default:
      return run_saving_bound(bytes, size);
  }
}

std::uint64_t CRleCompressionAlg::GetMaxCompressedSize(std::uint64_t size) const {
  if (size > (std::numeric_limits<std::uint64_t>::max() - 9) / 3 * 2) return std::numeric_limits<std::uint64_t>::max();
  return size / 2 * 3 + (size % 2) * 3 / 2 + 9;
}

void CRleCompressionAlg::Compress(const buf_ptr_t& input, const buf_ptr_t& output) const {
  const std::uint64_t size = input->GetDataSize();
  log_size(m_perf, kEvtRleCompressEnter, size);
  const std::uint32_t length = rle_input_length(size);
  const std::uint64_t needed = GetMaxCompressedSize(size);
  if (output->GetCapacity() < needed) output->Resize(needed);
  const std::uint64_t blockSize =
      encode(input->GetData(), length, output->GetData(), output->GetCapacity() - kHeaderSize);
  output->SetDataSize(blockSize);
  io::block::buf_transforms_history_t history = input->GetHistory();
  history.Push(io::block::kCompressionRle);
  output->GetHistory() = std::move(history);
  log_size(m_perf, kEvtRleCompressExit, blockSize);
}

void CRleCompressionAlg::Decompress(const buf_ptr_t& input, const buf_ptr_t& output) const {
  const std::uint8_t type = current_type(input->GetHistory());
  if (type != io::block::kCompressionRle)
    throw exc::runtime_exc_t("The specified buffer was not RLE-compressed. Buffer compression type: [%1].",
                             io::block::CompressionTypeName(type));
  const std::uint64_t size = input->GetDataSize();
  const std::uint32_t length = read_length(input->GetData(), size);
  const std::uint8_t* payload = input->GetData() + kHeaderSize;
  check_reachable(payload, size - kHeaderSize, length);
  if (output->GetCapacity() < length) output->Resize(length);
  decode(payload, size - kHeaderSize, length, output->GetData());
  io::block::buf_transforms_history_t history = input->GetHistory();
  history.Pop();
  output->GetHistory() = std::move(history);
  output->SetDataSize(length);
}

content_ref_t CRleCompressionAlg::CompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const {
  const std::uint64_t size = input.GetSize();
  log_size(m_perf, kEvtRleCompressEnter, size);
  const std::uint32_t length = rle_input_length(size);
  const std::uint64_t needed = GetMaxCompressedSize(size);
  content_ref_t result = reuse_target(std::move(target), input, needed);
  const std::uint64_t blockSize = encode(input.GetData(), length, result->GetData(), needed - kHeaderSize);
  result->SetDataSize(blockSize);
  log_size(m_perf, kEvtRleCompressExit, blockSize);
  return result;
}

content_ref_t CRleCompressionAlg::DecompressContentTo(const io::block::CContentBuf& input, content_ref_t target) const {
  const std::uint64_t size = input.GetSize();
  log_size(m_perf, kEvtRleDecompressEnter, size);
  const std::uint32_t length = read_length(input.GetData(), size);
  const std::uint8_t* payload = input.GetData() + kHeaderSize;
  check_reachable(payload, size - kHeaderSize, length);
  content_ref_t result = reuse_target(std::move(target), input, length);
  decode(payload, size - kHeaderSize, length, result->GetData());
  log_size(m_perf, kEvtRleDecompressExit, length);
  return result;
}

std::uint64_t CRleCompressionAlg::CompressRaw(const void* source, std::uint64_t size,
                                              io::byte_span_t destination) const {
  log_size(m_perf, kEvtRleCompressEnter, size);
  const std::uint32_t length = rle_input_length(size);
  // No byte may be written past a destination that cannot hold the length.
  if (destination.GetSize() < kHeaderSize) io::detail::throw_span_seek(destination.GetSize(), kHeaderSize);
  const std::uint64_t blockSize = encode(static_cast<const std::uint8_t*>(source), length, destination.GetPtr(),
                                         destination.GetSize() - kHeaderSize);
  log_size(m_perf, kEvtRleCompressExit, blockSize);
  return blockSize;
}

std::uint64_t CRleCompressionAlg::DecompressRaw(io::const_byte_span_t source, io::byte_span_t destination) const {
  log_size(m_perf, kEvtRleDecompressEnter, source.GetSize());
  destination.Begin();
  const std::uint32_t length = read_length(source.GetPtr(), source.GetSize());
  if (length > destination.GetSize())
    throw exc::runtime_exc_t(
        "RLE decomression failed. Target buffer too small. Declared buffer size: [%1], Target buffer size: [%2]",
        length, destination.GetSize());
  decode(source.GetPtr() + kHeaderSize, source.GetSize() - kHeaderSize, length, destination.GetPtr());
  log_size(m_perf, kEvtRleDecompressExit, length);
  return length;
}

std::uint64_t CRleCompressionAlg::GetDecompressedBufSize(const void* block, std::uint64_t size) const {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  const std::uint32_t length = read_length(bytes, size);
  // Callers size buffers by the answer.
  check_reachable(bytes + kHeaderSize, size - kHeaderSize, length);
  return length;
}

}  // namespace alglib::compress
