// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/md5_gatherer.h"

#include <algorithm>
#include <thread>

#include "core/exc/exceptions.h"

namespace alglib::calc {

namespace {

// Blocks each lane runs between two looks at the waiting line: a sixteenth of a 1 MiB block, so
// that a newcomer joins within a few tenths of a millisecond, and long beside the lock and the
// turn the other threads may take (bench/restore_bench.sh on two cores).
constexpr std::uint64_t kStretchBlocks = 1024;
// While no more lanes than this are busy, the thread running them lets the stage's other ready
// threads go first after each stretch: on a machine with few cores they make the next blocks,
// which then share the lanes, instead of waiting while a lone block runs at a lone block's cost.
// Nothing waits for blocks still to come: with nobody else ready the lanes run on at once.
constexpr std::uint32_t kFewLanes = 8;

}  // namespace

struct md5_gatherer_t::caller_t {
  std::span<const md5_input_t> inputs;
  std::span<digest::SMd5DigestValue> digests;
  // Buffers whose digests are not out yet, and those of them still waiting for a lane.
  std::size_t left = 0;
  std::size_t queued = 0;
};

struct md5_gatherer_t::run_t {
  explicit run_t(std::uint32_t count) : lanes(count) {}

  bool Holds(const caller_t& caller) const {
    for (std::uint32_t i = 0; i < lanes.GetLaneCount(); ++i)
      if (owners[i].caller == &caller) return true;
    return false;
  }

  md5_lane_set_t lanes;
  // The buffer in each lane; a free lane's caller is null.
  entry_t owners[md5_lane_set_t::kMaxLanes];
  // Lanes holding a buffer as the lock sees them: the thread running them may be past that.
  std::uint32_t busy = 0;
  bool driven = false;
};

md5_gatherer_t::md5_gatherer_t() : md5_gatherer_t(ProcessMd5Lanes()) {}

md5_gatherer_t::md5_gatherer_t(std::uint32_t lanes) : m_lanes(lanes) {
  // Refuses a path this processor lacks before any caller comes.
  if (!IsMd5LanesSupported(lanes))
    throw exc::runtime_exc_t("MD5 digests: this processor cannot digest [%1] buffers at once.", lanes);
  if (lanes == 1) return;
  m_runs.push_back(std::make_unique<run_t>(lanes));
  m_active.reserve(1);
  m_spare.reserve(1);
  m_spare.push_back(m_runs.back().get());
}

md5_gatherer_t::~md5_gatherer_t() = default;

digest::SMd5DigestValue md5_gatherer_t::Digest(const void* data, std::uint64_t size) {
  const md5_input_t input{data, size};
  digest::SMd5DigestValue digest;
  Digest(std::span<const md5_input_t>(&input, 1), std::span<digest::SMd5DigestValue>(&digest, 1));
  return digest;
}

void md5_gatherer_t::Digest(std::span<const md5_input_t> inputs, std::span<digest::SMd5DigestValue> digests) {
  if (inputs.size() != digests.size())
    throw exc::runtime_exc_t("MD5 digests: [%1] buffers but room for [%2] digests.", inputs.size(), digests.size());
  if (inputs.empty()) return;
  if (m_lanes == 1) {
    // Nothing to gain from company: each caller digests on its own thread.
    md5_batch_engine_t engine(1);
    engine.Digest(inputs, digests);
    return;
  }
  // Refused here, so that no lane ever holds a buffer it cannot read.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].data == nullptr && inputs[i].size > 0)
      throw exc::runtime_exc_t("MD5 digests: buffer [%1] of [%2] bytes has no data.", i, inputs[i].size);

  caller_t self{inputs, digests, 0, 0};
  std::unique_lock<std::mutex> lock(m_lock);
  try {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      m_waiting.push_back(entry_t{&self, i});
      ++self.left;
      ++self.queued;
    }
  } catch (...) {
    // The lock was held all along: no lane has taken any of them.
    std::erase_if(m_waiting, [&](const entry_t& entry) { return entry.caller == &self; });
    throw;
  }
  while (self.left > 0) {
    run_t* run = FindIdleRun(self);
    if (run == nullptr && self.queued > 0 && StartsRun()) {
      try {
        run = StartRun();
      } catch (...) {
        // Runs under way take the waiting buffers in time; without one nothing would.
        if (!m_active.empty()) {
          m_changed.wait(lock);
          continue;
        }
        std::erase_if(m_waiting, [&](const entry_t& entry) { return entry.caller == &self; });
        throw;
      }
    }
    if (run != nullptr)
      Drive(*run, self, lock);
    else
      m_changed.wait(lock);
  }
}

md5_gatherer_t::run_t* md5_gatherer_t::FindIdleRun(const caller_t& self) const {
  run_t* any = nullptr;
  for (run_t* run : m_active) {
    if (run->driven) continue;
    if (run->Holds(self)) return run;
    if (any == nullptr) any = run;
  }
  // Another's lanes only while buffers of self wait: they may go to those lanes.
  return self.queued > 0 ? any : nullptr;
}

bool md5_gatherer_t::StartsRun() const {
  if (m_active.empty()) return true;
  // Lanes free now take waiting buffers at their next look; a full batch beyond them goes at once.
  std::size_t free = 0;
  for (const run_t* run : m_active) free += m_lanes - run->busy;
  return m_waiting.size() >= free + m_lanes;
}

md5_gatherer_t::run_t* md5_gatherer_t::StartRun() {
  run_t* run = nullptr;
  if (m_spare.empty()) {
    m_runs.push_back(std::make_unique<run_t>(m_lanes));
    run = m_runs.back().get();
  } else {
    run = m_spare.back();
    m_spare.pop_back();
  }
  // Room for every run in both lists, so that moving one between them cannot fail.
  try {
    m_active.reserve(m_runs.size());
    m_spare.reserve(m_runs.size());
  } catch (...) {
    m_spare.push_back(run);
    throw;
  }
  m_active.push_back(run);
  return run;
}

void md5_gatherer_t::Drive(run_t& run, caller_t& self, std::unique_lock<std::mutex>& lock) noexcept {
  run.driven = true;
  md5_lane_set_t::finished_t finished[md5_lane_set_t::kMaxLanes];
  for (;;) {
    while (run.busy < m_lanes && !m_waiting.empty()) {
      const entry_t entry = m_waiting.front();
      m_waiting.pop_front();
      --entry.caller->queued;
      run.owners[run.lanes.Add(entry.caller->inputs[entry.index])] = entry;
      ++run.busy;
    }
    if (run.busy == 0) {
      run.driven = false;
      std::erase(m_active, &run);
      m_spare.push_back(&run);
      return;
    }
    if (self.left == 0 || (self.queued == 0 && !run.Holds(self))) {
      // The owners of the busy lanes wait: one of them runs the lanes on.
      run.driven = false;
      m_changed.notify_all();
      return;
    }
    const bool few = run.busy <= kFewLanes;
    lock.unlock();
    const std::uint32_t done = run.lanes.Run(kStretchBlocks, finished);
    if (few) std::this_thread::yield();
    lock.lock();
    for (std::uint32_t i = 0; i < done; ++i) {
      entry_t& owner = run.owners[finished[i].lane];
      owner.caller->digests[owner.index] = finished[i].digest;
      --owner.caller->left;
      owner = entry_t{};
    }
    run.busy -= done;
    if (done > 0) m_changed.notify_all();
  }
}

}  // namespace alglib::calc
