// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/stg_area_read_task.h"

#include "core/exc/exceptions.h"
#include "core/synch/completion_port.h"
#include "core/util/format.h"
#include "io/area/data_area.h"
#include "io/block/fib_block.h"
#include "logging/channels.h"

namespace stglib::synthesized {

// Takes one area read from its parts to its delivery. m_outstanding starts at 1 for the issuer,
// AddPart raises it and OnCompleted lowers it: two parts make 3, their completions leave 1, and
// Commit brings 0 and runs Deliver. A failure goes to the port instead, and either way the
// completion callback hears of the request last.
StgAreaReadTask::StgAreaReadTask(std::int32_t requestId,
                                 std::shared_ptr<io::area::async_area_reader_t::callback_t> callback,
                                 std::shared_ptr<synch::i_completion_port> port, std::uint64_t areaSize,
                                 std::uint64_t position, std::uint64_t areaId, std::uint64_t deliveredBefore,
                                 std::shared_ptr<CompletionTaskCallback> completionCallback)
    : m_requestId(requestId),
      m_position(position),
      m_areaId(areaId),
      m_deliveredMark(deliveredBefore + areaSize),
      m_buffer(io::block::AllocContentBuf(areaSize)),
      m_port(std::move(port)),
      m_callback(std::move(callback)),
      m_completionCallback(std::move(completionCallback)) {}

StgAreaReadTask::~StgAreaReadTask() {
  const std::int32_t outstanding = m_outstanding.load();
  if (outstanding != 0)
    logging::channels::general().warning(util::str_format(
        "StgAreaReadTask destroyed before receiving all completion callbacks. Request in the fly: %1", outstanding));
}

void StgAreaReadTask::AddPart() { m_outstanding.fetch_add(1); }

void StgAreaReadTask::OnCompleted() {
  // fetch_sub returns the value before the subtraction, so 1 marks the call that took the last
  // part.
  if (m_outstanding.fetch_sub(1) != 1) return;
  try {
    Deliver();
  } catch (const std::exception& e) {
    // The area is lost; without this the request would never finish and the reader's
    // Shutdown would wait for it.
    m_port->set_failed_with_msg("Asynchronous data reader has failed.", e);
  }
  // Comes after Deliver, so a Shutdown that waits for this request returns only once the
  // pipeline's callback has run.
  m_completionCallback->OnTaskCompleted(m_requestId);
}

void StgAreaReadTask::Deliver() {
  if (!m_buffer || m_buffer->GetSize() == 0) {
    m_callback->OnEndOfAreas(m_requestId);
    return;
  }
  auto block = io::block::CreateFibBlock(m_position, m_areaId, m_buffer);
  io::area::area_ptr_t area = std::make_shared<io::area::CDataArea>(m_areaId, std::move(block));
  area->GetExtInfo().SetEndPosition(m_deliveredMark);
  m_callback->OnAreaRead(m_requestId, area);
}

// The count is not lowered, so the failed part stays outstanding and the other parts can never
// bring it to zero. The port learns of the failure first, so whoever waits for the request finds
// it there.
void StgAreaReadTask::OnFailed(const std::exception& error) {
  logging::channels::general().error_exc("StgAreaReadTask::Failed()", error);
  m_port->set_failed_with_msg("Asynchronous data reader has failed.", error);
  m_completionCallback->OnTaskCompleted(m_requestId);
}

}  // namespace stglib::synthesized
