// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "compression/md5_batch_engine.h"
#include "compression/md5_digest_value.h"

namespace alglib::calc {

// Digests the buffers that the threads of one stage hand in about the same time, side by side in
// the lanes of a vector path. A thread that finds no lanes under way starts them with its buffers;
// one that comes while they run hands its buffers in and waits: each free lane takes the next
// waiting buffer between two stretches of blocks, so a buffer never waits for others to end nor
// for others to come, and a lone block runs alone. The thread that runs the lanes leaves them to
// one of the waiting owners once its own digests are out. A full batch's worth of buffers waiting
// for lanes starts lanes of its own on its thread. With one lane every caller digests its own
// buffers at once, side by side with the others.
class md5_gatherer_t {
 public:
  // The process's lanes (ProcessMd5Lanes).
  md5_gatherer_t();
  // A path of its own, as md5_batch_engine_t(lanes).
  explicit md5_gatherer_t(std::uint32_t lanes);
  md5_gatherer_t(const md5_gatherer_t&) = delete;
  md5_gatherer_t& operator=(const md5_gatherer_t&) = delete;
  ~md5_gatherer_t();

  std::uint32_t GetLaneCount() const { return m_lanes; }

  // digests[i] = MD5 of inputs[i], from any thread; returns when all are done. The buffers stay
  // the caller's and unchanged until then. Fails, before any digest, for spans of different
  // lengths or a buffer with bytes but no data, and for want of memory.
  void Digest(std::span<const md5_input_t> inputs, std::span<digest::SMd5DigestValue> digests);
  digest::SMd5DigestValue Digest(const void* data, std::uint64_t size);

 private:
  struct caller_t;
  struct entry_t {
    caller_t* caller = nullptr;
    std::size_t index = 0;
  };
  // One set of lanes under way, run by one thread at a time.
  struct run_t;

  // A run without a thread that self should run, if any; `lock` held.
  run_t* FindIdleRun(const caller_t& self) const;
  bool StartsRun() const;
  // Starts a run for the waiting buffers; `lock` held. Fails only for want of memory.
  run_t* StartRun();
  // Runs the lanes, taking waiting buffers into free lanes, while one of self's buffers is in them
  // or waits; `lock` is held on entry and on return. Never fails.
  void Drive(run_t& run, caller_t& self, std::unique_lock<std::mutex>& lock) noexcept;

  const std::uint32_t m_lanes;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<entry_t> m_waiting;
  // Every run made; those in m_active are under way, the others wait to be used again.
  std::deque<std::unique_ptr<run_t>> m_runs;
  std::vector<run_t*> m_active;
  std::vector<run_t*> m_spare;
};

}  // namespace alglib::calc
