// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The owner of one asynchronous area job, as the transmission pipeline
// builds it: a reader over the source, processors in a row, a sequensor and
// a writer over the target, all over one completion port, with a fixed
// number of request ids (tokens) in flight. Shared by the tests and the
// benchmarks of the area pipeline.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "core/synch/completion_port.h"
#include "io/area/area_sequensor.h"
#include "io/area/async_area_processor.h"
#include "io/area/async_area_reader.h"
#include "io/area/async_area_writer.h"
#include "tests/support/time_bounds.h"

namespace testsupport {

// Moves areas from the source to the target with a fixed set of ids, each of which has at most one
// area under way. Run asks the reader for one area per id; from then on the callbacks drive the
// job, passing the id from stage to stage while the area itself waits in m_slots. A written area
// frees its slot and the same id is requested again, until the reader answers with the end of the
// areas and the id retires. The last id to retire, or the port's completion, wakes Run, which
// shuts the stages down. The retired count and the event are not reset, so one object serves one
// Run.
class area_pipeline_t {
 public:
  struct stage_t {
    std::shared_ptr<io::area::area_processor_t::factory_t> factory;
    std::uint64_t threads;
  };

  area_pipeline_t(std::shared_ptr<io::area::area_read_dev_t> source, const std::vector<stage_t>& stages,
                  std::shared_ptr<io::area::area_write_dev_t> target, std::uint64_t tokens)
      : m_port(std::make_shared<synch::completion_port_t>()), m_tokens(tokens), m_slots(tokens) {
    m_readCb = std::make_shared<read_cb_t>(this);
    m_sequencedCb = std::make_shared<sequenced_cb_t>(this);
    m_writtenCb = std::make_shared<written_cb_t>(this);
    m_reader = std::make_shared<io::area::baseimpl::basic_async_area_reader_t>(std::move(source), m_port);
    for (std::size_t k = 0; k < stages.size(); ++k) {
      m_processors.push_back(std::make_shared<io::area::baseimpl::basic_async_area_processor_t>(
          stages[k].factory, stages[k].threads, m_port));
      // The callback carries its own index, which is how a finished area finds the next stage.
      m_processedCbs.push_back(std::make_shared<processed_cb_t>(this, k));
    }
    m_sequensor = std::make_shared<io::area::baseimpl::basic_area_sequensor_t>(tokens);
    m_writer = std::make_shared<io::area::baseimpl::basic_async_area_writer_t>(std::move(target), m_port);
  }

  // The callbacks hold a bare pointer to this object, so the stages are shut down before any
  // member is destroyed, also when Run was never called.
  ~area_pipeline_t() { ShutdownAll(); }

  area_pipeline_t(const area_pipeline_t&) = delete;
  area_pipeline_t& operator=(const area_pipeline_t&) = delete;

  // Runs the job to its end, shuts every stage down, and throws the port's
  // failure when there is one.
  void Run() {
    // Subscribed before the first request, so that the port's completion ends the wait too, not
    // only the last retired id.
    m_port->subscribe_completed(std::make_shared<done_sink_t>(m_done));
    // Ids run from 0 to m_tokens - 1 and index m_slots. At least one token is needed: with none,
    // nothing is requested and OnEnd is never called.
    for (std::uint64_t i = 0; i < m_tokens; ++i) m_reader->RequestArea(static_cast<std::int32_t>(i), m_readCb);
    // A stalled stage fails the job instead of holding the test until ctest's time limit.
    if (!m_done->wait(bound_ms(kStallSeconds)))
      m_port->set_failed(exc::runtime_exc_t("The area job did not end within %1 seconds: a stage stalled.",
                                            std::to_string(kStallSeconds)));
    // The last retired id sets only the event, so the port is still to be completed here.
    if (!m_port->is_completed()) m_port->set_completed();
    ShutdownAll();
    m_port->throw_if_failed();
  }

  const std::shared_ptr<synch::i_completion_port>& port() const { return m_port; }

 private:
  static constexpr int kStallSeconds = 120;

  void ShutdownAll() {
    if (m_writer) m_writer->Shutdown();
    for (const auto& processor : m_processors) processor->Shutdown();
    if (m_reader) m_reader->Shutdown();
  }

  void OnRead(std::int32_t id, const io::area::area_ptr_t& area) {
    m_slots[id] = area;
    Forward(0, id);
  }

  void Forward(std::size_t stage, std::int32_t id) {
    // With two processors, stages 0 and 1 are processors and stage 2 means the sequensor; with
    // none, an area read goes straight there.
    if (stage < m_processors.size()) {
      m_processors[stage]->ProcessArea(id, m_slots[id], m_processedCbs[stage]);
      return;
    }
    // The sequensor takes one caller at a time.
    std::lock_guard<std::mutex> guard(m_sequensorMutex);
    m_sequensor->ProcessArea(id, m_slots[id], m_sequencedCb);
  }

  void OnSequenced(std::int32_t id) { m_writer->WriteArea(id, m_slots[id], m_writtenCb); }

  void OnWritten(std::int32_t id) {
    // Emptied before the request, because the reader may then fill this slot again from another
    // thread.
    m_slots[id].reset();
    m_reader->RequestArea(id, m_readCb);
  }

  void OnEnd(std::int32_t) {
    // fetch_add returns the count before the addition, so with 4 tokens only the call that gets 3
    // sets the event, whichever threads the calls come from.
    if (m_retired.fetch_add(1) + 1 == m_tokens) m_done->set();
  }

  struct read_cb_t : io::area::async_area_reader_t::callback_t {
    explicit read_cb_t(area_pipeline_t* owner) : owner(owner) {}
    void OnAreaRead(std::int32_t id, const io::area::area_ptr_t& area) override { owner->OnRead(id, area); }
    void OnEndOfAreas(std::int32_t id) override { owner->OnEnd(id); }
    area_pipeline_t* owner;
  };
  struct processed_cb_t : io::area::async_area_processor_t::callback_t {
    processed_cb_t(area_pipeline_t* owner, std::size_t stage) : owner(owner), stage(stage) {}
    void OnAreaProcessed(std::int32_t id) override { owner->Forward(stage + 1, id); }
    area_pipeline_t* owner;
    std::size_t stage;
  };
  struct sequenced_cb_t : io::area::async_area_processor_t::callback_t {
    explicit sequenced_cb_t(area_pipeline_t* owner) : owner(owner) {}
    void OnAreaProcessed(std::int32_t id) override { owner->OnSequenced(id); }
    area_pipeline_t* owner;
  };
  struct written_cb_t : io::area::async_area_writer_t::callback_t {
    explicit written_cb_t(area_pipeline_t* owner) : owner(owner) {}
    void OnAreaWritten(std::int32_t id) override { owner->OnWritten(id); }
    area_pipeline_t* owner;
  };
  // Shares the event instead of pointing to the pipeline, so a port kept by a caller of port() can
  // still notify it after the pipeline is gone.
  struct done_sink_t : synch::trigger_sink_t {
    explicit done_sink_t(std::shared_ptr<synch::posix_event_t> done) : done(std::move(done)) {}
    void notify(bool state) override {
      if (state) done->set();
    }
    std::shared_ptr<synch::posix_event_t> done;
  };

  std::shared_ptr<synch::i_completion_port> m_port;
  std::uint64_t m_tokens;
  // One slot per id, never resized. No lock is needed, as an id is in one stage at a time and
  // different ids touch different elements.
  std::vector<io::area::area_ptr_t> m_slots;
  std::atomic<std::uint64_t> m_retired{0};
  std::shared_ptr<synch::posix_event_t> m_done = std::make_shared<synch::posix_event_t>(false);
  std::mutex m_sequensorMutex;

  std::shared_ptr<read_cb_t> m_readCb;
  std::vector<std::shared_ptr<processed_cb_t>> m_processedCbs;
  std::shared_ptr<sequenced_cb_t> m_sequencedCb;
  std::shared_ptr<written_cb_t> m_writtenCb;

  std::shared_ptr<io::area::baseimpl::basic_async_area_reader_t> m_reader;
  std::vector<std::shared_ptr<io::area::baseimpl::basic_async_area_processor_t>> m_processors;
  std::shared_ptr<io::area::baseimpl::basic_area_sequensor_t> m_sequensor;
  std::shared_ptr<io::area::baseimpl::basic_async_area_writer_t> m_writer;
};

}  // namespace testsupport
