// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/recv_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "core/util/date_time.h"
#include "io/ack.h"
#include "io/auto_close_dev.h"
#include "core/synch/term.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "logging/exc_report.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "transfer/multichannel/completion_sinks.h"
#include "transfer/multichannel/recv_retry_thread.h"
#include "transfer/multichannel/send_retry_thread.h"
#include "transfer/multichannel/traffic_dump.h"
#include "transfer/multichannel/traffic_heaps.h"

namespace alglib::transmission::net {

namespace {
// Puts blocks that arrive over several connections back into one ordered byte stream. Each
// CRecvThread reads a header and payload into a heap buffer, obtains a good copy through the retry
// thread if the data check fails, and pushes the block to the shared CRecvQueue. The queue makes
// the block with the expected id current; Read copies from it and hands used-up buffers back to
// the heap. The data event wakes the reader for a new current block, the end of the last stream or
// a termination. The completion sinks turn a notification into termination of the queue or of a
// thread.
constexpr std::int32_t kAsyncNotificationKind = 2;
}

// `activeStreams` must equal the number of threads that will call OnStreamFinished. Too high, and
// the reader never sees the end; too low, and the end may be reported while a thread is still
// receiving.
CRecvQueue::CRecvQueue(std::uint64_t activeStreams, std::shared_ptr<CRecvWindowHeap> heap, std::int32_t waitTimeoutMs)
    : m_waitTimeoutMs(waitTimeoutMs), m_heap(std::move(heap)), m_activeStreams(activeStreams) {}

CRecvQueue::~CRecvQueue() = default;

void CRecvQueue::PushBlock(const traffic_block_ptr_t& block) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const std::uint64_t id = block->GetBlockId();
  // A block taken twice would never become current and would hold a heap buffer for good.
  bool known = id < m_nextBlockId || (m_current && m_current->GetBlockId() == id);
  for (const auto& pending : m_pending) known = known || pending->GetBlockId() == id;
  if (known) throw exc::runtime_exc_t("Traffic block '%1' was received twice.", id);
  m_pending.push_back(block);
  SelectNextBlock();
}

// Expects the caller to hold `m_mutex`, as PushBlock and ReadStep do. Pending blocks lie in order
// of arrival, hence the search: with 3 expected and 5 and 4 pending nothing is chosen, and once 3
// arrives it becomes current.
void CRecvQueue::SelectNextBlock() {
  if (m_current && m_current->GetBlockId() == m_nextBlockId) {
    m_dataEvent.set();
    return;
  }
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if ((*it)->GetBlockId() != m_nextBlockId) continue;
    if (m_current) m_heap->Release(m_current);
    m_current = *it;
    m_pending.erase(it);
    m_dataEvent.set();
    break;
  }
  // The reader may sleep only while something can still wake it. After a termination or the end of
  // the last stream the event has to stay set, or the reader would wait out its whole time-out.
  if (!m_current && !m_terminated && m_activeStreams > 0) m_dataEvent.reset();
}

// Returning means only that the event was set, not that a block is there: the end of the streams
// sets it too, so the caller has to check.
void CRecvQueue::WaitForData() {
  if (!m_dataEvent.wait(m_waitTimeoutMs)) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A termination that coincides with the time-out wins, so the reader reports it and not a
    // missing block.
    if (m_terminated) throw exc::term_exc_t();
    // A sender that holds later blocks and never sends this one would otherwise be waited for
    // as long as the window lets its connections wait.
    std::vector<std::uint64_t> later;
    for (const auto& block : m_pending) later.push_back(block->GetBlockId());
    for (const std::uint64_t id : m_heap->GetWaitingBlockIds()) later.push_back(id);
    // Sorted because both sources come in their own order: pending 9 and 7 with 8 waiting in the
    // heap reads '7;8;9'.
    std::sort(later.begin(), later.end());
    std::string ids;
    for (const std::uint64_t id : later) {
      if (!ids.empty()) ids += ';';
      ids += std::to_string(id);
    }
    throw exc::runtime_exc_t(
        "Timed out to wait for incoming data: traffic block '%1' has not arrived within [%2] ms; later blocks "
        "received or announced: '%3'.",
        m_nextBlockId, m_waitTimeoutMs, ids);
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_terminated) throw exc::term_exc_t();
}

bool CRecvQueue::IsEndOfData() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A stream that failed terminates the queue before it counts itself
  // finished: the blocks it did not deliver are that failure's, which the
  // reader is to meet, not an end of the data nor an inconsistent queue.
  if (m_terminated) throw exc::term_exc_t();
  if (m_current || m_activeStreams > 0) return false;
  // Blocks left over with no stream running mean a gap: if 4 is expected and only 5 is pending,
  // nobody can deliver 4 any more, and calling it the end would lose data silently.
  if (m_pending.empty()) return true;
  const auto& log = logging::channels::alg();
  log.info(
      util::str_format("Download queue: incosistent state of the queue: next expected block is '%1'.", m_nextBlockId));
  std::string ids;
  for (const auto& block : m_pending) {
    if (!ids.empty()) ids += ';';
    ids += std::to_string(block->GetBlockId());
  }
  log.info("Download queue: pending blocks: " + ids);
  throw exc::runtime_exc_t("Invalid state of the download queue.");
}

// Reads from the current block only, so the result may be shorter than `size` although more blocks
// are pending. `consumed` tells a block that was finished without giving bytes from having no
// block.
std::uint64_t CRecvQueue::ReadStep(void* buffer, std::uint64_t size, bool& consumed) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  consumed = false;
  if (!m_current) {
    logging::channels::alg().warning(util::str_format(
        "Recv. queue: current block is not initialized. Number of active download streams: '%1'.", m_activeStreams));
    return 0;
  }
  const std::uint64_t n = m_current->Read(buffer, size);
  if (m_current->IsAllRead()) {
    // The local reference keeps the block alive for Release. `m_current` is cleared and the
    // expected id advanced before SelectNextBlock runs; a finished block still current there would
    // be released a second time.
    const traffic_block_ptr_t done = m_current;
    m_current.reset();
    ++m_nextBlockId;
    consumed = true;
    m_heap->Release(done);
    SelectNextBlock();
  }
  return n;
}

// Fills the buffer across block borders and returns less than `size` only at the end of the data.
// For 100 bytes with 60 left in the current block, the first pass delivers 60 and the next takes
// 40 from the following block. If no block follows and all streams are finished, the result is 60,
// and the next call returns 0.
std::uint64_t CRecvQueue::Read(void* buffer, std::uint64_t size) {
  if (size == 0) return 0;
  try {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint64_t delivered = 0;
    for (;;) {
      WaitForData();
      bool consumed = false;
      const std::uint64_t n = ReadStep(bytes + delivered, size - delivered, consumed);
      // Tested before the end of data, so a read that is fully served succeeds even when it took
      // the last byte.
      if (n == size - delivered) return size;
      delivered += n;
      if (IsEndOfData()) return delivered;
      // A block without payload is passed over, not taken for a stall.
      if (n == 0 && !consumed) throw exc::runtime_exc_t("Failed to read any data from receive queue.");
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read '%1' bytes from receive queue.", size, e);
  }
}

// Does not wait and takes from one block at most. A result of 0 can mean that nothing has arrived
// yet, so it is no sign of the end.
std::uint64_t CRecvQueue::TryRead(void* buffer, std::uint64_t size) {
  if (size == 0) return 0;
  bool consumed = false;
  return ReadStep(buffer, size, consumed);
}

std::uint64_t CRecvQueue::Write(const void*, std::uint64_t) {
  throw exc::runtime_exc_t("Receive queue does not support write operations.");
}

void CRecvQueue::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  logging::channels::alg().info("Received signal to terminate download.");
  // The flag is set before the event, both under the mutex, so a reader woken by it finds the flag
  // and throws. The blocks still queued are not delivered through Read any more.
  m_terminated = true;
  m_dataEvent.set();
}

// Each stream has to report once, whether it succeeded or failed. With three streams the first two
// calls only count down; the third sets the event so that a waiting reader can notice the end.
void CRecvQueue::OnStreamFinished() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_activeStreams > 0) {
    --m_activeStreams;
    if (m_activeStreams > 0) return;
  }
  logging::channels::alg().info("All download streams are processed.");
  m_dataEvent.set();
}

void CRecvQueue::UpdateEvent() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_current && !m_terminated && m_activeStreams > 0) m_dataEvent.reset();
}

void CRecvThreadTermEvent::Fire() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A stream that finished normally keeps its connection: a late request must not close it.
  if (m_finished) return;
  try {
    logging::channels::alg().warning("Generating terminated request for recv. thread.");
    // Set before the connection is closed, because the close makes the thread's pending read fail,
    // and Body uses this flag to tell a requested stop from a real error.
    m_terminated = true;
    m_request->Terminate();
    io::auto_close_dev_t(m_connection).Close();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to shutdown network connection and send stop request to download stream.", e);
  }
}

void CRecvQueueCompletionSink::notify(bool state) {
  if (!state) return;
  logging::channels::alg().warning("Triggering recv. queue completion sink.");
  m_queue->Terminate();
}

void CRecvThreadCompletionSink::notify(bool state) {
  if (!state) return;
  logging::channels::alg().warning("Triggering recv. thread completion sink.");
  m_event->Fire();
}

std::string MakeTrafficDumpName(bool corrupted, std::uint64_t blockId) {
  std::string name = std::string(corrupted ? "CorruptedTraffic." : "CorrectedTraffic.") + std::to_string(blockId);
  if (const auto local = util::make_local_tm(static_cast<std::int64_t>(std::time(nullptr)))) {
    char date[40];
    // Written as day, month, year; tm_mon counts from 0 and tm_year from 1900, hence the
    // additions. Without a local time the name simply has no date. The same block dumped again on
    // the same day gets the same name.
    std::snprintf(date, sizeof(date), "%02d%02d%04d", local->tm_mday, local->tm_mon + 1, local->tm_year + 1900);
    name += std::string(".") + date;
  }
  return name + ".bin";
}

// `m_termEvent` is built from the members `m_connection` and `m_request`, not from the parameters,
// which have been moved from; both members therefore have to be declared before it.
CRecvThread::CRecvThread(const std::string& name, std::shared_ptr<io::io_dev_t> connection,
                         std::shared_ptr<CRecvQueue> queue, std::shared_ptr<CRecvWindowHeap> heap,
                         std::shared_ptr<synch::i_completion_port> port, std::shared_ptr<CRecvRetryThread> retryThread)
    : m_name(name),
      m_connection(std::move(connection)),
      m_request(std::make_shared<CRecvRequest>()),
      m_heap(std::move(heap)),
      m_queue(std::move(queue)),
      m_port(std::move(port)),
      m_retryThread(std::move(retryThread)),
      m_dumpBlocks(CAgentOptions::Instance().IsDumpCorruptedTraffic()),
      m_termEvent(std::make_shared<CRecvThreadTermEvent>(m_connection, m_request)) {
  m_port->subscribe_completed(std::make_shared<CRecvRequestCompletionSink>(m_request));
  // Started last, since the new thread uses `this` at once and needs every other member in place.
  m_thread = std::make_shared<synch::thread_t>(&CRecvThread::ThreadProc, this, "TCP receiver thread (" + m_name + ")");
}

CRecvThread::~CRecvThread() {
  try {
    if (IsRunning()) {
      logging::channels::alg().info(util::str_format("Stopping download thread ( dtor ): %1.", m_name));
      Stop();
      logging::channels::alg().info(util::str_format("Download thread was stopped ( dtor ): %1.", m_name));
    }
  } catch (const std::exception& e) {
    logging::log_error_exc("Failed to destroy download thread.", e);
  } catch (...) {
  }
}

bool CRecvThread::IsRunning() const { return m_thread && m_thread->is_running(); }

void CRecvThread::Stop() {
  try {
    const std::int32_t timeout = GetUploadStopTimeoutMs();
    logging::channels::alg().info(util::str_format("Stopping recv thread ('%1'), timeout: %2 ms.", m_name, timeout));
    // Fire comes before the join: it closes the connection, which ends a read that might otherwise
    // block past the time-out.
    m_termEvent->Fire();
    m_thread->join(timeout);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to stop download stream.", e);
  }
}

void CRecvThread::ThreadProc(void* self) {
  synch::set_current_thread_name("CRecvThread");
  static_cast<CRecvThread*>(self)->Body();
}

void CRecvThread::Body() {
  const auto& log = logging::channels::alg();
  io::auto_close_dev_t closer(m_connection);
  try {
    try {
      ReceiveBlocks();
      // Only a stream that ended with its end marker keeps the connection open; on the failure
      // paths the closer still closes it.
      closer.Reset();
      return;
    } catch (const exc::term_exc_t&) {
      log.warning(util::str_format("Receive thread is terminated ('%1').", m_name));
    } catch (const std::exception& e) {
      if (m_termEvent->IsTerminated()) {
        log.warning_exc("Receive thread is finished with error. Term. flag is switched on ('%1').", m_name, e);
      } else {
        log.error_exc("Fatal error of the receive thread ('%1').", m_name, e);
        // The failure is stored before OnStreamFinished below. In the other order the reader could
        // see zero active streams first and take the cut-off data for a complete transfer.
        m_port->set_failed(e);
      }
    }
    m_termEvent->MarkFinished();
    m_queue->OnStreamFinished();
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

void CRecvThread::ReceiveBlocks() {
  const auto& log = logging::channels::alg();
  for (;;) {
    std::uint8_t bytes[kTrafficHeaderSize];
    const std::uint64_t got = m_connection->Read(bytes, sizeof(bytes));
    // A short read, including 0 bytes from a closed connection, is an error here: a stream may end
    // only with the end marker.
    if (got != kTrafficHeaderSize)
      throw exc::runtime_exc_t(
          "Failed to retrieve traffic block header from network: '%1' bytes were read instead of '%2'.", got,
          kTrafficHeaderSize);
    const STrafficBlockHeader header = STrafficBlockHeader::FromBytes(bytes);
    if (header.IsEndMarker()) {
      log.info("Received EOF marker of the upload stream.");
      try {
        io::ack_stream_t stream(m_connection);
        io::send_positive_ack(stream);
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("Failed to send positive acknowledge.", e);
      }
      // Marked finished before the queue is told, so that a stop request arriving from now on
      // leaves the connection alone.
      m_termEvent->MarkFinished();
      m_queue->OnStreamFinished();
      return;
    }
    if (m_termEvent->IsTerminated()) throw exc::term_exc_t();
    // Has to precede any use of DataSize: with a damaged header neither the payload length nor the
    // start of the next header is known, so the stream cannot go on, unlike with damaged data.
    if (header.IsHeaderCrcBad()) {
      log.info(util::str_format("Traffic header is corrupted : traffic block %1 ('%2').", header.BlockId, m_name));
      exc::runtime_exc_t error(
          util::str_format("Traffic block header is corrupted, traffic block index '%1'.", header.BlockId));
      error.add_tag(1, "traffic block header is corrupted");
      throw error;
    }
    m_request->Prepare(header);
    traffic_block_ptr_t block = m_heap->Allocate(m_request);
    std::uint8_t* payload = block->AcceptHeader(header);
    // An empty block has no payload on the wire, so the connection is not read; its id still
    // counts in the queue's order.
    const std::uint64_t read = header.DataSize == 0 ? 0 : m_connection->Read(payload, header.DataSize);
    if (read != header.DataSize)
      throw exc::runtime_exc_t("Only '%1' bytes of block '%2' received instead of requested '%3'.", read,
                               header.BlockId, header.DataSize);
    // The payload may be replaced by a copy with its own header, so the header that belongs to the
    // final bytes is tracked separately.
    STrafficBlockHeader delivered = header;
    if (!block->VerifyData()) {
      if (m_dumpBlocks) DumpBlock(*block, true);
      const traffic_block_ptr_t replacement = RefetchCorruptedBlock(header.BlockId);
      // The good copy goes into the heap's own buffer, so the heap keeps
      // buffers of one size whatever size the copy came in.
      delivered = replacement->GetHeader();
      std::memcpy(block->AcceptHeader(delivered), replacement->GetPayload(), delivered.DataSize);
      if (m_dumpBlocks) DumpBlock(*block, false);
    }
    if (m_retryThread) m_retryThread->OnBlockDelivered(header.BlockId);
    // Must happen before the push: from then on the reader may use the block and release it from
    // another thread.
    block->SetHeader(delivered);
    m_queue->PushBlock(block);
  }
}

// Counts the block as corrupted even if a good copy is fetched later. The notification is a
// courtesy, so its failure is only logged; without a retry thread the damage ends the stream.
traffic_block_ptr_t CRecvThread::RefetchCorruptedBlock(std::uint64_t blockId) {
  ++m_corrupted;
  try {
    CCommonLibCtx::Instance()->GetCoutMultiplexor()->WriteAsyncNotification(
        util::str_format("--tr:Corrupted traffic block is detected ('%1').", blockId), kAsyncNotificationKind);
  } catch (const std::exception& e) {
    logging::channels::alg().warning_exc(e);
  }
  if (!m_retryThread) throw exc::runtime_exc_t("Traffic block '%1' is corrupted.", blockId);
  return m_retryThread->RetryBlock(blockId);
}

void CRecvThread::DumpBlock(const CTrafficBlock& block, bool corrupted) const {
  const std::uint64_t id = block.GetBlockId();
  // Dumps are for diagnosis only: a full disk or missing folder is logged and the transfer
  // continues.
  try {
    const std::string path = TrafficDumpPath(MakeTrafficDumpName(corrupted, id));
    logging::trace_t scope(logging::channels::alg(),
                           util::str_format(corrupted ? "Dumping corrupted block '%1', dump path '%2'."
                                                      : "Dumping corrected block '%1', dump path '%2'.",
                                            id, path));
    EnsureTrafficDumpFolder();
    block.DumpData(path);
    scope.finish_ok();
  } catch (const std::exception& e) {
    logging::channels::alg().warning_exc(corrupted ? "Failed to dump corrupted traffic block, block index '%1'."
                                                   : "Failed to dump corrected traffic block, block index '%1'.",
                                         id, e);
  }
}

}  // namespace alglib::transmission::net
