// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/io/io_dev.h"
#include "io/auto_close_dev.h"
#include "io/closeable_dev.h"

namespace io {

// The repository's one rate limit, KiB/s; not above 0 means unlimited.
// Read and written without locking.
class CRepositoryThrottlingCtx {
 public:
  void SetRate(double rate) { m_rate = rate; }
  double GetRate() const { return m_rate; }
  // (rate > 0, rate).
  std::pair<bool, double> IsLimited() const { return {m_rate > 0, m_rate}; }

 private:
  double m_rate = 0;
};

// The millisecond tick and the sleep that throttling runs on; tests put a
// scripted clock here.
class throttling_clock_t {
 public:
  virtual ~throttling_clock_t() = default;
  // Wraps at 2^32; intervals are unsigned differences.
  virtual std::uint32_t NowMs() = 0;
  virtual void SleepMs(std::int32_t ms) = 0;
};

// util::get_tick_ms and util::sleep_ms.
std::shared_ptr<throttling_clock_t> make_system_throttling_clock();

// Statistics of one traffic channel since the last snapshot.
class traffic_counter_t {
 public:
  explicit traffic_counter_t(std::shared_ptr<throttling_clock_t> clock);

  void Add(std::uint32_t total_ms, std::uint32_t io_ms, std::uint64_t bytes);
  // The sums and the milliseconds since the last snapshot; then starts a new one.
  void TakeCounters(std::uint32_t& total_ms, std::uint32_t& io_ms, std::uint64_t& bytes, std::uint32_t& elapsed_ms);
  // KiB/s over the time since the last snapshot, and whether more than a
  // quarter of the chunks' time went into throttling waits.
  void TakeStatistics(bool& throttled, double& kib_per_second);

 private:
  std::shared_ptr<throttling_clock_t> m_clock;
  std::mutex m_mutex;
  std::uint32_t m_windowStart;
  std::uint32_t m_totalMs = 0;
  std::uint32_t m_ioMs = 0;
  std::uint64_t m_bytes = 0;
};

// Rate limit of one channel. Account sleeps while holding the window mutex,
// so concurrent users of a channel take their waits in turn. Rate changes
// take only the rate mutex and never wait for a sleeping Account.
class rate_limiter_t {
 public:
  // A channel may run this far ahead of its rate without waiting.
  static constexpr std::int64_t kToleranceMs = 100;
  // A window whose traffic should have taken longer than this starts anew.
  static constexpr std::uint32_t kWindowMs = 4000;
  // A chunk carries at most this much time of traffic at the rate.
  static constexpr std::uint64_t kChunkMs = 500;

  explicit rate_limiter_t(std::shared_ptr<throttling_clock_t> clock);

  void SetRate(double rate);
  double GetRate() const;
  std::pair<bool, double> IsLimited() const;
  void ResetWindow();
  // n unlimited; otherwise at most the bytes of 500 ms at the rate, and at least 1.
  std::uint64_t GetMaxChunk(std::uint64_t n) const;
  void Account(std::uint64_t bytes);

 private:
  std::shared_ptr<throttling_clock_t> m_clock;
  mutable std::mutex m_windowMutex;
  mutable std::mutex m_rateMutex;
  // Atomic because a rate change resets the window without the window mutex.
  std::atomic<std::uint32_t> m_windowStart;
  std::atomic<std::uint64_t> m_windowBytes{0};
  std::atomic<double> m_rate{0};
};

// Four traffic channels, each with its own limit (KiB/s, unlimited at first)
// and statistics. A transfer goes in chunks of at most half a second of
// traffic at the channel's rate; after each chunk the caller sleeps for as
// long as the channel runs ahead of its rate.
class CNetworkTrottlingCtx {
 public:
  // One pending transfer.
  class IIoOp {
   public:
    virtual ~IIoOp() = default;
    // Moves the next n bytes; returns the device's count.
    virtual std::uint64_t Execute(std::uint64_t n) = 0;
  };

  // Reads (Char = char) or writes (Char = char const) through a device,
  // advancing by what the device moved.
  template <class Char>
  class CIoOp : public IIoOp {
   public:
    CIoOp(std::shared_ptr<io_dev_t> device, Char* cursor) : m_device(std::move(device)), m_cursor(cursor) {}
    std::uint64_t Execute(std::uint64_t n) override {
      std::uint64_t moved;
      if constexpr (std::is_const_v<Char>) {
        moved = m_device->Write(m_cursor, n);
      } else {
        moved = m_device->Read(m_cursor, n);
      }
      if (moved <= n) m_cursor += moved;
      return moved;
    }

   private:
    std::shared_ptr<io_dev_t> m_device;
    Char* m_cursor;
  };

  CNetworkTrottlingCtx();
  explicit CNetworkTrottlingCtx(std::shared_ptr<throttling_clock_t> clock);
  CNetworkTrottlingCtx(const CNetworkTrottlingCtx&) = delete;
  CNetworkTrottlingCtx& operator=(const CNetworkTrottlingCtx&) = delete;

  void SetNetworkReadRate(double rate) { m_networkReadLimit.SetRate(rate); }
  void SetNetworkWriteRate(double rate) { m_networkWriteLimit.SetRate(rate); }
  void SetArchiveReadRate(double rate) { m_archiveReadLimit.SetRate(rate); }
  void SetArchiveWriteRate(double rate) { m_archiveWriteLimit.SetRate(rate); }
  double GetNetworkWriteRate() const { return m_networkWriteLimit.GetRate(); }
  std::uint64_t GetNetworkReadChunk(std::uint64_t n) const { return m_networkReadLimit.GetMaxChunk(n); }

  // The bytes moved. A short count from the device ends the transfer with
  // what was moved so far; a count above the request (the device's error
  // report, all bits set) is passed on as it is.
  std::uint64_t ReadNetwork(void* buffer, std::uint64_t length, const std::shared_ptr<io_dev_t>& device);
  std::uint64_t WriteNetwork(const void* buffer, std::uint64_t length, const std::shared_ptr<io_dev_t>& device);
  std::uint64_t ReadArchive(void* buffer, std::uint64_t length, const std::shared_ptr<io_dev_t>& device);
  std::uint64_t WriteArchive(const void* buffer, std::uint64_t length, const std::shared_ptr<io_dev_t>& device);

  void GetNetworkStatistics(bool& read_throttled, bool& write_throttled, double& read_rate, double& write_rate);
  void GetArchiveStatistics(bool& read_throttled, bool& write_throttled, double& read_rate, double& write_rate);

  std::uint64_t Transfer(IIoOp& operation, std::uint64_t length, rate_limiter_t& limiter, traffic_counter_t& counter);

 private:
  std::shared_ptr<throttling_clock_t> m_clock;
  traffic_counter_t m_networkReadStats;
  traffic_counter_t m_networkWriteStats;
  traffic_counter_t m_archiveReadStats;
  traffic_counter_t m_archiveWriteStats;
  rate_limiter_t m_networkReadLimit;
  rate_limiter_t m_networkWriteLimit;
  rate_limiter_t m_archiveReadLimit;
  rate_limiter_t m_archiveWriteLimit;
};

// A device whose reads and writes go through the archive channels of a
// throttling context (straight to the inner device without one).
class CThrottledArchiveIoDev : public io_dev_t, public closeable_dev_t {
 public:
  CThrottledArchiveIoDev(std::shared_ptr<io_dev_t> inner, std::shared_ptr<CNetworkTrottlingCtx> context);

  std::uint64_t Read(void* buffer, std::uint64_t length) override;
  std::uint64_t Write(const void* buffer, std::uint64_t length) override;
  void Close() override;

 private:
  // Closes the inner device when this one goes, unless Close did.
  auto_close_dev_t m_inner;
  std::shared_ptr<CNetworkTrottlingCtx> m_context;
};

}  // namespace io
