// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/workload_stats.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/log/line_sink.h"
#include "core/synch/thread_context.h"
#include "core/util/process.h"

namespace workload {
namespace {

// Busy and idle times are intervals: a stepped wall clock must not distort them.
std::int64_t monotonic_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<std::uint64_t> current_thread_owner() { return synch::CThreadContext::GetCurrent()->GetOwner(); }

std::atomic<time_source_t> g_timeSource{&monotonic_us};
std::atomic<owner_query_t> g_ownerQuery{&current_thread_owner};

std::int64_t now_us() { return g_timeSource.load()(); }

}  // namespace

time_source_t set_time_source(time_source_t source) {
  return g_timeSource.exchange(source != nullptr ? source : &monotonic_us);
}

owner_query_t set_owner_query(owner_query_t query) {
  return g_ownerQuery.exchange(query != nullptr ? query : &current_thread_owner);
}

void CTimeRatioCounter::Begin() {
  if (m_state == kIdle) return;
  const std::int64_t now = now_us();
  if (m_state == kBusy) {
    m_bytes += m_lastBytes;
    const std::int64_t interval = now - m_beginUs;
    if (interval != 0) {
      m_totalUs += interval;
      m_busyUs += m_endUs - m_beginUs;
      m_ratio = static_cast<float>(static_cast<double>(m_busyUs * 100) / static_cast<double>(m_totalUs));
    } else {
      m_ratio = 0;
    }
  }
  m_beginUs = now;
  m_state = kIdle;
}

void CTimeRatioCounter::End(std::int64_t bytes) {
  m_lastBytes = bytes < 0 ? 0 : bytes;
  End();
}

void CTimeRatioCounter::End() {
  if (m_state == kBusy) return;
  m_endUs = now_us();
  m_state = kBusy;
}

void CTimeRatioCounter::Reset() {
  m_busyUs = 0;
  m_totalUs = 0;
  m_bytes = 0;
}

CTimeRatioCounter& CTimeRatioCounterSet::CounterOfThisThread() {
  const std::uint64_t thread = util::get_thread_id();
  std::shared_ptr<CTimeRatioCounter>& counter = m_counters[thread];
  if (!counter) counter = std::make_shared<CTimeRatioCounter>(g_ownerQuery.load()());
  return *counter;
}

void CTimeRatioCounterSet::Begin() {
  std::lock_guard<std::mutex> guard(m_lock);
  CounterOfThisThread().Begin();
}

void CTimeRatioCounterSet::End(std::int64_t bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  CounterOfThisThread().End(bytes);
}

void CTimeRatioCounterSet::End() {
  std::lock_guard<std::mutex> guard(m_lock);
  CounterOfThisThread().End();
}

void CTimeRatioCounterSet::TakeTotals(std::int64_t& longestUs, std::int64_t& bytes) {
  longestUs = 0;
  bytes = 0;
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& [thread, counter] : m_counters) {
    if (counter->GetBusyUs() > longestUs) longestUs = counter->GetBusyUs();
    bytes += counter->GetBytes();
    counter->Reset();
  }
}

std::int32_t CTimeRatioCounterSet::GetRatio(bool ownerOnly, std::uint64_t owner) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::int64_t sum = 0;
  std::int64_t count = 0;
  for (const auto& [thread, counter] : m_counters) {
    if (ownerOnly && (!counter->GetOwner() || *counter->GetOwner() != owner)) continue;
    sum += static_cast<std::int32_t>(counter->GetRatio());
    ++count;
  }
  return count == 0 ? 0 : static_cast<std::int32_t>(sum / count);
}

void CTimeRatioCounterSet::ForgetOwner(std::uint64_t owner) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_counters.begin(); it != m_counters.end();) {
    const auto& counterOwner = it->second->GetOwner();
    if (!counterOwner || *counterOwner == owner) {
      it = m_counters.erase(it);
    } else {
      ++it;
    }
  }
}

CWorkloadStats::CWorkloadStats() : m_startTick(util::get_tick_ms()) {}

void CWorkloadStats::TakeFileTotals(std::int64_t& readLongestUs, std::int64_t& readBytes, std::int64_t& writeLongestUs,
                                    std::int64_t& writeBytes) {
  m_fileRead.TakeTotals(readLongestUs, readBytes);
  m_fileWrite.TakeTotals(writeLongestUs, writeBytes);
}

void CWorkloadStats::TakeNetTotals(std::int64_t& receiveLongestUs, std::int64_t& receiveBytes,
                                   std::int64_t& sendLongestUs, std::int64_t& sendBytes) {
  m_netReceive.TakeTotals(receiveLongestUs, receiveBytes);
  m_netSend.TakeTotals(sendLongestUs, sendBytes);
}

std::int32_t CWorkloadStats::GetAreaReadRatio(std::uint64_t owner) { return m_areaRead.GetRatio(true, owner); }
std::int32_t CWorkloadStats::GetAreaReadRatio() { return GetAreaReadRatio(util::get_thread_id()); }
std::int32_t CWorkloadStats::GetAreaWriteRatio(std::uint64_t owner) { return m_areaWrite.GetRatio(true, owner); }
std::int32_t CWorkloadStats::GetAreaWriteRatio() { return GetAreaWriteRatio(util::get_thread_id()); }

void CWorkloadStats::ForgetOwner(std::uint64_t owner) {
  m_areaRead.ForgetOwner(owner);
  m_areaWrite.ForgetOwner(owner);
  std::lock_guard<std::mutex> guard(m_tickLock);
  m_startTick = util::get_tick_ms();
}

std::uint32_t CWorkloadStats::GetStartTick() const {
  std::lock_guard<std::mutex> guard(m_tickLock);
  return m_startTick;
}

}  // namespace workload

namespace util {
namespace {

constexpr std::uint32_t kCpuSampleIntervalMs = 2000;

struct cpu_sample_t {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0;
};

std::mutex g_cpuLock;
bool g_cpuSampled = false;
cpu_sample_t g_cpuSample;
std::uint32_t g_cpuSampleTick = 0;
double g_cpuUsage = 0;

}  // namespace

workload::CWorkloadStats& get_io_stats() {
  // Never destroyed: files written while the process exits (the performance log's last flush,
  // storages released among the statics) still count their I/O.
  static workload::CWorkloadStats* const stats = new workload::CWorkloadStats();
  return *stats;
}

std::int64_t get_time_us() { return workload::now_us(); }

bool read_proc_stat(std::uint64_t& user, std::uint64_t& nice, std::uint64_t& system, std::uint64_t& idle) {
  static std::atomic<bool> reported{false};
  FILE* file = std::fopen("/proc/stat", "r");
  if (file == nullptr) {
    if (!reported.exchange(true)) logging::core_logs::general.error("Unable to open /proc/stat");
    return false;
  }
  unsigned long long u = 0, n = 0, s = 0, i = 0;
  if (std::fscanf(file, "cpu %llu %llu %llu %llu", &u, &n, &s, &i) == 4) {
    user = u;
    nice = n;
    system = s;
    idle = i;
  }
  std::fclose(file);
  return true;
}

int get_cpu_usage() {
  std::lock_guard<std::mutex> guard(g_cpuLock);
  if (!g_cpuSampled) {
    if (!read_cpu_times(g_cpuSample.user, g_cpuSample.nice, g_cpuSample.system, g_cpuSample.idle)) return 0;
    g_cpuSampled = true;
    g_cpuSampleTick = get_tick_ms();
    return static_cast<int>(g_cpuUsage);
  }
  const std::uint32_t now = get_tick_ms();
  if (now - g_cpuSampleTick < kCpuSampleIntervalMs) return static_cast<int>(g_cpuUsage);
  cpu_sample_t sample;
  if (!read_cpu_times(sample.user, sample.nice, sample.system, sample.idle)) return 0;
  if (sample.user < g_cpuSample.user || sample.nice < g_cpuSample.nice || sample.system < g_cpuSample.system ||
      sample.idle < g_cpuSample.idle) {
    return static_cast<int>(g_cpuUsage);
  }
  const std::uint64_t busy =
      (sample.user + sample.nice + sample.system) - (g_cpuSample.user + g_cpuSample.nice + g_cpuSample.system);
  const std::uint64_t all = busy + (sample.idle - g_cpuSample.idle);
  // No processor time passed: the load is unchanged.
  if (all != 0) g_cpuUsage = static_cast<double>(busy) / static_cast<double>(all) * 100.0;
  g_cpuSample = sample;
  g_cpuSampleTick = now;
  return static_cast<int>(g_cpuUsage);
}

}  // namespace util
