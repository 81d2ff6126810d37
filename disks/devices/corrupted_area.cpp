// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/corrupted_area.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/synch/thread.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "disks/async/read_aggregator.h"
#include "disks/devices/corrupted_block_tracker.h"
#include "disks/devices/device_handle.h"
#include "io/file/async_file_reader.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::win_dev {
namespace {

// Recovers what it can of an area whose asynchronous read hit a corrupted block.
// CBadDeviceReadTask gets the outcome of the whole read and, on such an error, cuts the area into
// pieces and queues them; CCorruptedBlockRePushThread submits them to the reader again. Each piece
// answers to its own subtask of one aggregator, which stands between the pieces and the caller. A
// piece that fails the same way again becomes zeros, while other errors stay failures. The queue
// links the completing threads with the re-push thread, and an empty item pushed last lets that
// thread end in order.
bool IsCorruptedBlock(const std::exception& error) {
  const auto* system = dynamic_cast<const exc::win_sys_exc_t*>(&error);
  return system && IsCorruptedBlockError(static_cast<std::uint32_t>(system->get_code()));
}

}  // namespace

CCorruptedBlockReadTask::CCorruptedBlockReadTask(std::string devicePath, std::uint64_t offset, void* buffer,
                                                 std::uint64_t length, std::shared_ptr<ICorruptedBlockTracker> tracker,
                                                 std::shared_ptr<async::CReadSubTask> subTask)
    : m_devicePath(std::move(devicePath)),
      m_offset(offset),
      m_buffer(buffer),
      m_length(length),
      m_tracker(std::move(tracker)),
      m_subTask(std::move(subTask)) {}

void CCorruptedBlockReadTask::OnCompleted() {
  // If the reader has already told a piece and its submission then throws, Run tells it a second
  // time; the exchange turns that second call into nothing.
  if (m_told.exchange(true)) return;
  m_subTask->OnCompleted();
}

void CCorruptedBlockReadTask::OnFailed(const std::exception& error) {
  if (m_told.exchange(true)) return;
  if (!IsCorruptedBlock(error)) {
    m_subTask->OnFailed(error);
    return;
  }
  try {
    // The buffer may hold part of the failed read, so it is cleared before the piece can count as
    // read.
    std::memset(m_buffer, 0, static_cast<std::size_t>(m_length));
    if (m_tracker) {
      auto ranges = rctapi::MakeEmptyRangeSet();
      // The range is given as start and end, not start and length: a 4096-byte piece at 65536
      // becomes {65536, 69632}.
      ranges->push_back({m_offset, m_offset + m_length});
      m_tracker->ReportCorruptedBlocks(m_devicePath, m_offset, m_length, ranges);
    }
  } catch (const std::exception& e) {
    // When the report fails, the piece fails too; otherwise zeros would pass as read data with no
    // record of them. Without a tracker the zeros are accepted unreported.
    m_subTask->OnFailed(e);
    return;
  }
  m_subTask->OnCompleted();
}

CBadDeviceReadTask::CBadDeviceReadTask(std::string devicePath, std::uint64_t offset, std::uint64_t size, void* buffer,
                                       std::uint32_t pieceSize, std::shared_ptr<io::disk::IAsyncIoTask> task,
                                       std::shared_ptr<CCorruptedBlockQueue> queue,
                                       std::shared_ptr<ICorruptedBlockTracker> tracker)
    : m_devicePath(std::move(devicePath)),
      m_offset(offset),
      m_size(size),
      m_buffer(buffer),
      m_pieceSize(pieceSize),
      m_task(std::move(task)),
      m_queue(std::move(queue)),
      m_tracker(std::move(tracker)) {}

void CBadDeviceReadTask::OnCompleted() { m_task->OnCompleted(); }

void CBadDeviceReadTask::OnFailed(const std::exception& error) {
  // With no queue there is nobody to read pieces again, and a piece size of 0 would keep the loop
  // below from advancing, so in both cases the original error goes straight to the caller.
  if (!IsCorruptedBlock(error) || !m_queue || m_pieceSize == 0) {
    m_task->OnFailed(error);
    return;
  }
  std::unique_ptr<async::CReadAggregator> aggregator;
  try {
    aggregator = std::make_unique<async::CReadAggregator>(m_task);
    auto* bytes = static_cast<std::uint8_t*>(m_buffer);
    for (std::uint64_t at = 0; at < m_size; at += m_pieceSize) {
      // The last piece takes what is left: 150000 bytes in pieces of 65536 give 65536, 65536 and
      // 18928.
      const std::uint64_t length = std::min<std::uint64_t>(m_pieceSize, m_size - at);
      // Disk offset and buffer address advance by the same amount, so pieces fill separate parts
      // of the caller's buffer and may finish in any order. That buffer must stay valid until the
      // caller is told.
      auto piece = std::make_shared<CCorruptedBlockReadTask>(m_devicePath, m_offset + at, bytes + at, length,
                                                             m_tracker, aggregator->AddSubTask());
      // Push gets a copy of the pointer, so the piece is still here to be failed when the queue
      // refuses it.
      if (!m_queue->Push(piece)) {
        // The device went: its thread serves no more pieces.
        piece->OnFailed(exc::runtime_exc_t("Corrupted block processing thread has stopped."));
        break;
      }
    }
    aggregator->FinishSubmission();
  } catch (const std::exception& e) {
    // Through the aggregator once it exists, so that the caller hears once,
    // after the pieces already queued; the reader's thread gets no throw.
    try {
      exc::rethrow_with_trace("Failed to handle corrupted block (offset: %1, length: %2, device: %3)",
                              util::to_str(m_offset), util::to_str(m_size), m_devicePath, e);
    } catch (const std::exception& wrapped) {
      logging::channels::dsk().error_exc(wrapped);
      if (aggregator)
        aggregator->FailSubmission(wrapped);
      else
        m_task->OnFailed(wrapped);
    }
  }
}

bool CCorruptedBlockQueue::Push(std::shared_ptr<CCorruptedBlockReadTask> item) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Tested under the mutex that Close holds: a piece is either among those Close returns or
  // refused here, so none is left in a queue nobody serves.
  if (m_closed) return false;
  m_queue.push_back(std::move(item));
  m_condition.notify_all();
  return true;
}

std::shared_ptr<CCorruptedBlockReadTask> CCorruptedBlockQueue::Pop() {
  std::unique_lock<std::mutex> guard(m_mutex);
  // An empty item also makes the queue non-empty, so it wakes the thread and is returned in its
  // turn like a piece.
  m_condition.wait(guard, [this] { return m_stop || !m_queue.empty(); });
  // A stop overtakes pieces still queued; they stay in place until Close or Drain takes them.
  if (m_stop) return nullptr;
  auto item = std::move(m_queue.front());
  m_queue.pop_front();
  m_condition.notify_all();
  return item;
}

// Unlike Close, this leaves the queue open, so later pieces are still accepted.
std::vector<std::shared_ptr<CCorruptedBlockReadTask>> CCorruptedBlockQueue::Drain() {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::vector<std::shared_ptr<CCorruptedBlockReadTask>> items(m_queue.begin(), m_queue.end());
  m_queue.clear();
  return items;
}

// Only sets the flag and wakes Pop: pieces already queued are not failed here, and Push keeps
// accepting until Close.
void CCorruptedBlockQueue::Stop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_stop = true;
  m_condition.notify_all();
}

std::vector<std::shared_ptr<CCorruptedBlockReadTask>> CCorruptedBlockQueue::Close() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_closed = true;
  std::vector<std::shared_ptr<CCorruptedBlockReadTask>> items(m_queue.begin(), m_queue.end());
  m_queue.clear();
  return items;
}

CCorruptedBlockRePushThread::CCorruptedBlockRePushThread(std::shared_ptr<io::IAsyncFileReader> reader)
    : m_reader(std::move(reader)) {
  // Started in the body rather than the initializer list because Run uses m_queue at once, and
  // that member is declared after m_thread and so is initialized later.
  m_thread = std::make_shared<synch::thread_t>(&CCorruptedBlockRePushThread::ThreadProc, this,
                                               "Corrupted block processing thread");
}

// Pushes no empty item itself: the owner must have done so before, or an idle thread keeps this
// waiting for the full 1800000 ms, which is 30 minutes.
CCorruptedBlockRePushThread::~CCorruptedBlockRePushThread() {
  if (m_thread && m_thread->is_running()) {
    logging::trace_t scope(logging::channels::dsk(), "Waiting for corrupted block processing thread to finish");
    if (!m_thread->wait(kStopWaitMs)) {
      logging::channels::dsk().error("Timed out waiting for processing thread to finish (wait timeout: %1)",
                                     util::to_str(kStopWaitMs));
      m_queue->Stop();
    }
    scope.finish_quietly();
  }
  m_thread.reset();
}

void CCorruptedBlockRePushThread::ThreadProc(void* self) {
  try {
    static_cast<CCorruptedBlockRePushThread*>(self)->Run();
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(e);
  }
}

void CCorruptedBlockRePushThread::Run() {
  std::shared_ptr<CCorruptedBlockReadTask> item;
  try {
    while ((item = m_queue->Pop())) {
      // Only submits the read; its result goes to the piece itself, which is passed as the
      // completion task. The piece length was cut to a 32-bit piece size, so it fits the
      // conversion.
      m_reader->ReadAsync(item->GetOffset(), util::checked_cast<std::uint32_t>(item->GetLength()), item->GetBuffer(),
                          item);
      // From here the reader answers for the piece. Were the pointer kept, an exception from the
      // next Pop would make the handler below fail a piece whose read is still under way.
      item.reset();
    }
    // Pieces behind the empty item, or left when told to stop, are not read.
    const exc::runtime_exc_t stopped("Corrupted block processing thread has stopped.");
    // Close rather than Drain, so that a read failing from now on is refused at Push instead of
    // queuing for a thread that has ended. Further empty items may be among those returned, hence
    // the test.
    for (const auto& queued : m_queue->Close())
      if (queued) queued->OnFailed(stopped);
  } catch (const std::exception& e) {
    try {
      exc::rethrow_with_msg("Corrupted block processing thread failed unexpectedly", e);
    } catch (const std::exception& failure) {
      logging::channels::dsk().error_exc(failure);
      // The piece whose submission failed hears too, unless the reader told it.
      if (item) item->OnFailed(failure);
      // Pieces never submitted must be failed as well, or their callers would wait for an answer
      // that no thread is left to give.
      for (const auto& queued : m_queue->Close())
        if (queued) queued->OnFailed(failure);
    }
  }
}

}  // namespace disklib::win_dev
