// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/areas_processing_sink.h"

#include "core/exc/rethrow.h"

namespace alglib::transmission {

// Turns the reports of the pipeline's stages into token moves: a finished step is marked, the
// token queued again, and at the end of the areas or after an FSend write it is retired instead.
// Written areas may also advance the processed offset. The holder keeps the largest offset it was
// given, so with 1572864 held a late report of 1048576 changes nothing.
void processed_offset_holder_t::set_offset(std::uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (offset > m_offset) m_offset = offset;
}

std::uint64_t processed_offset_holder_t::get_offset() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_offset;
}

areas_processing_sink_t::areas_processing_sink_t(pipe_state_ptr_t pipeState, bool recordOffsets)
    : m_pipeState(std::move(pipeState)), m_recordOffsets(recordOffsets) {}

// Queuing is the last step: from then on the token belongs to the run thread.
void areas_processing_sink_t::Complete(std::int32_t index, const io::area::area_ptr_t* area) {
  // The scheduled state becomes the current one before the token is queued, so whoever takes it
  // next sees the step as done. Only a read brings an area; after the other steps the token keeps
  // the one it has.
  const token_ptr_t token = m_pipeState->GetToken(index);
  token->SetState(token->GetScheduledState());
  if (area != nullptr) token->SetArea(*area);
  m_pipeState->QueueToken(token);
}

void areas_processing_sink_t::OnAreaRead(std::int32_t index, const io::area::area_ptr_t& area) {
  try {
    Complete(index, &area);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot handle notification about a completed read operation.", e);
  }
}

void areas_processing_sink_t::OnEndOfAreas(std::int32_t index) { m_pipeState->RetireToken(index); }

void areas_processing_sink_t::OnAreaProcessed(std::int32_t index) {
  try {
    Complete(index, nullptr);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot handle notification about a completed block-processing operation.", e);
  }
}

void areas_processing_sink_t::OnAreaWritten(std::int32_t index) {
  try {
    // An FSend token ends here: it is neither queued again nor counted in the processed offset.
    if (m_pipeState->IsFSendTokenIndex(index)) {
      m_pipeState->RetireToken(index);
      return;
    }
    if (m_recordOffsets) {
      // The area is fetched before Complete, because the token may be in other hands once queued.
      // An area at 1048576 with length 524288 gives offset 1572864; an unchanged area gives none.
      const io::area::area_ptr_t area = m_pipeState->GetToken(index)->GetArea();
      if (area->GetType() != io::area::kAreaUnchanged)
        m_pipeState->SetProcessedOffset(area->GetOffset() + area->GetLength());
    }
    Complete(index, nullptr);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot handle notification about a written block.", e);
  }
}

}  // namespace alglib::transmission
