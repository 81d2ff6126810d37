// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "core/synch/completion_port.h"
#include "io/block/content_buf.h"

namespace synch {

// The sending side of a queue: what a producer stage needs.
template <class T, class TRef>
class queue_sender_t {
 public:
  virtual ~queue_sender_t() = default;
  virtual void Push(const TRef& item) = 0;
};

// A bounded first-in first-out queue of counted references that links the
// stages of one streaming device, each stage on a thread of its own. All
// queues of a device share its completion port: failing the port aborts every
// wait on them, completing it lets a consumer that finds its queue empty see
// the end of the stream (an empty reference). Items queued before a failure
// are still handed out; the failure surfaces once the queue runs empty.
// Any number of threads may push and pop.
template <class T, class TRef>
class abortable_queue_t : public queue_sender_t<T, TRef> {
 public:
  // Every wait re-checks at least this often.
  static constexpr std::uint64_t kWaitSliceUs = 10'000'000;

  abortable_queue_t(std::shared_ptr<i_completion_port> port, std::uint64_t capacity);
  ~abortable_queue_t() override;
  abortable_queue_t(const abortable_queue_t&) = delete;
  abortable_queue_t& operator=(const abortable_queue_t&) = delete;

  // Blocks while the queue is full; a failed port refuses every push, even
  // one that finds room, with the port's stored failure.
  void Push(const TRef& item) override;
  // Blocks while the queue is empty; an empty reference once the port is
  // completed and nothing is left, or the port's stored failure.
  TRef Pop();

  // Shared with the port's trigger sinks, which may outlive the queue.
  struct shared_state_t;

 private:
  std::shared_ptr<shared_state_t> m_state;
  std::shared_ptr<i_completion_port> m_port;
  std::uint64_t m_capacity;
  // Guarded by m_state's mutex.
  std::list<TRef> m_items;
};

}  // namespace synch

namespace alglib::serial {

using content_queue_t = synch::abortable_queue_t<io::block::CContentBuf, io::block::content_ref_t>;
// Every queue between two stages holds at most this many buffers.
inline constexpr std::uint64_t kStageQueueCapacity = 4;

}  // namespace alglib::serial
