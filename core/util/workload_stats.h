// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace workload {

// How busy one thread is with one kind of blocking I/O. An operation's
// duration and bytes are booked when the same thread begins its next one;
// the ratio is the busy share over all complete intervals since the last
// collection. Touched only under its set's mutex.
class CTimeRatioCounter {
 public:
  explicit CTimeRatioCounter(std::shared_ptr<std::uint64_t> owner) : m_owner(std::move(owner)) {}

  void Begin();
  void End(std::int64_t bytes);
  void End();
  // The sums back to 0; the ratio keeps its last value.
  void Reset();

  const std::shared_ptr<std::uint64_t>& GetOwner() const { return m_owner; }
  std::int64_t GetBusyUs() const { return m_busyUs; }
  std::int64_t GetTotalUs() const { return m_totalUs; }
  std::int64_t GetBytes() const { return m_bytes; }
  float GetRatio() const { return m_ratio; }

 private:
  enum : std::int32_t { kNew = 0, kIdle = 1, kBusy = 2 };

  std::shared_ptr<std::uint64_t> m_owner;
  std::int32_t m_state = kNew;
  std::int64_t m_beginUs = 0;
  std::int64_t m_endUs = 0;
  std::int64_t m_lastBytes = 0;
  std::int64_t m_busyUs = 0;
  std::int64_t m_totalUs = 0;
  std::int64_t m_bytes = 0;
  float m_ratio = 0;
};

// One counter per reporting thread (by pthread id) for one kind of I/O.
class CTimeRatioCounterSet {
 public:
  void Begin();
  void End(std::int64_t bytes);
  void End();
  // The largest busy time of any counter and the sum of their bytes; resets
  // every counter's sums.
  void TakeTotals(std::int64_t& longestUs, std::int64_t& bytes);
  // Mean of the whole-percent ratios of the counters owned by the thread
  // (all counters when ownerOnly is false); 0 when there is none.
  std::int32_t GetRatio(bool ownerOnly, std::uint64_t owner);
  // Drops the counters without an owner or owned by the thread.
  void ForgetOwner(std::uint64_t owner);

 private:
  CTimeRatioCounter& CounterOfThisThread();

  std::mutex m_lock;
  std::map<std::uint64_t, std::shared_ptr<CTimeRatioCounter>> m_counters;
};

// Workload of the process's blocking I/O: six counter sets, each with its
// own mutex, so threads report into different sets without contention.
class CWorkloadStats {
 public:
  CWorkloadStats();

  void BeginAreaRead() { m_areaRead.Begin(); }
  void EndAreaRead() { m_areaRead.End(); }
  void BeginAreaWrite() { m_areaWrite.Begin(); }
  void EndAreaWrite() { m_areaWrite.End(); }
  void BeginFileRead() { m_fileRead.Begin(); }
  // A negative result counts as 0 bytes.
  void EndFileRead(std::int64_t bytes) { m_fileRead.End(bytes); }
  void BeginFileWrite() { m_fileWrite.Begin(); }
  void EndFileWrite(std::int64_t bytes) { m_fileWrite.End(bytes); }
  void BeginNetSend() { m_netSend.Begin(); }
  void EndNetSend(std::int64_t bytes) { m_netSend.End(bytes); }
  void BeginNetReceive() { m_netReceive.Begin(); }
  void EndNetReceive(std::int64_t bytes) { m_netReceive.End(bytes); }

  void TakeFileTotals(std::int64_t& readLongestUs, std::int64_t& readBytes, std::int64_t& writeLongestUs,
                      std::int64_t& writeBytes);
  void TakeNetTotals(std::int64_t& receiveLongestUs, std::int64_t& receiveBytes, std::int64_t& sendLongestUs,
                     std::int64_t& sendBytes);
  std::int32_t GetAreaReadRatio(std::uint64_t owner);
  std::int32_t GetAreaReadRatio();
  std::int32_t GetAreaWriteRatio(std::uint64_t owner);
  std::int32_t GetAreaWriteRatio();
  std::int32_t GetAverageAreaReadRatio() { return m_areaRead.GetRatio(false, 0); }
  std::int32_t GetAverageAreaWriteRatio() { return m_areaWrite.GetRatio(false, 0); }
  void ForgetOwner(std::uint64_t owner);
  std::uint32_t GetStartTick() const;

 private:
  CTimeRatioCounterSet m_areaRead;
  CTimeRatioCounterSet m_areaWrite;
  CTimeRatioCounterSet m_fileRead;
  CTimeRatioCounterSet m_fileWrite;
  CTimeRatioCounterSet m_netSend;
  CTimeRatioCounterSet m_netReceive;
  mutable std::mutex m_tickLock;
  std::uint32_t m_startTick;
};

// The owner of the calling thread's context (its thread id), looked up once
// per new counter; may be empty. Until thread contexts are installed here,
// counters have no owner.
using owner_query_t = std::shared_ptr<std::uint64_t> (*)();
// Returns the previous query; null restores the default.
owner_query_t set_owner_query(owner_query_t query);

// Microseconds of the wall clock (CLOCK_REALTIME), as the counters measure.
using time_source_t = std::int64_t (*)();
// For tests that step the clock; null restores the wall clock.
time_source_t set_time_source(time_source_t source);

}  // namespace workload

namespace util {

// The process-wide statistics, built on first call.
workload::CWorkloadStats& get_io_stats();
std::int64_t get_time_us();
// Processor load in whole percent, sampled from /proc/stat at most every 2 s.
int get_cpu_usage();
// The first "cpu" line's user, nice, system and idle counters; false when
// /proc/stat cannot be opened (true even when the line does not match).
bool read_proc_stat(std::uint64_t& user, std::uint64_t& nice, std::uint64_t& system, std::uint64_t& idle);
// The processor's counters get_cpu_usage samples: "/proc/stat" in the Linux
// build; GetSystemTimes in the Windows build (nice 0, system the kernel time
// without the idle time it includes). False when they cannot be read.
bool read_cpu_times(std::uint64_t& user, std::uint64_t& nice, std::uint64_t& system, std::uint64_t& idle);

}  // namespace util
