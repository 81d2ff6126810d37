// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/md5_batch_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "compression/md5_lanes.h"
#include "core/exc/exceptions.h"

namespace alglib::calc {

namespace md5lanes {

// One buffer in a lane: its whole blocks straight from the caller's bytes,
// then its last one or two blocks, padded, from the lane's own copy.
struct md5_lane_t {
  std::size_t input = 0;
  const std::uint8_t* next = nullptr;
  // Blocks left of the current run (the whole blocks or the padded tail).
  std::uint64_t left = 0;
  bool inTail = false;
  // Whether the kernel has run on it: before that, the one-at-a-time
  // engine can take the buffer whole.
  bool begun = false;
  std::uint32_t tailBlocks = 0;
  std::uint8_t tail[2 * kBlockSize] = {};

  void Start(std::size_t index, const md5_input_t& buffer) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.data);
    const std::uint64_t whole = buffer.size / kBlockSize;
    const auto rest = static_cast<std::uint32_t>(buffer.size % kBlockSize);
    input = index;
    begun = false;
    // The 0x80 byte and the 64-bit length need 9 bytes after the rest.
    tailBlocks = rest + 9 <= kBlockSize ? 1 : 2;
    std::memset(tail, 0, sizeof tail);
    if (rest > 0) std::memcpy(tail, bytes + whole * kBlockSize, rest);
    tail[rest] = 0x80;
    // The length in bits, modulo 2^64 as the standard counts it, little-endian.
    std::uint64_t bits = buffer.size * 8;
    for (std::uint32_t i = 0; i < 8; ++i, bits >>= 8)
      tail[tailBlocks * kBlockSize - 8 + i] = static_cast<std::uint8_t>(bits);
    if (whole > 0) {
      next = bytes;
      left = whole;
      inTail = false;
    } else {
      next = tail;
      left = tailBlocks;
      inTail = true;
    }
  }
};

}  // namespace md5lanes

namespace {

using md5lanes::kBlockSize;

using md5_kernel_t = void (*)(std::uint32_t* state, const std::uint8_t* const* data, std::uint64_t blocks);

// A vector path. While no more than aloneAt lanes are busy and nothing
// waits, one pass of the kernel costs more than hashing the busy lanes one
// after another, so they finish one at a time. A pass of either kernel
// costs between one and two blocks hashed alone (bench/md5_batch_bench):
// a lone lane leaves the vectors, two stay.
struct md5_vector_path_t {
  std::uint32_t lanes;
  md5_kernel_t kernel;
  std::uint32_t aloneAt;
};

constexpr std::uint32_t kMaxLanes = md5lanes::kAvx512Lanes;
constexpr std::uint64_t kLoneBlocksRatio = 16;

md5_vector_path_t VectorPathOf(std::uint32_t lanes) {
  if (lanes == md5lanes::kAvx512Lanes) return {lanes, md5lanes::RunBlocksAvx512, 1};
  return {md5lanes::kAvx2Lanes, md5lanes::RunBlocksAvx2, 1};
}

void StoreDigest(const std::uint32_t words[4], digest::SMd5DigestValue& digest) {
  for (std::uint32_t w = 0; w < 4; ++w)
    for (std::uint32_t i = 0; i < 4; ++i) digest.bytes[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
}

}  // namespace

md5_processor_t DetectMd5Processor() {
  // Asked once: the first answer is kept for every thread.
  static const md5_processor_t detected = [] {
    md5_processor_t processor;
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
    if (md5lanes::HasVectorKernels()) {
      __builtin_cpu_init();
      // These also ask whether the system saves the wider registers.
      processor.avx2 = __builtin_cpu_supports("avx2");
      processor.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }
#endif
    return processor;
  }();
  return detected;
}

std::uint32_t ChooseMd5Lanes(std::string_view setting, md5_processor_t processor) {
  std::uint32_t wanted = md5lanes::kAvx512Lanes;
  if (setting == "8") wanted = md5lanes::kAvx2Lanes;
  if (setting == "1") wanted = 1;
  if (wanted >= md5lanes::kAvx512Lanes && processor.avx512) return md5lanes::kAvx512Lanes;
  if (wanted >= md5lanes::kAvx2Lanes && processor.avx2) return md5lanes::kAvx2Lanes;
  return 1;
}

std::uint32_t ProcessMd5Lanes() {
  static const std::uint32_t lanes = [] {
    const char* setting = std::getenv("EXTRACT_MD5_LANES");
    return ChooseMd5Lanes(setting != nullptr ? setting : "", DetectMd5Processor());
  }();
  return lanes;
}

bool IsMd5LanesSupported(std::uint32_t lanes) {
  if (lanes == 1) return true;
  if (lanes == md5lanes::kAvx2Lanes) return DetectMd5Processor().avx2;
  if (lanes == md5lanes::kAvx512Lanes) return DetectMd5Processor().avx512;
  return false;
}

md5_batch_engine_t::md5_batch_engine_t() : m_lanes(ProcessMd5Lanes()) {}

md5_batch_engine_t::md5_batch_engine_t(std::uint32_t lanes) : m_lanes(lanes) {
  if (!IsMd5LanesSupported(lanes))
    throw exc::runtime_exc_t("MD5 digests: this processor cannot digest [%1] buffers at once.", lanes);
}

void md5_batch_engine_t::Digest(std::span<const md5_input_t> inputs, std::span<digest::SMd5DigestValue> digests) {
  if (inputs.size() != digests.size())
    throw exc::runtime_exc_t("MD5 digests: [%1] buffers but room for [%2] digests.", inputs.size(), digests.size());
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].data == nullptr && inputs[i].size > 0)
      throw exc::runtime_exc_t("MD5 digests: buffer [%1] of [%2] bytes has no data.", i, inputs[i].size);
  if (m_lanes == 1 || inputs.size() <= VectorPathOf(m_lanes).aloneAt) {
    for (std::size_t i = 0; i < inputs.size(); ++i) DigestOne(inputs[i], digests[i]);
    return;
  }
  DigestInLanes(inputs, digests);
}

void md5_batch_engine_t::DigestOne(const md5_input_t& input, digest::SMd5DigestValue& digest) {
  // A call that failed half-way may have left bytes in the engine.
  m_single.Reset();
  const auto* p = static_cast<const std::uint8_t*>(input.data);
  std::uint64_t length = input.size;
  constexpr std::uint64_t kPiece = std::numeric_limits<std::uint32_t>::max();
  while (length > 0) {
    const std::uint64_t piece = std::min(length, kPiece);
    m_single.Update(p, static_cast<std::uint32_t>(piece));
    p += piece;
    length -= piece;
  }
  const digest_t& value = m_single.Finalize();
  std::memcpy(digest.bytes, value.data(), digest::SMd5DigestValue::kSize);
}

void md5_batch_engine_t::DigestInLanes(std::span<const md5_input_t> inputs,
                                       std::span<digest::SMd5DigestValue> digests) {
  const md5_vector_path_t path = VectorPathOf(m_lanes);
  const std::uint32_t n = path.lanes;
  // Longer buffers first, so that the lanes run dry close together.
  std::vector<std::size_t> order(inputs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return inputs[x].size > inputs[y].size; });
  // A buffer far longer than all others in a single pass (a full block
  // beside the short last blocks of files) would run alone nearly all the
  // way, a little slower than the one-at-a-time engine runs it.
  if (order.size() <= n &&
      inputs[order[0]].size / kBlockSize > kLoneBlocksRatio * (inputs[order[1]].size / kBlockSize)) {
    DigestOne(inputs[order[0]], digests[order[0]]);
    order.erase(order.begin());
    if (order.size() <= path.aloneAt) {
      for (const std::size_t i : order) DigestOne(inputs[i], digests[i]);
      return;
    }
  }
  const std::size_t count = order.size();

  md5lanes::md5_lane_t lanes[kMaxLanes];
  bool busy[kMaxLanes] = {};
  std::uint32_t state[4 * kMaxLanes] = {};
  const std::uint8_t* data[kMaxLanes] = {};
  std::size_t started = 0;
  std::uint32_t busyCount = 0;
  for (;;) {
    for (std::uint32_t i = 0; i < n && started < count; ++i) {
      if (busy[i]) continue;
      lanes[i].Start(order[started], inputs[order[started]]);
      ++started;
      for (std::uint32_t w = 0; w < 4; ++w) state[w * n + i] = md5lanes::kInitialState[w];
      busy[i] = true;
      ++busyCount;
    }
    if (busyCount == 0) return;
    // A lane is idle only when nothing waits, so this leaves the few that remain.
    if (busyCount <= path.aloneAt) break;

    std::uint64_t run = std::numeric_limits<std::uint64_t>::max();
    const std::uint8_t* reading[kMaxLanes];
    std::uint32_t readers = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!busy[i]) continue;
      run = std::min(run, lanes[i].left);
      reading[readers++] = lanes[i].next;
    }
    // Idle lanes repeat the busy lanes' blocks in turn, whose bytes are
    // there for the whole run (one lane's bytes read by all the rest slow
    // the kernel down); their state is dropped.
    for (std::uint32_t i = 0, k = 0; i < n; ++i) data[i] = busy[i] ? lanes[i].next : reading[k++ % readers];
    path.kernel(state, data, run);

    for (std::uint32_t i = 0; i < n; ++i) {
      if (!busy[i]) continue;
      md5lanes::md5_lane_t& lane = lanes[i];
      lane.begun = true;
      lane.next += run * kBlockSize;
      lane.left -= run;
      if (lane.left > 0) continue;
      if (!lane.inTail) {
        lane.next = lane.tail;
        lane.left = lane.tailBlocks;
        lane.inTail = true;
        continue;
      }
      const std::uint32_t words[4] = {state[0 * n + i], state[1 * n + i], state[2 * n + i], state[3 * n + i]};
      StoreDigest(words, digests[lane.input]);
      busy[i] = false;
      --busyCount;
    }
  }

  for (std::uint32_t i = 0; i < n; ++i) {
    if (!busy[i]) continue;
    md5lanes::md5_lane_t& lane = lanes[i];
    if (!lane.begun) {
      DigestOne(inputs[lane.input], digests[lane.input]);
      continue;
    }
    std::uint32_t words[4] = {state[0 * n + i], state[1 * n + i], state[2 * n + i], state[3 * n + i]};
    md5lanes::RunBlocks1(words, lane.next, lane.left);
    if (!lane.inTail) md5lanes::RunBlocks1(words, lane.tail, lane.tailBlocks);
    StoreDigest(words, digests[lane.input]);
  }
}

namespace {

// Busy lanes that cost less outside the vectors, interleaved, than in one pass of a kernel
// (bench/md5_batch_bench, BM_Md5LaneSetBusy).
constexpr std::uint32_t kAloneAt = 2;

}  // namespace

struct md5_lane_set_t::lane_t {
  md5lanes::md5_lane_t buffer;
  std::uint32_t state[4] = {};
  bool busy = false;
};

md5_lane_set_t::md5_lane_set_t(std::uint32_t lanes) : m_lanes(lanes) {
  if (lanes == 1 || !IsMd5LanesSupported(lanes))
    throw exc::runtime_exc_t("MD5 digests: this processor cannot digest [%1] buffers side by side.", lanes);
  m_avx2 = DetectMd5Processor().avx2;
  m_slots = std::make_unique<lane_t[]>(lanes);
}

md5_lane_set_t::~md5_lane_set_t() = default;

std::uint32_t md5_lane_set_t::Add(const md5_input_t& input) {
  if (input.data == nullptr && input.size > 0)
    throw exc::runtime_exc_t("MD5 digests: a buffer of [%1] bytes has no data.", input.size);
  for (std::uint32_t i = 0; i < m_lanes; ++i) {
    lane_t& slot = m_slots[i];
    if (slot.busy) continue;
    slot.buffer.Start(0, input);
    std::memcpy(slot.state, md5lanes::kInitialState, sizeof slot.state);
    slot.busy = true;
    ++m_busyCount;
    return i;
  }
  throw exc::runtime_exc_t("MD5 digests: all [%1] lanes are busy.", m_lanes);
}

std::uint32_t md5_lane_set_t::Run(std::uint64_t maxBlocks, finished_t* finished) {
  std::uint32_t busy[kMaxLanes];
  std::uint32_t count = 0;
  std::uint64_t run = std::max<std::uint64_t>(maxBlocks, 1);
  for (std::uint32_t i = 0; i < m_lanes; ++i) {
    if (!m_slots[i].busy) continue;
    busy[count++] = i;
    run = std::min(run, m_slots[i].buffer.left);
  }
  if (count == 0) return 0;

  if (count == 1) {
    lane_t& slot = m_slots[busy[0]];
    md5lanes::RunBlocks1(slot.state, slot.buffer.next, run);
  } else if (count <= kAloneAt) {
    lane_t& one = m_slots[busy[0]];
    lane_t& two = m_slots[busy[1]];
    md5lanes::RunBlocks2(one.state, two.state, one.buffer.next, two.buffer.next, run);
  } else {
    const bool narrow = m_lanes == md5lanes::kAvx2Lanes || (m_avx2 && count <= md5lanes::kAvx2Lanes);
    const std::uint32_t width = narrow ? md5lanes::kAvx2Lanes : md5lanes::kAvx512Lanes;
    // The busy lanes packed into the kernel's first lanes; the rest repeat the busy lanes' blocks
    // in turn (one lane's bytes read by all the rest slow the kernel down), whose bytes are there
    // for the whole run, and their state is dropped.
    alignas(64) std::uint32_t state[4 * kMaxLanes];
    const std::uint8_t* data[kMaxLanes];
    for (std::uint32_t j = 0; j < width; ++j) {
      const lane_t& slot = m_slots[busy[j % count]];
      for (std::uint32_t w = 0; w < 4; ++w) state[w * width + j] = slot.state[w];
      data[j] = slot.buffer.next;
    }
    if (narrow)
      md5lanes::RunBlocksAvx2(state, data, run);
    else
      md5lanes::RunBlocksAvx512(state, data, run);
    for (std::uint32_t j = 0; j < count; ++j)
      for (std::uint32_t w = 0; w < 4; ++w) m_slots[busy[j]].state[w] = state[w * width + j];
  }

  std::uint32_t done = 0;
  for (std::uint32_t j = 0; j < count; ++j) {
    lane_t& slot = m_slots[busy[j]];
    md5lanes::md5_lane_t& lane = slot.buffer;
    lane.next += run * kBlockSize;
    lane.left -= run;
    if (lane.left > 0) continue;
    if (!lane.inTail) {
      lane.next = lane.tail;
      lane.left = lane.tailBlocks;
      lane.inTail = true;
      continue;
    }
    finished[done].lane = busy[j];
    StoreDigest(slot.state, finished[done].digest);
    ++done;
    slot.busy = false;
    --m_busyCount;
  }
  return done;
}

}  // namespace alglib::calc
