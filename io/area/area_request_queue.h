// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/synch/trigger.h"
#include "io/area/area.h"

namespace io::area::baseimpl {

// One queued request of a stage; `Callback` is the callback interface of the
// stage that queues it. The request id is the caller's and comes back
// unchanged; read requests carry no area.
template <class Callback>
struct area_request_t {
  std::int32_t id = 0;
  area_ptr_t area;
  std::shared_ptr<Callback> callback;
};

// First in, first out, without a bound of its own (the owner of a job limits
// the requests in flight). The work trigger is true exactly while requests
// wait. Storage is a ring that only grows, so a job in steady state queues
// without allocating. Any thread may push and pop.
//
// Lock order: queue mutex -> work trigger -> what the trigger's sinks lock.
template <class Callback>
class area_request_queue_t {
 public:
  using request_t = area_request_t<Callback>;

  area_request_queue_t() = default;
  area_request_queue_t(const area_request_queue_t&) = delete;
  area_request_queue_t& operator=(const area_request_queue_t&) = delete;

  void Push(request_t request) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_count == m_ring.size()) GrowLocked();
    m_ring[(m_head + m_count) % m_ring.size()] = std::move(request);
    ++m_count;
    m_work.set_state(true);
  }

  // False when the queue is empty.
  bool Pop(request_t& request) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_count == 0) {
      m_work.set_state(false);
      return false;
    }
    request = std::move(m_ring[m_head]);
    // Leaves no reference to the area or the callback behind in the ring.
    m_ring[m_head] = request_t();
    m_head = (m_head + 1) % m_ring.size();
    --m_count;
    if (m_count == 0) m_work.set_state(false);
    return true;
  }

  std::uint64_t GetCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
  }

  synch::trigger_t& GetWorkTrigger() { return m_work; }

 private:
  static constexpr std::size_t kInitialCapacity = 16;

  void GrowLocked() {
    std::vector<request_t> grown(m_ring.empty() ? kInitialCapacity : m_ring.size() * 2);
    for (std::uint64_t i = 0; i < m_count; ++i) grown[i] = std::move(m_ring[(m_head + i) % m_ring.size()]);
    m_ring = std::move(grown);
    m_head = 0;
  }

  mutable std::mutex m_mutex;
  std::vector<request_t> m_ring;
  std::size_t m_head = 0;
  std::uint64_t m_count = 0;
  synch::trigger_t m_work{false};
};

}  // namespace io::area::baseimpl
