// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "io/area/async_area_processor.h"
#include "io/area/async_area_reader.h"
#include "io/area/async_area_writer.h"
#include "logging/progress.h"
#include "transfer/pipe_state.h"

namespace alglib::transmission {

// The largest end offset reported to it: follows the write position of a
// pipeline that writes in file order. Any thread; its mutex is a leaf lock.
class processed_offset_holder_t : public progress::offset_holder_t {
 public:
  // Kept only when above the held value.
  void set_offset(std::uint64_t offset) override;
  std::uint64_t get_offset() const override;

 private:
  mutable std::mutex m_mutex;
  std::uint64_t m_offset = 0;
};

// The one callback of a pipeline's reader, processors, sequencer and writer:
// each report marks the token's scheduled step done and puts the token back
// into the processing queue; the reader's end of areas retires it. Runs on
// the stages' threads at once; no lock of its own (the pipe state and the
// queue lock themselves). A failure goes back to the stage that called,
// which fails the pipeline's port.
class areas_processing_sink_t : public io::area::async_area_reader_t::callback_t,
                                public io::area::async_area_processor_t::callback_t,
                                public io::area::async_area_writer_t::callback_t {
 public:
  // recordOffsets: areas reach the writer in file order, so each written
  // area's end is a processed offset.
  areas_processing_sink_t(pipe_state_ptr_t pipeState, bool recordOffsets);

  void OnAreaRead(std::int32_t index, const io::area::area_ptr_t& area) override;
  void OnEndOfAreas(std::int32_t index) override;
  void OnAreaProcessed(std::int32_t index) override;
  void OnAreaWritten(std::int32_t index) override;

 private:
  void Complete(std::int32_t index, const io::area::area_ptr_t* area);

  pipe_state_ptr_t m_pipeState;
  bool m_recordOffsets;
};

}  // namespace alglib::transmission
