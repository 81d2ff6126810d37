// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/consolidated_area_read_dev.h"

#include <cstring>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/synthesized/storage/consolidated_reader.h"
#include "StgLib/stglib/synthesized/storage/synthesized_stg.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/util/format.h"
#include "io/area/data_area.h"
#include "io/block/content_buf.h"
#include "io/block/fib_block.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::synthesized {

namespace {

// 21 days: a wait that is not meant to end by itself.
constexpr std::int32_t kIdleWaitMs = 1814400000;

// Needs position <= total, which both callers ensure by stopping at the end first. Comparing the
// remainder avoids position + blockSize, which could overflow. With blocks of 1024 and a total of
// 2500 the sizes are 1024, 1024 and, at position 2048, 452.
std::uint64_t next_area_size(std::uint64_t blockSize, std::uint64_t position, std::uint64_t total) {
  return total - position < blockSize ? total - position : blockSize;
}

}  // namespace

CConsolidatedStgAreaReadDev::CConsolidatedStgAreaReadDev(std::shared_ptr<storage::CConsolidatedStgReader> reader,
                                                         std::uint64_t blockSize)
    : m_reader(std::move(reader)), m_blockSize(blockSize) {
  // With 0, next_area_size would give 0 each time, the position would stand still and the end
  // would never be reached.
  if (m_blockSize == 0) throw exc::runtime_exc_t("Area reader block size must not be 0.");
}

// A null area means the end of the stream. Positions count from the reader's start offset, as
// GetDataSize does: a storage of 10000 bytes opened at 4000 has a total of 6000, and its first
// block has offset 0.
io::area::area_ptr_t CConsolidatedStgAreaReadDev::ReadArea() {
  try {
    const std::uint64_t total = m_reader->GetDataSize();
    if (m_position >= total) return nullptr;
    const std::uint64_t size = next_area_size(m_blockSize, m_position, total);
    io::block::content_ref_t buffer = io::block::AllocContentBuf(size);
    if (!buffer) throw exc::runtime_exc_t("nullptr");
    // The read takes no offset; the reader continues where its last read stopped, so m_position
    // has to advance by exactly the bytes asked for here.
    m_reader->Read(buffer->GetData(), size);
    auto block = io::block::CreateFibBlock(m_position, m_nextAreaId, buffer);
    io::area::area_ptr_t area = std::make_shared<io::area::CDataArea>(m_nextAreaId, std::move(block));
    // Raised before it is stored, because the end position includes this area: 1024 for the first
    // area of 1024 bytes, 2048 for the second.
    m_delivered += size;
    area->GetExtInfo().SetEndPosition(m_delivered);
    m_position += size;
    ++m_nextAreaId;
    return area;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read next area from consolidated synthesized storage.", e);
  }
}

std::string CConsolidatedStgAreaReadDev::GetName() { return m_reader->GetName(); }

std::uint64_t CConsolidatedStgAreaReadDev::GetDataSize() { return m_reader->GetDataSize(); }

// Once the new reader exists, only one of the two may go on reading: both draw from the single
// position inside m_reader, but each keeps its own counters.
std::shared_ptr<io::area::async_area_reader_t> CConsolidatedStgAreaReadDev::CreateAsyncReader(
    const std::shared_ptr<synch::i_completion_port>& port) {
  // The stream's read position lives in the shared reader: an asynchronous reader counting from
  // 0 after areas were read here would ask for bytes past the end and give wrong offsets.
  return std::make_shared<CConsolidatedAsyncStgAreaReadDev>(m_reader, port, m_blockSize, m_position, m_nextAreaId,
                                                            m_delivered);
}

CConsolidatedAsyncStgAreaReadDev::CConsolidatedAsyncStgAreaReadDev(
    std::shared_ptr<storage::CConsolidatedStgReader> reader, std::shared_ptr<synch::i_completion_port> port,
    std::uint64_t blockSize, std::uint64_t position, std::uint64_t nextAreaId, std::uint64_t delivered)
    : m_reader(std::move(reader)),
      m_port(std::move(port)),
      m_blockSize(blockSize),
      m_position(position),
      m_nextAreaId(nextAreaId),
      m_delivered(delivered) {
  if (m_blockSize == 0) throw exc::runtime_exc_t("Area reader block size must not be 0.");
}

CConsolidatedAsyncStgAreaReadDev::~CConsolidatedAsyncStgAreaReadDev() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pending.empty())
    logging::channels::stg().warning(util::str_format(
        "ConsolidatedAsyncStgAreaReadDev: [%1] pending requests found on object destruction", m_pending.size()));
}

// Issues the reads of one area under a task and moves the counters on at once, not on completion,
// so that the next request can be issued while this one is still in flight.
void CConsolidatedAsyncStgAreaReadDev::RequestArea(std::int32_t requestId,
                                                   const std::shared_ptr<callback_t>& callback) {
  m_port->throw_if_failed();
  const std::uint64_t total = m_reader->GetDataSize();
  if (m_position >= total) {
    // The end is answered on the calling thread and never enters m_pending, so there is nothing
    // for Shutdown to wait for.
    callback->OnEndOfAreas(requestId);
    return;
  }
  const std::uint64_t size = next_area_size(m_blockSize, m_position, total);
  // The task holds this reader through shared_from_this, so the mutex and the event outlive its
  // completion; the reader must therefore be owned by a shared_ptr.
  auto task = std::make_shared<StgAreaReadTask>(requestId, callback, m_port, size, m_position, m_nextAreaId,
                                                m_delivered, shared_from_this());
  {
    // Registered before any part is issued: a part failing on another thread could otherwise erase
    // the id before it was added, and the late entry would keep Shutdown waiting. Ids of pending
    // requests must differ, since an equal one replaces the entry.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending[requestId] = task;
  }
  try {
    io::block::content_ref_t buffer = task->GetBuffer();
    if (!buffer) throw exc::runtime_exc_t("nullptr");
    m_reader->ReadAsync(buffer->GetData(), size, task);
  } catch (const std::exception& e) {
    // The request would stay pending for ever and Shutdown would wait for it: the task fails,
    // which stores the failure and takes it off the pending map.
    task->OnFailed(e);
    // Commit is skipped, so the issuer's own part stays counted and parts already issued cannot
    // deliver the area when they complete.
    throw;
  }
  // Gives up the issuer's part. If the others are already done, as with a gap filled with zeros,
  // the area is delivered inside this call.
  task->Commit();
  ++m_nextAreaId;
  m_position += size;
  m_delivered += size;
}

std::string CConsolidatedAsyncStgAreaReadDev::GetName() { return m_reader->GetName(); }

// Erasing an id that is already gone has no effect, so a request that reports failure more than
// once does no harm here.
void CConsolidatedAsyncStgAreaReadDev::OnTaskCompleted(std::int32_t requestId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pending.erase(requestId);
  if (m_pending.empty()) m_idle.set();
}

std::size_t CConsolidatedAsyncStgAreaReadDev::GetPendingCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending.size();
}

// The count decides, not the event, which may still be set from an earlier moment when the map ran
// empty. Resetting before the count is checked again matters: a completion between wait and reset
// loses its signal, but the loop then sees 0 and ends.
void CConsolidatedAsyncStgAreaReadDev::Shutdown() {
  while (GetPendingCount() != 0) {
    m_idle.wait(kIdleWaitMs);
    m_idle.reset();
  }
}

std::shared_ptr<IAsyncRawStgAreaReadDev> CreateConsolidatedAreaReadDev(const std::shared_ptr<shared::IStgFile>& file,
                                                                       const SStgOpenOptions& options,
                                                                       std::uint64_t blockSize,
                                                                       std::uint64_t startOffset) {
  try {
    logging::trace_t trace(logging::channels::stg(),
                           util::str_format("Creating consolidated synthesized storage area read device. Start offset: "
                                            "[%1]. Area reader block size: [%2], Open mode: [%3]",
                                            startOffset, blockSize, options.ToString()));
    // A block size of 0 is refused only after this load, by the device's constructor, still inside
    // the try, so it surfaces with the same context as a failed load.
    auto reader = storage::CSynthesizedStg::LoadConsolidated(file, options, startOffset);
    trace.finish_quietly();
    return std::make_shared<CConsolidatedStgAreaReadDev>(std::move(reader), blockSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create consolidated synthesized storage area read device. Block size: [%1].",
                            blockSize, e);
  }
}

}  // namespace stglib::synthesized
