// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/send_queue.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "io/ack.h"
#include "io/area/area.h"
#include "io/auto_close_dev.h"
#include "core/synch/term.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/options/options.h"
#include "transfer/multichannel/send_retry_thread.h"
#include "transfer/multichannel/traffic_heaps.h"

namespace alglib::transmission::net {

// Cuts a stream of serialized areas into numbered blocks and spreads them over several send
// threads. SendArea serializes into Write, which fills the current block; HandOver passes a full
// or overdue block to the next thread in turn, whose Body pops it, sends it and gives it back to
// the heap. Each thread has its own first-in, first-out command queue, so blocks keep their order
// within a thread but not across threads. A partial block must be flushed before the end commands
// are pushed, or its data stays behind. A completion sink on the port terminates the queue and
// closes the connection.
void CSendCommandsQueue::Push(SUploadCommand command) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_commands.push_back(std::move(command));
  m_ready.set();
}

SUploadCommand CSendCommandsQueue::Pop() {
  if (!m_ready.wait(kTrafficWaitMs)) throw exc::runtime_exc_t("Timed out to wait for upload command.");
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Termination wins over queued commands: blocks still in the list are not sent.
  if (m_terminated) throw exc::term_exc_t();
  if (m_commands.empty()) throw exc::runtime_exc_t("List of the upload commands is empty, but it's state is signaled.");
  SUploadCommand command = std::move(m_commands.front());
  m_commands.pop_front();
  // Reset only on the last command: after two pushes and one pop the event stays set for the
  // second.
  if (m_commands.empty()) m_ready.reset();
  return command;
}

void CSendCommandsQueue::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_terminated = true;
  m_ready.set();
}

void CUploadThreadCompletionSink::notify(bool state) {
  if (!state) return;
  logging::channels::alg().warning("Triggering upload thread completion sink.");
  // The flag takes effect only at the thread's next Pop, so the connection is closed as well, for
  // a thread busy with a write or waiting for the end acknowledgement.
  m_commands->Terminate();
  io::auto_close_dev_t(m_connection).Close();
}

CSendThread::CSendThread(std::shared_ptr<io::io_dev_t> connection, std::shared_ptr<synch::i_completion_port> port,
                         std::shared_ptr<CSendWindowHeap> heap, std::shared_ptr<CSendHistory> history)
    : m_connection(std::move(connection)),
      m_commands(std::make_shared<CSendCommandsQueue>()),
      m_heap(std::move(heap)),
      m_port(std::move(port)),
      m_history(std::move(history)) {
  // The sink shares the queue and the connection but holds no pointer to this object, so it may
  // outlive it.
  m_port->subscribe_completed(std::make_shared<CUploadThreadCompletionSink>(m_commands, m_connection));
  m_thread = std::make_shared<synch::thread_t>(&CSendThread::ThreadProc, this, "Send thread");
}

CSendThread::~CSendThread() {
  try {
    if (IsRunning()) {
      logging::channels::alg().info("Stopping upload thread.");
      Stop();
      logging::channels::alg().info("Upload thread is stopped.");
    }
  } catch (const std::exception& e) {
    logging::log_error_exc("Failed to stop upload thread.", e);
  } catch (...) {
  }
}

void CSendThread::PushBlock(const traffic_block_ptr_t& block) { m_commands->Push({kUploadSendBlock, block}); }

void CSendThread::PushEnd() { m_commands->Push({kUploadEndOfStream, nullptr}); }

void CSendThread::PushCommand(SUploadCommand command) { m_commands->Push(std::move(command)); }

bool CSendThread::IsRunning() const { return m_thread && m_thread->is_running(); }

// Makes no stop request itself: the thread ends on the end command, on a failure or after
// Terminate, and without one of these the join can only run out its time.
void CSendThread::Join() {
  try {
    m_thread->join(GetUploadStopTimeoutMs());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to wait for finish of upload thread.", e);
  }
}

void CSendThread::Stop() {
  logging::channels::alg().info("Stopping send thread");
  m_commands->Terminate();
  Join();
}

void CSendThread::ThreadProc(void* self) {
  synch::set_current_thread_name("CSendThread");
  static_cast<CSendThread*>(self)->Body();
}

void CSendThread::Body() {
  const auto& log = logging::channels::alg();
  io::auto_close_dev_t closer(m_connection);
  try {
    for (;;) {
      SUploadCommand command = m_commands->Pop();
      if (command.type == kUploadSendBlock) {
        SendBlock(*command.block);
        // Given back only after the write, because the heap may then hand the block out again for
        // new data.
        m_heap->Release(command.block);
      } else if (command.type == kUploadEndOfStream) {
        SendEnd();
        closer.Reset();
        return;
      } else {
        throw exc::runtime_exc_t("Unexpected upload command '%1'.", command.type);
      }
    }
  } catch (const exc::term_exc_t&) {
    log.info("Upload thread was terminated.");
  } catch (const std::exception& e) {
    log.error_exc("Upload thread has failed.", e);
    m_port->set_failed(e);
    log.info("Upload thread is finished.");
  }
}

void CSendThread::SendBlock(CTrafficBlock& block) {
  try {
    std::uint64_t size = 0;
    const std::uint8_t* image = block.Seal(size);
    // Copied after Seal, so the history holds the sealed form, and before the write, so a resend
    // request that comes right after delivery can find the block.
    m_history->AddCopyOf(block);
    const std::uint64_t written = m_connection->Write(image, size);
    if (written != size)
      throw exc::runtime_exc_t("Unable to send '%1' bytes: only '%2' bytes were delivered.", size, written);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send block ( offset: '%1', data size: '%2', index: '%3')", block.GetOffset(),
                            block.GetDataSize(), block.GetBlockId(), e);
  }
}

void CSendThread::SendEnd() {
  const auto& log = logging::channels::alg();
  try {
    log.info("Sending EOF upload message.");
    STrafficBlockHeader marker;
    marker.MakeEndMarker();
    std::uint8_t bytes[kTrafficHeaderSize];
    marker.ToBytes(bytes);
    io::ack_stream_t stream(m_connection);
    stream.WriteExact(bytes, sizeof(bytes));
    log.info("Waiting for EOF ack.");
    // The thread does not finish until the receiver confirms the marker, so an orderly end means
    // that the end of the stream arrived.
    io::receive_ack(stream);
    log.info("EOF ack. is received.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send EOF upload message.", e);
  }
}

namespace {
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// The class takes no lock around its state, so calls that write or flush must not overlap. A
// sparse limit of 64 MB becomes 67,108,864 bytes.
CSendQueue::CSendQueue(std::vector<send_thread_ptr_t> threads, std::shared_ptr<CSendWindowHeap> heap, clock_t clock)
    : m_threads(std::move(threads)),
      m_heap(std::move(heap)),
      // A monotonic clock: a step of the wall clock neither holds a partial block back nor rushes it.
      m_clock(clock ? std::move(clock) : clock_t(&steady_ms)),
      m_lastHandOverMs(m_clock()),
      m_sparseLimit(static_cast<std::uint64_t>(CAgentOptions::Instance().GetPipelineMaxSparseSizeMb()) * 1048576ULL) {}

std::uint64_t CSendQueue::Read(void*, std::uint64_t) {
  throw exc::runtime_exc_t("Traffic queue does not support read operations.");
}

bool CSendQueue::IsHandOverDue() const {
  // Expects a current block. Age is tested only when Write runs, so an idle partial block waits
  // for the next Write or Flush.
  return m_current->IsFull() || m_clock() >= m_lastHandOverMs + kHandOverIdleMs;
}

std::uint64_t CSendQueue::Write(const void* buffer, std::uint64_t size) {
  if (size == 0) return 0;
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t remaining = size;
    while (remaining > 0) {
      // With 10 bytes free, a write of 25 puts 10 into the current block, hands it over on the
      // next round and puts the other 15 into a fresh block with the next id.
      if (m_current && IsHandOverDue()) HandOver();
      if (!m_current) {
        m_current = m_heap->Allocate();
        m_current->Reset(m_nextBlockId++);
      }
      const std::uint64_t taken = m_current->Append(bytes, remaining);
      if (taken == 0)
        throw exc::runtime_exc_t("Failed to append data to the traffic block. Number of bytes to append: '%1'.",
                                 remaining);
      bytes += taken;
      remaining -= taken;
    }
    if (m_current && IsHandOverDue()) HandOver();
    return size;
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc(util::str_format("Failed to append data to the traffic queue (%1 bytes).", size),
                                       e);
    exc::rethrow_with_trace("Failed to append data to the traffic queue (%1 bytes).", size, e);
  }
}

void CSendQueue::HandOver() {
  std::uint64_t index = m_nextThread;
  if (index >= m_threads.size()) index = 0;
  const traffic_block_ptr_t block = m_current;
  try {
    if (m_threads.empty()) throw exc::runtime_exc_t("There is no upload thread to send the traffic block to.");
    m_threads[index]->PushBlock(block);
    // Cleared as soon as the thread has the block, so a throwing subscriber cannot cause it to be
    // queued twice.
    m_current.reset();
    try {
      for (const auto& subscriber : m_subscribers) subscriber->OnFlush();
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to notify subscribers about flush of network cache.", e);
    }
    m_sparseBytes = 0;
    m_lastHandOverMs = m_clock();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to queue block '%1' for upload. Upload thread: '%2'.", block->GetBlockId(), index,
                            e);
  }
  // With three threads the index runs 0, 1, 2, 0.
  m_nextThread = index + 1 >= m_threads.size() ? 0 : index + 1;
}

void CSendQueue::SendArea(const std::shared_ptr<io::area::IArea>& area) {
  try {
    io::binary_stream_tt stream(shared_from_this());
    io::area::serialize_area(area, stream);
    if (area->GetType() == io::area::kAreaData) {
      m_sparseBytes = 0;
    } else {
      // Added after serializing, because a hand-over during it zeroes the counter. With a 64 MB
      // limit, two 40 MB areas in a row make 80 and force a flush; a total equal to the limit does
      // not.
      m_sparseBytes += area->GetLength();
      if (m_sparseBytes > m_sparseLimit) {
        Flush();
        // Needed when no block is open, since Flush then hands nothing over and leaves the counter
        // as it is.
        m_sparseBytes = 0;
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send area at offset: %1 of size %2.", area->GetOffset(), area->GetLength(), e);
  }
}

void CSendQueue::Flush() {
  try {
    if (m_current) HandOver();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush upload queue.", e);
  }
}

void CSendQueue::AddFlushSubscriber(std::shared_ptr<IFlushSubscriber> subscriber) {
  m_subscribers.push_back(std::move(subscriber));
}

}  // namespace alglib::transmission::net
