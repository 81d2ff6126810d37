// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/multi_send_mngr.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/synch/completion_port.h"
#include "io/area/area.h"
#include "io/block/content_buf.h"
#include "io/io_dev_pool.h"
#include "core/synch/term.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/trace.h"
#include "transfer/multichannel/completion_sinks.h"
#include "transfer/multichannel/send_queue.h"
#include "transfer/multichannel/send_retry_thread.h"
#include "transfer/multichannel/traffic_heaps.h"

namespace alglib::transmission::net {

// Splits one stream of areas or bytes into blocks that several upload threads send in parallel.
// Producer calls go through Guarded into the queue, which works with the window heap and the
// threads; the threads share the heap, the history of sent blocks and the completion port. A
// failure stored in the port surfaces at the next guarded call or in Finalize. The manager is
// built from a connection pool, fed by one thread, then finalized, which drains the queue and ends
// the threads before destruction.
CMultiSendMngr::CMultiSendMngr(const std::shared_ptr<io::io_dev_pool_t>& pool)
    : m_port(std::make_shared<synch::completion_port_t>()) {
  const std::int64_t count = pool->CountByState(io::kConnectionTransport);
  // Without a data connection the first block would have no thread to go to.
  if (count <= 0)
    throw exc::runtime_exc_t(
        "Unable to start multi-channel upload: the connections pool has no connection of the category '%1'.",
        io::ConnectionRoleToString(io::kConnectionTransport));
  // The second argument is two above the number of transport connections, so 4 connections give 6.
  // The cast cannot wrap, because a count of zero or less was refused above.
  m_heap = std::make_shared<CSendWindowHeap>(kTrafficBufferSize, static_cast<std::uint64_t>(count) + 2);
  m_history = std::make_shared<CSendHistory>();
  logging::channels::alg().info("Using multi thread sender manager");
  // Subscribed before the upload threads exist, so a failure of the first of them already reaches
  // the heap.
  m_port->subscribe_completed(std::make_shared<CSendWindowCompletionSink>(m_heap));
  std::vector<std::shared_ptr<io::io_dev_t>> connections;
  pool->GetConnectionsByState(connections, io::kConnectionTransport);
  logging::trace_t scope(logging::channels::alg(), util::str_format("Starting upload threads (%1).",
                                                                    static_cast<std::uint64_t>(connections.size())));
  try {
    for (const auto& connection : connections)
      m_threads.push_back(std::make_shared<CSendThread>(connection, m_port, m_heap, m_history));
    // The queue is given the thread list, so the list has to be filled first.
    m_queue = std::make_shared<CSendQueue>(m_threads, m_heap);
    if (const auto control = pool->GetControlConnection()) {
      m_retryThread = std::make_shared<CSendRetryThread>(control, m_history, m_port);
    } else {
      logging::channels::alg().info("Traffic control connection is not initialized : disabling traffic history.");
      // The retry thread is the one that answers from the history; without it, keeping sent blocks
      // would serve nobody.
      m_history->SwitchOff();
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start upload threads.", e);
  }
}

// After a normal Finalize the threads are joined and nothing is left to stop. No exception may
// leave a destructor, so a failure is logged or dropped.
CMultiSendMngr::~CMultiSendMngr() {
  try {
    for (const auto& thread : m_threads)
      if (thread->IsRunning()) thread->Stop();
  } catch (const std::exception& e) {
    logging::log_error_exc("Failed to stop multichannel upload.", e);
  } catch (...) {
  }
  // The explicit resets set the order: the users go before the history, heap and port they share.
  // Implicit destruction would run in reverse order of declaration and drop the queue and upload
  // threads before the retry thread.
  m_retryThread.reset();
  m_queue.reset();
  m_threads.clear();
  m_history.reset();
  m_heap.reset();
  m_port.reset();
}

// Runs a producer step: a stored failure comes first and gains the step's
// line; a terminated heap surfaces as the failure that terminated it, unchanged.
template <class F, class L>
void CMultiSendMngr::Guarded(const F& step, const L& addLine) {
  // `addLine` has to throw, as the callers' lambdas do through rethrow_with_trace; if it returned,
  // the step's failure would be swallowed. The outer try also sees what `addLine` throws, so a
  // termination met inside the step is replaced by the port's stored failure when there is one.
  try {
    try {
      m_port->throw_if_failed();
      step();
    } catch (const std::exception& e) {
      addLine(e);
    }
  } catch (const exc::term_exc_t&) {
    m_port->throw_if_failed();
    throw;
  }
}

void CMultiSendMngr::SendArea(const std::shared_ptr<io::area::IArea>& area) {
  Guarded([&] { m_queue->SendArea(area); },
          [&](const std::exception& e) {
            exc::rethrow_with_trace("Failed to upload area ( offset: %1).", area->GetOffset(), e);
          });
}

std::uint64_t CMultiSendMngr::UploadData(const void* bytes, std::uint64_t count) {
  Guarded([&] { io::binary_stream_tt(m_queue).WriteExact(bytes, count); },
          [&](const std::exception& e) { exc::rethrow_with_trace("Failed to upload data ( size: %1 ).", count, e); });
  // Reached only when everything was written, since WriteExact or Guarded throws otherwise.
  return count;
}

void CMultiSendMngr::UploadContentBuffer(const io::block::CContentBuf& buffer) {
  Guarded(
      [&] {
        io::binary_stream_tt stream(m_queue);
        buffer.Serialize(stream);
      },
      [&](const std::exception& e) {
        exc::rethrow_with_trace("Failed to content buffer data (size: %1).", buffer.GetSize(), e);
      });
}

void CMultiSendMngr::UploadSerializable(const ISerializableObject& object) {
  Guarded([&] { object.Serialize(m_queue); },
          [&](const std::exception& e) { exc::rethrow_with_trace("Failed to upload serializable data.", e); });
}

void CMultiSendMngr::Flush() { m_queue->Flush(); }

void CMultiSendMngr::AddFlushSubscriber(std::shared_ptr<IFlushSubscriber> subscriber) {
  m_queue->AddFlushSubscriber(std::move(subscriber));
}

std::uint64_t CMultiSendMngr::GetSentBytes() { return m_heap->GetSentBytes(); }

// Two ports are in play: `m_port` collects failures of this manager's own threads, `port` belongs
// to the caller. An ordinary failure is logged and stored in `port`, and the call returns
// normally; a termination leaves as an exception instead.
void CMultiSendMngr::Finalize(const std::shared_ptr<synch::i_completion_port>& port) {
  const std::int32_t timeout = GetUploadStopTimeoutMs();
  try {
    logging::trace_t scope(logging::channels::alg(),
                           util::str_format("Finalizing multi-threaded upload. Timeout: %1 ms.", timeout));
    m_queue->Flush();
    // Each thread gets its end before the first Join, so they wind down side by side. The retry
    // thread is waited for last, because the receiver may still ask for a block that an upload
    // thread has just sent.
    for (const auto& thread : m_threads) thread->PushEnd();
    for (const auto& thread : m_threads) thread->Join();
    if (m_retryThread) m_retryThread->WaitFinish();
    // Checked after the joins, so that a failure in the very last block is not missed.
    m_port->throw_if_failed();
    scope.finish_quietly();
  } catch (const exc::term_exc_t&) {
    m_port->throw_if_failed();
    throw;
  } catch (const std::exception& e) {
    logging::log_error_exc("Failed to finalize multi-threaded upload.", e);
    port->set_failed(e);
  }
}

}  // namespace alglib::transmission::net
