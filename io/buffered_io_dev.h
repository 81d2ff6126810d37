// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/binary_stream.h"
#include "core/io/io_dev.h"

namespace io {

// Told after every flush of a buffered device it subscribed to.
class IBufferedIoDevFlushSink {
 public:
  virtual ~IBufferedIoDevFlushSink() = default;
  virtual void OnFlush() = 0;
};

// Gathers writes in a fixed cache and passes them to the target in large
// blocks, for targets that are expensive per call (a connection). Writes
// larger than the cache go to the target straight from the caller's memory,
// a cache's worth at a time; only the tail is cached. Reads are not cached:
// waiting bytes are flushed first. The target must take everything: a
// partial write is continued, a write that takes nothing fails, and bytes the
// target did not take stay in the cache. No locking; one thread at a time.
class buffered_io_dev_t : public io_dev_t {
 public:
  static constexpr std::uint64_t kDefaultCapacity = 1048576;

  explicit buffered_io_dev_t(std::shared_ptr<io_dev_t> target);
  // The capacity must be at least 1 byte.
  buffered_io_dev_t(std::uint64_t capacity, std::shared_ptr<io_dev_t> target);
  static std::shared_ptr<buffered_io_dev_t> create(std::shared_ptr<io_dev_t> target,
                                                   std::uint64_t capacity = kDefaultCapacity);
  // Sends what is waiting and notifies; a failure is logged, not thrown.
  ~buffered_io_dev_t() override;

  // Always returns size (or throws).
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Sends what is waiting, then notifies the subscribers (even when nothing was waiting).
  void Flush();

  // Held weakly: a sink that is gone is skipped.
  void Subscribe(std::weak_ptr<IBufferedIoDevFlushSink> sink);

  // Bytes the target took since construction or the last reset.
  std::uint64_t GetTotal() const { return m_total; }
  void ResetTotal() { m_total = 0; }
  std::uint64_t GetCapacity() const { return m_cache.size(); }
  std::uint64_t GetFill() const { return m_fill; }

 private:
  // Adds what the target takes to the total and to `done` as it goes.
  void SendToTarget(const char* data, std::uint64_t size, std::uint64_t& done);
  void SendCache();
  void NotifySubscribers();

  std::shared_ptr<io_dev_t> m_target;
  std::vector<char> m_cache;
  std::uint64_t m_fill = 0;
  std::uint64_t m_total = 0;
  std::vector<std::weak_ptr<IBufferedIoDevFlushSink>> m_subscribers;
};

// A binary stream over a buffered device, with an explicit Flush.
class buffered_bin_stream_tt : public binary_stream_tt {
 public:
  // Over a new buffered device with the default cache in front of `target`.
  explicit buffered_bin_stream_tt(const std::shared_ptr<io_dev_t>& target);
  // Over an existing buffered device (shared with whoever subscribed to it).
  explicit buffered_bin_stream_tt(const std::shared_ptr<buffered_io_dev_t>& device);

  // Throws "Failed to cast binary stream device to buffered device object."
  // when the device is not a buffered one.
  void Flush();
};

}  // namespace io
