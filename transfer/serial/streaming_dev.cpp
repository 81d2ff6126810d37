// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/serial/streaming_dev.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/stop_evt.h"
#include "logging/channels.h"

namespace alglib::serial {

namespace {

// Turns plain writes into a stream of compressed frames and reads such a stream back, with the
// work done by stages on their own threads. Writing fills a chunk, which goes through a queue to
// the compressor, then through a second queue to the sender and the target; reading runs from the
// receiver through the decompressor to the caller. All queues and stages of a device share one
// completion port, so one failure or stop event ends them all. A writer must call Finish, or
// destroy the device, to get the last chunk and the end mark out.
constexpr std::int32_t kFinishWaitMs = 86'400'000;
// One minute, against a full day for finishing: closing an input device only has to wait for
// stages that have ended or been stopped.
constexpr std::int32_t kCloseWaitMs = 60'000;

// Ties the port to the two process-wide stop events. These outlive the device, so each call needs
// a matching unsubscribe_process_stops.
void subscribe_process_stops(const std::shared_ptr<synch::completion_port_t>& port) {
  synch::get_app_shutdown_stop_evt()->Subscribe(port);
  synch::get_job_termination_stop_evt()->Subscribe(port);
}

void unsubscribe_process_stops(const std::shared_ptr<synch::completion_port_t>& port) {
  synch::get_app_shutdown_stop_evt()->Unsubscribe(port);
  synch::get_job_termination_stop_evt()->Unsubscribe(port);
}

}  // namespace

streaming_out_dev_t::streaming_out_dev_t(std::shared_ptr<io::io_dev_t> target, std::uint64_t chunkSize)
    : m_port(std::make_shared<synch::completion_port_t>()), m_chunkSize(chunkSize) {
  try {
    subscribe_process_stops(m_port);
    m_stopSubscription = std::make_shared<synch::CStopEvtSubscription>(m_port);
    m_queue = std::make_shared<content_queue_t>(m_port, kStageQueueCapacity);
    // Links compressor and sender. The device keeps no handle of its own to it; the two stages
    // share it.
    auto compressed = std::make_shared<content_queue_t>(m_port, kStageQueueCapacity);
    m_stages.push_back(
        std::make_shared<synch::proc_thread_t>(m_port, std::make_shared<compressor_t>(m_queue, compressed, chunkSize)));
    m_sender = std::make_shared<sender_t>(std::move(target), compressed, m_port);
    m_stages.push_back(std::make_shared<synch::proc_thread_t>(m_port, m_sender));
    m_current = io::block::AllocContentBuf(m_chunkSize);
  } catch (const std::exception& e) {
    // The destructor does not run when a constructor throws, so the cleanup is done here. Failing
    // the port releases a stage that already waits on a queue.
    m_port->set_failed(e);
    Unsubscribe();
    throw;
  }
}

streaming_out_dev_t::~streaming_out_dev_t() {
  try {
    // Does the real work only if the caller has not finished the device; after a successful Finish
    // it merely checks the port again. Errors are logged, as a destructor must not throw.
    Finish();
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("At ~streaming_io_dev_t.", e);
  }
  // Even after a failure: the process-wide events would keep the port for ever.
  try {
    Unsubscribe();
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("At ~streaming_io_dev_t.", e);
  }
  m_current.Release();
  m_sender.reset();
  m_stages.clear();
}

void streaming_out_dev_t::Unsubscribe() {
  unsubscribe_process_stops(m_port);
  m_stopSubscription.reset();
}

std::uint64_t streaming_out_dev_t::Read(void*, std::uint64_t) {
  throw exc::runtime_exc_t("streaming_out_dev_t is a write-only device.");
}

std::uint64_t streaming_out_dev_t::Write(const void* buffer, std::uint64_t size) {
  try {
    if (!m_queue) throw exc::runtime_exc_t("Stream buffers queue is not initialized.");
    const auto* from = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t written = 0;
    for (;;) {
      if (!m_current) throw exc::runtime_exc_t("nullptr");
      // Takes what is left to write or the room left in the chunk, whichever is less. With 1 byte
      // of room and 3 to write, the first pass copies 1, the chunk is flushed, and the second pass
      // copies 2 into a new one.
      const std::uint64_t count = std::min(size - written, m_current->GetSize() - m_fill);
      if (count > 0) std::memcpy(m_current->GetData() + m_fill, from + written, count);
      m_fill += count;
      written += count;
      // Tested before the flush, so a chunk that is exactly full stays here until the next write
      // or Finish.
      if (written == size) return written;
      Flush();
      m_current = io::block::AllocContentBuf(m_chunkSize);
    }
  } catch (const std::exception& e) {
    // An earlier failure is kept, since it is the cause and this error is often just its echo from
    // Push.
    if (!m_port->is_failed()) m_port->set_failed(e);
    exc::rethrow_with_trace("Failed to write into streaming device.", e);
  }
}

void streaming_out_dev_t::Flush() {
  // An empty chunk is never queued, so finishing without any data sends the end mark alone.
  if (m_current && m_fill > 0) {
    // Trims the buffer to the bytes filled, so the compressor does not take in the unused tail.
    m_current->SetDataSize(m_fill);
    m_queue->Push(m_current);
  }
  m_current.Release();
  m_fill = 0;
}

void streaming_out_dev_t::Finish() {
  try {
    if (m_queue) {
      Flush();
      // The empty reference travels through both stages behind the last chunk and makes the sender
      // write the zero length.
      m_queue->Push(io::block::content_ref_t());
      for (const auto& stage : m_stages) stage->WaitFinished(kFinishWaitMs);
      // Dropped only after the waits. From then on Write is refused, and a second Finish skips
      // straight to the port check.
      m_queue.reset();
    } else if (m_current) {
      throw exc::runtime_exc_t("Some data were not flushed.");
    }
    m_port->throw_if_failed();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to wait until streaming serialization is complete.", e);
  }
}

// Counts compressed frames as written to the target, not the bytes passed to Write; it lags behind
// while chunks are still queued.
std::uint64_t streaming_out_dev_t::GetSentBytes() const { return m_sender ? m_sender->GetTotal() : 0; }

streaming_in_dev_t::streaming_in_dev_t(std::shared_ptr<io::io_dev_t> source, std::uint64_t chunkSize)
    : m_port(std::make_shared<synch::completion_port_t>()) {
  subscribe_process_stops(m_port);
  try {
    m_stopSubscription = std::make_shared<synch::CStopEvtSubscription>(m_port);
    m_queue = std::make_shared<content_queue_t>(m_port, kStageQueueCapacity);
    auto frames = std::make_shared<content_queue_t>(m_port, kStageQueueCapacity);
    m_receiver = std::make_shared<receiver_t>(std::move(source), frames, chunkSize);
    m_stages.push_back(std::make_shared<synch::proc_thread_t>(m_port, m_receiver));
    m_stages.push_back(
        std::make_shared<synch::proc_thread_t>(m_port, std::make_shared<decompressor_t>(frames, m_queue, chunkSize)));
  } catch (...) {
    // The process-wide events would otherwise keep the port for ever.
    unsubscribe_process_stops(m_port);
    throw;
  }
}

streaming_in_dev_t::~streaming_in_dev_t() {
  // A stream left unread holds its stages on full queues: stop them now
  // rather than waiting out their time limit.
  if (!m_ended) m_port->set_failed(exc::runtime_exc_t("Operation is terminated.", synch::kStoppedOperationTag));
  try {
    // The stages are waited for before the device lets go of its handles to them below.
    for (const auto& stage : m_stages) stage->WaitFinished(kCloseWaitMs);
    unsubscribe_process_stops(m_port);
    m_stopSubscription.reset();
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("At ~streaming_in_dev_t.", e);
  }
  m_current.Release();
  m_reader.reset();
  m_receiver.reset();
  m_stages.clear();
}

std::uint64_t streaming_in_dev_t::Read(void* buffer, std::uint64_t size) {
  auto* to = static_cast<std::uint8_t*>(buffer);
  std::uint64_t copied = 0;
  // Goes on across chunks until the request is met or the stream ends. With chunks of 5 and 3
  // bytes, a read of 10 returns 8 and the next one returns 0.
  while (copied < size) {
    if (!m_reader) {
      // Nothing completes the port of an input device, so a pop after the
      // end mark would wait for ever.
      if (m_ended) return copied;
      m_current = m_queue->Pop();
      if (is_end_marker(m_current)) {
        m_current.Release();
        // Remembered so that later reads return 0, and so that the destructor knows the stream was
        // read to its end and need not fail the port.
        m_ended = true;
        return copied;
      }
      m_reader = m_current->CreateReader();
    }
    const std::uint64_t got = m_reader->Read(to + copied, size - copied);
    // The chunk is used up: drop the reader, then the buffer it reads, and let the next pass pop
    // another.
    if (got == 0) {
      m_reader.reset();
      m_current.Release();
      continue;
    }
    copied += got;
  }
  return copied;
}

std::uint64_t streaming_in_dev_t::Write(const void*, std::uint64_t) {
  throw exc::runtime_exc_t("streaming_in_dev_t is a read-only device.");
}

std::uint64_t streaming_in_dev_t::GetReceivedBytes() const { return m_receiver ? m_receiver->GetTotal() : 0; }

mem_streaming_out_t::mem_streaming_out_t()
    : m_memory(std::make_shared<blob_dev_t>()),
      m_device(std::make_shared<streaming_out_dev_t>(m_memory, kStreamChunkSize)) {}

std::vector<std::uint8_t> mem_streaming_out_t::FinishBlob() {
  // Must come first: the last chunk and the end mark reach the memory device only during Finish.
  m_device->Finish();
  // Returns a copy; the memory device keeps its own buffer.
  return *m_memory->get_buffer();
}

std::shared_ptr<streaming_in_dev_t> create_mem_streaming_in(std::vector<std::uint8_t> blob) {
  // The blob is moved into the memory device, and the shared pointer passed on keeps it alive for
  // the receiver.
  auto memory = std::make_shared<blob_dev_t>(std::make_shared<std::vector<std::uint8_t>>(std::move(blob)));
  return std::make_shared<streaming_in_dev_t>(memory, kStreamChunkSize);
}

}  // namespace alglib::serial
