// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/buffered_io_dev.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/exc_report.h"

namespace io {

// Puts a write cache in front of a target device and tells subscribers when the cache has been
// sent. Write fills the cache and sends it once full; Read, Flush and the destructor also drain it
// through SendCache. Bytes reach the target through SendToTarget, whose running count lets
// SendCache keep the unsent rest after a failure. NotifySubscribers runs after SendCache has
// succeeded, so a failed send is not announced. The stream class finds its buffered device by a
// run-time cast and flushes it.
buffered_io_dev_t::buffered_io_dev_t(std::shared_ptr<io_dev_t> target)
    : buffered_io_dev_t(kDefaultCapacity, std::move(target)) {}

buffered_io_dev_t::buffered_io_dev_t(std::uint64_t capacity, std::shared_ptr<io_dev_t> target)
    : m_target(std::move(target)) {
  if (capacity == 0) throw exc::runtime_exc_t("Buffered device cache capacity must be at least 1 byte.");
  if (!m_target) throw exc::runtime_exc_t("Buffered device has no target device.");
  m_cache.resize(capacity);
}

std::shared_ptr<buffered_io_dev_t> buffered_io_dev_t::create(std::shared_ptr<io_dev_t> target, std::uint64_t capacity) {
  return std::make_shared<buffered_io_dev_t>(capacity, std::move(target));
}

buffered_io_dev_t::~buffered_io_dev_t() {
  // Unlike Flush, destruction with an empty cache does not notify anyone.
  if (m_fill == 0) return;
  logging::channels::cli().trace("TCP/IP send cache is not empty and will be cleared in destructor.");
  try {
    SendCache();
    NotifySubscribers();
  } catch (const std::exception& e) {
    // Nothing may leave the destructor: an exception escaping it would end the process.
    logging::log_exception(e);
  } catch (...) {
  }
}

void buffered_io_dev_t::SendToTarget(const char* data, std::uint64_t size, std::uint64_t& done) {
  while (done < size) {
    const std::uint64_t written = m_target->Write(data + done, size - done);
    // A count above the request is refused too, since size - done would wrap on the next pass.
    if (written == 0 || written > size - done) throw_short_write(done, size);
    done += written;
    m_total += written;
  }
}

void buffered_io_dev_t::SendCache() {
  if (m_fill == 0) return;
  std::uint64_t done = 0;
  try {
    SendToTarget(m_cache.data(), m_fill, done);
  } catch (...) {
    // Keep only what the target has not taken, so a later flush does not send bytes twice.
    std::memmove(m_cache.data(), m_cache.data() + done, m_fill - done);
    // With 10 bytes waiting and 4 taken, bytes 4 to 9 are now in front and the fill is 6.
    m_fill -= done;
    throw;
  }
  m_fill = 0;
}

void buffered_io_dev_t::NotifySubscribers() {
  try {
    // By index: a sink may subscribe another one while being told.
    for (std::size_t i = 0; i < m_subscribers.size(); ++i)
      if (auto sink = m_subscribers[i].lock()) sink->OnFlush();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to notify subscribers about flush of buffered io device cache.", e);
  }
}

std::uint64_t buffered_io_dev_t::Write(const void* buffer, std::uint64_t size) {
  const auto* source = static_cast<const char*>(buffer);
  const std::uint64_t capacity = m_cache.size();
  std::uint64_t remaining = size;
  while (remaining > 0) {
    // Bypassing the cache only while it is empty keeps the bytes in order. With capacity 4, a
    // write of 10 sends 4 and 4 and caches 2; a write of 8 sends 4 directly and the last 4 through
    // the cache, which notifies subscribers.
    while (m_fill == 0 && remaining > capacity) {
      std::uint64_t done = 0;
      SendToTarget(source, capacity, done);
      source += capacity;
      remaining -= capacity;
    }
    const std::uint64_t count = std::min(remaining, capacity - m_fill);
    std::memcpy(m_cache.data() + m_fill, source, count);
    m_fill += count;
    source += count;
    remaining -= count;
    if (m_fill == capacity) {
      SendCache();
      NotifySubscribers();
    }
  }
  return size;
}

std::uint64_t buffered_io_dev_t::Read(void* buffer, std::uint64_t size) {
  // Sent before reading, so that the caller does not wait for an answer to bytes still held here.
  if (m_fill != 0) {
    SendCache();
    NotifySubscribers();
  }
  return m_target->Read(buffer, size);
}

void buffered_io_dev_t::Flush() {
  SendCache();
  NotifySubscribers();
}

void buffered_io_dev_t::Subscribe(std::weak_ptr<IBufferedIoDevFlushSink> sink) {
  m_subscribers.push_back(std::move(sink));
}

buffered_bin_stream_tt::buffered_bin_stream_tt(const std::shared_ptr<io_dev_t>& target)
    : binary_stream_tt(buffered_io_dev_t::create(target)) {}

buffered_bin_stream_tt::buffered_bin_stream_tt(const std::shared_ptr<buffered_io_dev_t>& device)
    : binary_stream_tt(device) {}

void buffered_bin_stream_tt::Flush() {
  auto device = std::dynamic_pointer_cast<buffered_io_dev_t>(get_stream_device());
  if (!device) throw exc::runtime_exc_t("Failed to cast binary stream device to buffered device object.");
  device->Flush();
}

}  // namespace io
