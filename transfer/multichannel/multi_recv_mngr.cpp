// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/multi_recv_mngr.h"

#include <algorithm>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/synch/completion_port.h"
#include "core/synch/stop_evt.h"
#include "io/area/area.h"
#include "io/io_dev_pool.h"
#include "core/synch/term.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "transfer/multichannel/completion_sinks.h"
#include "transfer/multichannel/recv_queue.h"
#include "transfer/multichannel/recv_retry_thread.h"
#include "transfer/multichannel/traffic_heaps.h"

namespace alglib::transmission::net {

namespace {

// The event waits take a 32-bit count of milliseconds.
std::int32_t session_block_wait_ms() {
  // Merges the blocks arriving over several data connections into one stream, read as areas, raw
  // bytes or objects. The constructor sets up a heap, a queue and one receive thread per
  // connection around a shared completion port. The Receive methods run inside Guarded, wait
  // through WaitOrFinish and then read from the queue; at the end of the data they return an empty
  // result. When the port completes, its sinks act on the heap, the queue and the threads, and
  // Guarded throws the port's failure in place of a terminated wait.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(GetNetworkIdleTimeoutMs(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// The wait is the network idle timeout capped at 2147483647 ms, about 24.8 days, so the cast to 32
// bits cannot overflow.
CMultiRecvMngr::CMultiRecvMngr(const std::string& name, const std::shared_ptr<io::io_dev_pool_t>& pool)
    : CMultiRecvMngr(name, pool, session_block_wait_ms()) {}

CMultiRecvMngr::CMultiRecvMngr(const std::string& name, const std::shared_ptr<io::io_dev_pool_t>& pool,
                               std::int32_t blockWaitMs)
    : m_port(std::make_shared<synch::completion_port_t>()),
      m_stopSubscription(std::make_unique<CAllStopEvtsSubscription>(m_port)) {
  const std::int64_t count = pool->CountByState(io::kConnectionTransport);
  // Without a data connection the reader would wait for a stream nobody sends.
  if (count <= 0)
    throw exc::runtime_exc_t(
        "Unable to start multi-channel download: the connections pool has no connection of the category '%1'.",
        io::ConnectionRoleToString(io::kConnectionTransport));
  // Two more than the connections: 4 connections give 6. The count is above zero here, so the cast
  // to unsigned keeps its value.
  m_heap = std::make_shared<CRecvWindowHeap>(kTrafficBufferSize, static_cast<std::uint64_t>(count) + 2);
  m_name = name;
  const auto& log = logging::channels::alg();
  log.info("Using multi thread receiver manager");
  std::vector<std::shared_ptr<io::io_dev_t>> connections;
  pool->GetConnectionsByState(connections, io::kConnectionTransport);
  log.info(util::str_format("Starting download threads ('%1').", static_cast<std::uint64_t>(connections.size())));
  m_queue = std::make_shared<CRecvQueue>(connections.size(), m_heap, blockWaitMs);
  // The heap and the queue are subscribed before the receive threads are made, so a failure of the
  // first thread already reaches both.
  m_port->subscribe_completed(std::make_shared<CTrafficHeapCompletionSink>(m_heap));
  m_port->subscribe_completed(std::make_shared<CRecvQueueCompletionSink>(m_queue));
  // Without a control connection m_retryThread stays null, and the receive threads are given that
  // null.
  if (const auto control = pool->GetControlConnection())
    m_retryThread = std::make_shared<CRecvRetryThread>(m_name, control, m_port, m_heap->GetBlockCapacity());
  for (const auto& connection : connections) {
    auto thread = std::make_shared<CRecvThread>(m_name, connection, m_queue, m_heap, m_port, m_retryThread);
    m_threads.push_back(thread);
    m_port->subscribe_completed(std::make_shared<CRecvThreadCompletionSink>(thread->GetTermEvent()));
  }
}

CMultiRecvMngr::~CMultiRecvMngr() {
  bool stopped = true;
  try {
    for (const auto& thread : m_threads) {
      if (!thread->IsRunning()) continue;
      logging::channels::alg().info("Stopping recv. thread.");
      thread->Stop();
      logging::channels::alg().info("Recv. thread is stopped.");
    }
  } catch (const std::exception& e) {
    stopped = false;
    logging::log_error_exc("Failed to stop multi-channel download manager.", e);
  } catch (...) {
    stopped = false;
  }
  // Released early only if the receive threads stopped without an error; otherwise it is kept
  // until the resets below.
  if (stopped) m_retryThread.reset();
  for (const auto& event : m_stopEvents) {
    // Each event has its own try, so one failed Unsubscribe does not keep the port subscribed to
    // the rest.
    try {
      event->Unsubscribe(m_port);
    } catch (const std::exception& e) {
      logging::log_exception(e);
    }
  }
  m_name.clear();
  m_queue.reset();
  m_heap.reset();
  // The subscription was built over the port, so it goes before the manager gives up its own
  // reference to the port.
  m_stopSubscription.reset();
  m_port.reset();
  m_retryThread.reset();
  m_threads.clear();
}

// A terminated wait surfaces as the failure that terminated it, unchanged;
// a failure of this thread gains the reader's line.
template <class F>
auto CMultiRecvMngr::Guarded(const F& step) -> decltype(step()) {
  try {
    return step();
  } catch (const exc::term_exc_t&) {
    // Throws only if the port holds a failure; otherwise the termination itself goes on unchanged.
    m_port->throw_if_failed();
    throw;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to receive data block with multi-channel download stream.", e);
  }
}

bool CMultiRecvMngr::WaitOrFinish() {
  m_queue->WaitForData();
  if (!m_queue->IsEndOfData()) return true;
  logging::channels::alg().info(util::str_format("There is no more data to download ('%1').", m_name));
  // Reached each time a Receive method meets the end of the data, not just the first time.
  if (m_retryThread) m_retryThread->SendRetryFin();
  return false;
}

std::shared_ptr<io::area::IArea> CMultiRecvMngr::ReceiveArea() {
  return Guarded([&]() -> std::shared_ptr<io::area::IArea> {
    if (!WaitOrFinish()) return nullptr;
    io::binary_stream_tt stream(m_queue);
    return io::area::deserialize_area(stream);
  });
}

std::uint64_t CMultiRecvMngr::ReceiveData(void* bytes, std::uint64_t count) {
  return Guarded([&]() -> std::uint64_t {
    if (!WaitOrFinish()) return 0;
    return m_queue->Read(bytes, count);
  });
}

// The size on entry is the number of bytes asked for, so pass a sized vector. If 4096 are asked
// for and 1000 read, it shrinks to 1000; at the end of the data it becomes empty.
bool CMultiRecvMngr::ReceiveData(std::vector<std::uint8_t>& bytes) {
  const std::uint64_t count = ReceiveData(bytes.data(), bytes.size());
  bytes.resize(count);
  return count != 0;
}

io::block::content_ref_t CMultiRecvMngr::ReceiveContentBuffer() {
  return Guarded([&]() -> io::block::content_ref_t {
    if (!WaitOrFinish()) return {};
    io::binary_stream_tt stream(m_queue);
    // The size comes from the peer: the buffer grows only as bytes arrive.
    return io::block::CContentBuf::Deserialize(stream);
  });
}

bool CMultiRecvMngr::ReceiveSerializable(ISerializableObject& object) {
  return Guarded([&]() -> bool {
    // At the end of the data the object is left as it was.
    if (!WaitOrFinish()) return false;
    object.Deserialize(m_queue);
    return true;
  });
}

// Only looks for data: it sends no retry fin at the end, and as it runs outside Guarded its
// failures gain a line of their own.
bool CMultiRecvMngr::WaitForData() {
  try {
    m_queue->WaitForData();
    return !m_queue->IsEndOfData();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed wait for data with multi-channel download stream.", e);
  }
}

std::uint64_t CMultiRecvMngr::GetCorruptedBlockCount() const {
  std::uint64_t total = 0;
  for (const auto& thread : m_threads) total += thread->GetCorruptedBlockCount();
  return total;
}

void CMultiRecvMngr::SubscribeStopEvent(const std::shared_ptr<synch::CStopEvt>& event) {
  // Subscribed first, so an event whose Subscribe throws is not listed for the destructor to
  // unsubscribe.
  event->Subscribe(m_port);
  m_stopEvents.push_back(event);
}

}  // namespace alglib::transmission::net
