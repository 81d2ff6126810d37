// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/throttling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/process.h"

namespace io {

namespace {

class system_clock_t : public throttling_clock_t {
 public:
  std::uint32_t NowMs() override { return util::get_tick_ms(); }
  void SleepMs(std::int32_t ms) override { util::sleep_ms(ms); }
};

}  // namespace

std::shared_ptr<throttling_clock_t> make_system_throttling_clock() { return std::make_shared<system_clock_t>(); }

// m_clock is declared before m_windowStart and so is initialised first; the tick is read through
// the member because the parameter has been moved from.
traffic_counter_t::traffic_counter_t(std::shared_ptr<throttling_clock_t> clock)
    : m_clock(std::move(clock)), m_windowStart(m_clock->NowMs()) {}

void traffic_counter_t::Add(std::uint32_t total_ms, std::uint32_t io_ms, std::uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  m_totalMs += total_ms;
  m_ioMs += io_ms;
  m_bytes += bytes;
}

void traffic_counter_t::TakeCounters(std::uint32_t& total_ms, std::uint32_t& io_ms, std::uint64_t& bytes,
                                     std::uint32_t& elapsed_ms) {
  std::lock_guard lock(m_mutex);
  // Read under the lock, so that the end of this window and the start of the next are the same
  // tick.
  const std::uint32_t now = m_clock->NowMs();
  total_ms = std::exchange(m_totalMs, 0);
  io_ms = std::exchange(m_ioMs, 0);
  bytes = std::exchange(m_bytes, 0);
  // The unsigned difference stays right across a wrap of the tick: from 4294967290 to 10 gives 16
  // ms.
  elapsed_ms = now - std::exchange(m_windowStart, now);
}

void traffic_counter_t::TakeStatistics(bool& throttled, double& kib_per_second) {
  std::uint32_t total_ms = 0;
  std::uint32_t io_ms = 0;
  std::uint64_t bytes = 0;
  std::uint32_t elapsed_ms = 0;
  // Taking the counters also clears them, so two callers polling the same channel would split its
  // traffic between them.
  TakeCounters(total_ms, io_ms, bytes, elapsed_ms);
  throttled = false;
  kib_per_second = 0;
  if (bytes == 0) return;
  // In 64 bits: elapsed × 1024 in 32 bits wrapped after about 70 minutes.
  // A snapshot taken within the same millisecond counts as one millisecond.
  const std::uint64_t divisor = std::max<std::uint64_t>(elapsed_ms, 1) * 1024;
  // For example, 1048576 bytes in 2000 ms give 1048576 × 1000 / (2000 × 1024) = 512 KiB/s.
  kib_per_second = static_cast<double>(bytes) * 1000.0 / static_cast<double>(divisor);
  // With 1000 ms in total, 700 ms of device time counts as throttled (750 > 700), while 800 ms
  // does not.
  throttled = total_ms * 0.75 > io_ms;
}

rate_limiter_t::rate_limiter_t(std::shared_ptr<throttling_clock_t> clock)
    : m_clock(std::move(clock)), m_windowStart(m_clock->NowMs()) {}

// Restarts the window along with the rate, so that bytes moved at the old rate are not charged at
// the new one.
void rate_limiter_t::SetRate(double rate) {
  std::lock_guard lock(m_rateMutex);
  m_rate = rate;
  m_windowStart = m_clock->NowMs();
  m_windowBytes = 0;
}

double rate_limiter_t::GetRate() const {
  std::lock_guard lock(m_rateMutex);
  return m_rate;
}

std::pair<bool, double> rate_limiter_t::IsLimited() const {
  const double rate = m_rate.load(std::memory_order_relaxed);
  return {rate > 0, rate};
}

void rate_limiter_t::ResetWindow() {
  m_windowStart = m_clock->NowMs();
  m_windowBytes = 0;
}

std::uint64_t rate_limiter_t::GetMaxChunk(std::uint64_t n) const {
  std::lock_guard lock(m_windowMutex);
  const double rate = m_rate.load(std::memory_order_relaxed);
  // Written as a negation so that a NaN rate also counts as unlimited.
  if (!(rate > 0)) return n;
  const double bytes_per_second = std::trunc(rate * 1024);
  // Keeps the multiplication by kChunkMs below within 64 bits; a rate this high is treated as no
  // limit.
  if (bytes_per_second >= 18446744073709551615.0 / kChunkMs) return n;
  // At 100 KiB/s this is 102400 × 500 / 1000 = 51200 bytes.
  const std::uint64_t chunk = static_cast<std::uint64_t>(bytes_per_second) * kChunkMs / 1000;
  // A rate below 2 bytes a second would give empty chunks, and a transfer
  // that never moves on.
  return std::max<std::uint64_t>(1, std::min(n, chunk));
}

// Compares the time the window's bytes should have taken with the time that has passed, and sleeps
// off the lead. Call it after the transfer, with the bytes really moved.
void rate_limiter_t::Account(std::uint64_t bytes) {
  std::lock_guard lock(m_windowMutex);
  if (!(m_rate.load(std::memory_order_relaxed) > 0)) return;
  const std::uint32_t elapsed = m_clock->NowMs() - m_windowStart;
  const std::uint64_t window_bytes = m_windowBytes += bytes;
  // Takes the rate mutex while the window mutex is held. SetRate takes just the rate mutex, so the
  // two cannot deadlock.
  const double rate = GetRate();
  if (!(rate > 0)) return;
  // Counts whole KiB, so a window below 1024 bytes expects 0 ms. At 100 KiB/s, 51200 bytes are 50
  // KiB and expect 500 ms.
  const double expected_ms = std::trunc(static_cast<double>(window_bytes >> 10) * 1000.0 / rate);
  // Capped first, because converting a double outside the target's range is undefined behaviour.
  const std::uint32_t expected =
      expected_ms >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(expected_ms);
  if (elapsed < expected) {
    // Signed, as the tolerance can take it below zero. With 500 ms expected, 20 ms elapsed means a
    // sleep of 380 ms, and 450 ms elapsed gives -50 and no sleep.
    const std::int64_t wait = static_cast<std::int64_t>(expected) - elapsed - kToleranceMs;
    if (wait > 0) m_clock->SleepMs(static_cast<std::int32_t>(std::min<std::int64_t>(wait, INT32_MAX)));
  }
  // Time left unused in a window counts as credit for later bytes; starting anew bounds that
  // credit. At 100 KiB/s the window ends once it holds more than 400 KiB.
  if (expected > kWindowMs) {
    m_windowStart = m_clock->NowMs();
    m_windowBytes = 0;
  }
}

CNetworkTrottlingCtx::CNetworkTrottlingCtx() : CNetworkTrottlingCtx(make_system_throttling_clock()) {}

CNetworkTrottlingCtx::CNetworkTrottlingCtx(std::shared_ptr<throttling_clock_t> clock)
    : m_clock(std::move(clock)),
      m_networkReadStats(m_clock),
      m_networkWriteStats(m_clock),
      m_archiveReadStats(m_clock),
      m_archiveWriteStats(m_clock),
      m_networkReadLimit(m_clock),
      m_networkWriteLimit(m_clock),
      m_archiveReadLimit(m_clock),
      m_archiveWriteLimit(m_clock) {}

std::uint64_t CNetworkTrottlingCtx::Transfer(IIoOp& operation, std::uint64_t length, rate_limiter_t& limiter,
                                             traffic_counter_t& counter) {
  std::uint64_t sum = 0;
  while (length != 0) {
    // At 100 KiB/s, a length of 120000 goes as chunks of 51200, 51200 and 17600 bytes.
    const std::uint64_t chunk = limiter.GetMaxChunk(length);
    const std::uint32_t start = m_clock->NowMs();
    const std::uint64_t moved = operation.Execute(chunk);
    // Taken before Account, so its sleep falls into the total time but not the device time.
    // TakeStatistics detects throttling from that gap.
    const std::uint32_t io_end = m_clock->NowMs();
    // Leaves before the accounting, so an error value is never charged as traffic. Chunks already
    // moved stay in the statistics but are not part of the result.
    if (moved > chunk) return moved;
    limiter.Account(moved);
    counter.Add(m_clock->NowMs() - start, io_end - start, moved);
    sum += moved;
    // A short count means the data (or the room) ended: going on would ask
    // the device again past it, at the wrong buffer position.
    if (moved < chunk) break;
    // The chunk was moved in full here and is never larger than the remaining length, so this
    // cannot wrap below zero.
    length -= chunk;
  }
  return sum;
}

std::uint64_t CNetworkTrottlingCtx::ReadNetwork(void* buffer, std::uint64_t length,
                                                const std::shared_ptr<io_dev_t>& device) {
  CIoOp<char> operation(device, static_cast<char*>(buffer));
  return Transfer(operation, length, m_networkReadLimit, m_networkReadStats);
}

std::uint64_t CNetworkTrottlingCtx::WriteNetwork(const void* buffer, std::uint64_t length,
                                                 const std::shared_ptr<io_dev_t>& device) {
  CIoOp<const char> operation(device, static_cast<const char*>(buffer));
  return Transfer(operation, length, m_networkWriteLimit, m_networkWriteStats);
}

std::uint64_t CNetworkTrottlingCtx::ReadArchive(void* buffer, std::uint64_t length,
                                                const std::shared_ptr<io_dev_t>& device) {
  CIoOp<char> operation(device, static_cast<char*>(buffer));
  return Transfer(operation, length, m_archiveReadLimit, m_archiveReadStats);
}

std::uint64_t CNetworkTrottlingCtx::WriteArchive(const void* buffer, std::uint64_t length,
                                                 const std::shared_ptr<io_dev_t>& device) {
  CIoOp<const char> operation(device, static_cast<const char*>(buffer));
  return Transfer(operation, length, m_archiveWriteLimit, m_archiveWriteStats);
}

// Reading the figures starts a new window on both channels.
void CNetworkTrottlingCtx::GetNetworkStatistics(bool& read_throttled, bool& write_throttled, double& read_rate,
                                                double& write_rate) {
  m_networkReadStats.TakeStatistics(read_throttled, read_rate);
  m_networkWriteStats.TakeStatistics(write_throttled, write_rate);
}

void CNetworkTrottlingCtx::GetArchiveStatistics(bool& read_throttled, bool& write_throttled, double& read_rate,
                                                double& write_rate) {
  m_archiveReadStats.TakeStatistics(read_throttled, read_rate);
  m_archiveWriteStats.TakeStatistics(write_throttled, write_rate);
}

CThrottledArchiveIoDev::CThrottledArchiveIoDev(std::shared_ptr<io_dev_t> inner,
                                               std::shared_ptr<CNetworkTrottlingCtx> context)
    : m_inner(std::move(inner)), m_context(std::move(context)) {}

namespace {

// Returns a reference into the holder, which is good only until the holder is reset. The holder is
// empty after Close.
const std::shared_ptr<io_dev_t>& OpenDevice(const auto_close_dev_t& holder) {
  if (!holder.get()) throw exc::runtime_exc_t("Throttled archive device is closed.");
  return holder.get();
}

}  // namespace

std::uint64_t CThrottledArchiveIoDev::Read(void* buffer, std::uint64_t length) {
  try {
    // Checked inside the try, so a closed device is reported under the read message too.
    const auto& inner = OpenDevice(m_inner);
    return m_context ? m_context->ReadArchive(buffer, length, inner) : inner->Read(buffer, length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from throttled archive device.", e);
  }
}

std::uint64_t CThrottledArchiveIoDev::Write(const void* buffer, std::uint64_t length) {
  try {
    const auto& inner = OpenDevice(m_inner);
    return m_context ? m_context->WriteArchive(buffer, length, inner) : inner->Write(buffer, length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write data into throttled archive device.", e);
  }
}

// From here on, Read and Write fail in OpenDevice.
void CThrottledArchiveIoDev::Close() {
  m_inner.Close();
  // A device that cannot be closed is dropped all the same.
  m_inner.Reset();
}

}  // namespace io
