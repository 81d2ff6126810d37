// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "compression/md5_batch_engine.h"
#include "compression/md5_digest_value.h"

namespace alglib::calc {

// Digests the buffers that the threads of one stage hand in about the same time, several at once
// in the batch engine. A thread that finds no batch under way takes the buffers waiting now, its
// own among them, up to the lane count, and digests them for their owners; one that finds a batch
// under way waits for it to end, unless a full batch is waiting, which starts at once. Nobody waits
// for buffers still to come: a lone block goes alone. With one lane every caller digests its own
// buffers at once, side by side with the others.
class md5_gatherer_t {
 public:
  // The process's lanes (ProcessMd5Lanes).
  md5_gatherer_t();
  // A path of its own, as md5_batch_engine_t(lanes).
  explicit md5_gatherer_t(std::uint32_t lanes);
  md5_gatherer_t(const md5_gatherer_t&) = delete;
  md5_gatherer_t& operator=(const md5_gatherer_t&) = delete;

  std::uint32_t GetLaneCount() const { return m_lanes; }

  // digests[i] = MD5 of inputs[i], from any thread; returns when all are done. The buffers stay
  // the caller's and unchanged until then. When the engine fails, every caller with a buffer in
  // that batch fails with its error.
  void Digest(std::span<const md5_input_t> inputs, std::span<digest::SMd5DigestValue> digests);
  digest::SMd5DigestValue Digest(const void* data, std::uint64_t size);

 private:
  struct caller_t;
  struct entry_t {
    caller_t* caller = nullptr;
    std::size_t index = 0;
  };

  // Takes a batch off the waiting line and digests it; `lock` is held on entry and on return.
  void RunBatch(std::unique_lock<std::mutex>& lock);

  static constexpr std::uint32_t kMaxBatch = 16;

  const std::uint32_t m_lanes;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<entry_t> m_waiting;
  std::uint32_t m_running = 0;
  // Engines of batches not under way; one per batch under way is taken out.
  std::deque<md5_batch_engine_t> m_engines;
  std::vector<md5_batch_engine_t*> m_idle;
};

}  // namespace alglib::calc
