// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "compression/digest_engine.h"
#include "compression/md5_digest_value.h"

namespace alglib::calc {

// One buffer of a batch: its bytes stay the caller's and unchanged for the
// call. A null pointer is allowed only with size 0.
struct md5_input_t {
  const void* data = nullptr;
  std::uint64_t size = 0;
};

// What the processor offers the batch engine: AVX2, and AVX-512F with
// AVX-512BW.
struct md5_processor_t {
  bool avx2 = false;
  bool avx512 = false;
};

// The processor this runs on; both false outside x86-64.
md5_processor_t DetectMd5Processor();

// The lanes for a setting of EXTRACT_MD5_LANES: "16", "8" or "1" ask for
// that many, "auto", nothing or any other text for the widest the processor
// has. A request the processor cannot run gets the widest it has below the
// request, down to 1, which it always has.
std::uint32_t ChooseMd5Lanes(std::string_view setting, md5_processor_t processor);

// The process's lanes: the environment variable EXTRACT_MD5_LANES and this
// processor, both read on the first call only.
std::uint32_t ProcessMd5Lanes();

// Whether this processor runs the path of that many lanes: 1 always, 8 and
// 16 with the processor features above, nothing else.
bool IsMd5LanesSupported(std::uint32_t lanes);

// MD5 of many buffers at once. With 8 lanes (AVX2) or 16 (AVX-512) the
// buffers are digested side by side in the lanes of vector registers; a
// lane whose buffer ends takes the next buffer of the batch or drops out,
// so buffers of any lengths share a batch. With 1 lane, and for a batch
// too small to fill the vector lanes usefully, each buffer goes through the
// one-at-a-time engine (OpenSSL), whose digests every path equals.
// One thread at a time; engines on different threads are independent.
class md5_batch_engine_t {
 public:
  // The process's lanes (ProcessMd5Lanes).
  md5_batch_engine_t();
  // A path of its own, for tests and benchmarks: 1, 8 or 16 lanes that
  // this processor runs (IsMd5LanesSupported), or the construction fails.
  explicit md5_batch_engine_t(std::uint32_t lanes);

  // How many buffers one pass digests side by side: a stage gathers up to
  // this many before it calls Digest, and does not wait for more.
  std::uint32_t GetLaneCount() const { return m_lanes; }

  // digests[i] = MD5 of inputs[i], for any number of buffers of any sizes.
  // The spans must be of equal length; inputs and digests may not overlap.
  // Fails only as the one-at-a-time engine fails, and then the digests are
  // unspecified.
  void Digest(std::span<const md5_input_t> inputs, std::span<digest::SMd5DigestValue> digests);

 private:
  void DigestOne(const md5_input_t& input, digest::SMd5DigestValue& digest);
  void DigestInLanes(std::span<const md5_input_t> inputs, std::span<digest::SMd5DigestValue> digests);

  std::uint32_t m_lanes;
  md5_digest_engine_t m_single;
};

// Buffers digested side by side in the lanes of one vector path, a stretch of blocks at a time,
// taking new buffers in between: a lane whose buffer ends is free for the next one at once, so a
// buffer that comes while others are under way joins them instead of waiting for them to end, and
// one that stays alone runs on its own at a lone digest's speed. Each stretch runs the narrowest
// kernel that holds the busy lanes. One thread at a time.
class md5_lane_set_t {
 public:
  static constexpr std::uint32_t kMaxLanes = 16;

  struct finished_t {
    std::uint32_t lane = 0;
    digest::SMd5DigestValue digest;
  };

  // 8 or 16 lanes that this processor runs (IsMd5LanesSupported), or the construction fails.
  explicit md5_lane_set_t(std::uint32_t lanes);
  md5_lane_set_t(const md5_lane_set_t&) = delete;
  md5_lane_set_t& operator=(const md5_lane_set_t&) = delete;
  ~md5_lane_set_t();

  std::uint32_t GetLaneCount() const { return m_lanes; }
  std::uint32_t GetBusyCount() const { return m_busyCount; }

  // Puts the buffer in a free lane and returns the lane. Only with a lane free; the buffer's
  // bytes stay the caller's and unchanged until its digest is out.
  std::uint32_t Add(const md5_input_t& input);

  // Runs every busy lane on by at most maxBlocks 64-byte blocks (by fewer when a lane's run of
  // whole blocks or its padded tail ends first). The lanes whose buffers end are written to
  // finished (room for kMaxLanes) and free; returns how many.
  std::uint32_t Run(std::uint64_t maxBlocks, finished_t* finished);

 private:
  struct lane_t;

  std::uint32_t m_lanes;
  std::uint32_t m_busyCount = 0;
  // Whether a 16-lane set may run a few busy lanes in the 8-lane kernel.
  bool m_avx2 = false;
  std::unique_ptr<lane_t[]> m_slots;
};

}  // namespace alglib::calc
