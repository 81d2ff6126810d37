// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "area_stage_fakes.h"
#include "io/area/async_area_reader.h"
#include "io/area/async_area_writer.h"
#include "io/confirmation_error.h"
#include "core/synch/term.h"
#include "tests/logging/log_capture.h"

namespace {

using io::area::area_ptr_t;
using io::area::baseimpl::basic_async_area_reader_t;
using io::area::baseimpl::basic_async_area_writer_t;
using test::id_area;

// Hands out areas with ids 0 .. count-1, then nothing; can fail, end by
// termination or wait at a latch on one read.
class scripted_source_t : public io::area::area_read_dev_t {
 public:
  // The two faults differ in the exception thrown: "fail" raises an ordinary runtime error and
  // "terminate" the termination exception, which the reader handles separately.
  enum class fault_t { none, fail, terminate };
  // The fault position counts reads from 0, so a value of 2 lets two areas through and fails the
  // third read.
  explicit scripted_source_t(std::uint64_t count, fault_t fault = fault_t::none, std::uint64_t faultAt = 0)
      : m_count(count), m_fault(fault), m_faultAt(faultAt) {}

  // Counts each call, including those that fail or return null. Null is the signal for the end of
  // the areas, so a source of 5 areas read to its end shows 6 reads.
  area_ptr_t ReadArea() override {
    const std::uint64_t index = m_reads++;
    // Only the first read waits, and only if a latch was set. It has to be set before the reader
    // is created, since reading happens on the reader's thread.
    if (latch && index == 0) latch->wait();
    if (m_fault != fault_t::none && index == m_faultAt) {
      if (m_fault == fault_t::terminate) throw exc::term_exc_t();
      throw exc::runtime_exc_t("The source cannot be read.");
    }
    return index < m_count ? id_area(index) : nullptr;
  }
  std::string GetName() override { return "scripted source"; }
  void SetMaxAreaBlocks(std::uint64_t) override {}
  std::uint64_t reads() const { return m_reads; }

  std::shared_ptr<test::latch_t> latch;

 private:
  std::uint64_t m_count;
  fault_t m_fault;
  std::uint64_t m_faultAt;
  // Atomic because the reader's thread increments it while the test thread may read it.
  std::atomic<std::uint64_t> m_reads{0};
};

// Keeps delivered areas and end-of-areas notices in separate lists. Calls come from the reader's
// thread while the test polls, so each access takes the lock and the getters return copies.
class reader_cb_t : public io::area::async_area_reader_t::callback_t {
 public:
  void OnAreaRead(std::int32_t id, const area_ptr_t& area) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Dereferences the area, so the reader must report the end through OnEndOfAreas and never pass
    // a null area here.
    m_read.emplace_back(id, area->GetId());
  }
  void OnEndOfAreas(std::int32_t id) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ended.push_back(id);
  }
  std::vector<std::pair<std::int32_t, std::uint64_t>> read() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_read;
  }
  std::vector<std::int32_t> ended() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ended;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::int32_t, std::uint64_t>> m_read;
  std::vector<std::int32_t> m_ended;
};

TEST(AsyncAreaReader, HandsAreasToRequestsInQueueOrderThenEndOfAreasWithoutReadingAgain) {
  struct case_t {
    std::uint64_t areas;
    std::int32_t requests;
  };
  // Covers a source that is empty from the start and one that runs out midway: with 5 areas and 8
  // requests, ids 10 to 14 get areas 0 to 4, and ids 15 to 17 get the end notice.
  for (const case_t c : {case_t{0, 3}, case_t{5, 8}}) {
    auto port = std::make_shared<synch::completion_port_t>();
    auto source = std::make_shared<scripted_source_t>(c.areas);
    basic_async_area_reader_t reader(source, port);
    EXPECT_EQ(reader.GetName(), "scripted source");
    auto callback = std::make_shared<reader_cb_t>();
    // Request ids start at 10 so that they cannot be confused with the area ids, which start at 0.
    for (std::int32_t i = 0; i < c.requests; ++i) reader.RequestArea(10 + i, callback);
    // Each request is answered exactly once, by an area or by the end notice, so the two lists
    // together tell when all are done.
    ASSERT_TRUE(test::wait_until(
        [&] { return callback->read().size() + callback->ended().size() == static_cast<std::size_t>(c.requests); }));
    port->set_completed();
    reader.Shutdown();
    std::vector<std::pair<std::int32_t, std::uint64_t>> expectedRead;
    for (std::uint64_t k = 0; k < c.areas; ++k) expectedRead.emplace_back(10 + static_cast<std::int32_t>(k), k);
    std::vector<std::int32_t> expectedEnded;
    for (std::int32_t i = static_cast<std::int32_t>(c.areas); i < c.requests; ++i) expectedEnded.push_back(10 + i);
    EXPECT_EQ(callback->read(), expectedRead);
    EXPECT_EQ(callback->ended(), expectedEnded);
    // The one extra read is the one that returned null. The reader remembers the end and answers
    // later requests without asking the source again.
    EXPECT_EQ(source->reads(), c.areas + 1);
    EXPECT_FALSE(port->is_failed());
  }
}

TEST(AsyncAreaReader, CompletingThePortWhileRequestsWaitLogsTheirNumberAndCallsNothing) {
  auto port = std::make_shared<synch::completion_port_t>();
  auto source = std::make_shared<scripted_source_t>(10);
  // Holds the reader inside its first read, so the state of the other requests is known when the
  // port is completed.
  source->latch = std::make_shared<test::latch_t>();
  // Set up before the reader exists, so that the warning logged when the reader ends is captured.
  log_capture_t log;
  auto callback = std::make_shared<reader_cb_t>();
  {
    basic_async_area_reader_t reader(source, port);
    for (std::int32_t i = 0; i < 4; ++i) reader.RequestArea(i, callback);
    ASSERT_TRUE(test::wait_until([&] { return source->latch->waiting() == 1; }));
    // Completed while request 0 is still inside the source. The area that this read returns after
    // the latch opens is therefore not delivered.
    port->set_completed();
    source->latch->open();
    reader.Shutdown();
  }
  EXPECT_TRUE(callback->read().empty());
  EXPECT_TRUE(callback->ended().empty());
  EXPECT_FALSE(port->is_failed());
  // Request 0 had already been taken from the queue, which leaves three of the four as
  // unprocessed.
  EXPECT_NE(log.text().find("The following number of asynchronous read requests were not processed: [3]."),
            std::string::npos);
}

TEST(AsyncAreaReader, ASourceFailureFailsTheJob) {
  auto port = std::make_shared<synch::completion_port_t>();
  // The third read fails, so requests 0 and 1 are served and no callback follows for the others.
  basic_async_area_reader_t reader(std::make_shared<scripted_source_t>(5, scripted_source_t::fault_t::fail, 2), port);
  auto callback = std::make_shared<reader_cb_t>();
  for (std::int32_t i = 0; i < 5; ++i) reader.RequestArea(i, callback);
  ASSERT_TRUE(test::wait_until([&] { return port->is_completed(); }));
  reader.Shutdown();
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(), "The source cannot be read.");
  const std::string text = port->get_error_text();
  // Two layers of context surround the source's own message: one for the single request, one for
  // the reader as a whole.
  EXPECT_NE(text.find("Next asynchronous read request cannot be processed."), std::string::npos);
  EXPECT_NE(text.find("Asynchronous data reader has failed."), std::string::npos);
  EXPECT_EQ(callback->read().size(), 2u);
}

TEST(AsyncAreaReader, ShutdownOfARunningJobFailsIt) {
  auto port = std::make_shared<synch::completion_port_t>();
  basic_async_area_reader_t reader(std::make_shared<scripted_source_t>(5), port);
  // No request was made and the port was not completed, so the reader is still waiting for work.
  // Ending it in this state counts as a failure of the job.
  reader.Shutdown();
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(),
            "Asynchronous read controller: destructor called before the processing thread has finished.");
}

// Mended: a reader ended by the termination exception stops an open job.
TEST(AsyncAreaReader, TerminationInTheSourceStopsTheJob) {
  auto port = std::make_shared<synch::completion_port_t>();
  // Read 0 succeeds and read 1 throws the termination exception, so one area is delivered before
  // the job stops.
  basic_async_area_reader_t reader(std::make_shared<scripted_source_t>(5, scripted_source_t::fault_t::terminate, 1),
                                   port);
  auto callback = std::make_shared<reader_cb_t>();
  for (std::int32_t i = 0; i < 3; ++i) reader.RequestArea(i, callback);
  ASSERT_TRUE(test::wait_until([&] { return port->is_completed(); }));
  reader.Shutdown();
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(), "Operation is terminated.");
  EXPECT_EQ(callback->read().size(), 1u);
}

// Records what it is given and how it was finalized; fails as told.
class scripted_target_t : public io::area::area_write_dev_t {
 public:
  // The first three faults strike in ProcessArea at the chosen area; "finalize" strikes in
  // Finalize and ignores the position.
  enum class fault_t { none, fail, confirmation, terminate, finalize };
  explicit scripted_target_t(fault_t fault = fault_t::none, std::uint64_t faultAt = 0)
      : m_fault(fault), m_faultAt(faultAt) {}

  std::string GetName() override { return "target.bin"; }
  void ProcessArea(const area_ptr_t& area) override {
    // Compares the area's id and not a call count. The exception leaves before the area is
    // recorded, so written() lists only areas that succeeded. With fault_t::none a match has no
    // effect.
    if (area->GetId() == m_faultAt) {
      if (m_fault == fault_t::fail) throw exc::runtime_exc_t("The target is full.");
      if (m_fault == fault_t::confirmation) throw exc::CConfirmationError();
      if (m_fault == fault_t::terminate) throw exc::term_exc_t();
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_written.push_back(area->GetId());
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override {
    // The call is counted and the port's state noted before the possible throw, so a Finalize that
    // fails is still visible to the test, as is a second call.
    ++finalized;
    finalizedFailed = port->is_failed();
    if (m_fault == fault_t::finalize) throw exc::runtime_exc_t("The target cannot be closed.");
  }
  std::vector<std::uint64_t> written() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_written;
  }

  std::atomic<int> finalized{0};
  std::atomic<bool> finalizedFailed{false};

 private:
  fault_t m_fault;
  std::uint64_t m_faultAt;
  std::mutex m_mutex;
  std::vector<std::uint64_t> m_written;
};

class writer_cb_t : public io::area::async_area_writer_t::callback_t {
 public:
  // Called from the writer's thread while the test polls ids(), hence the lock.
  void OnAreaWritten(std::int32_t id) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ids.push_back(id);
  }
  std::vector<std::int32_t> ids() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_ids;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::int32_t> m_ids;
};

// Holds shared pointers to everything a test looks at afterwards, because the writer itself lives
// only inside run_writer.
struct writer_run_t {
  std::shared_ptr<synch::completion_port_t> port = std::make_shared<synch::completion_port_t>();
  std::shared_ptr<scripted_target_t> target;
  std::shared_ptr<writer_cb_t> callback = std::make_shared<writer_cb_t>();
};

// Writes areas 0 .. count-1; completes the port itself once all are heard
// of, or lets a failure end the job.
writer_run_t run_writer(scripted_target_t::fault_t fault, std::uint64_t faultAt, std::int32_t count) {
  writer_run_t run;
  run.target = std::make_shared<scripted_target_t>(fault, faultAt);
  basic_async_area_writer_t writer(run.target, run.port);
  for (std::int32_t i = 0; i < count; ++i) writer.WriteArea(i, id_area(i), run.callback);
  // EXPECT and not ASSERT, since the fatal form needs a function returning void. The wait ends on
  // whichever comes first, a completed port or all callbacks.
  EXPECT_TRUE(test::wait_until(
      [&] { return run.port->is_completed() || run.callback->ids().size() == static_cast<std::size_t>(count); }));
  // A failure has already completed the port; in the good case this is what tells the writer that
  // the job is over.
  if (!run.port->is_completed()) run.port->set_completed();
  // Waits for the writer's thread, so the target has been finalized, where that applies, before
  // the results are examined.
  writer.Shutdown();
  return run;
}

TEST(AsyncAreaWriter, WritesInCallOrderAndFinalizesOnceWhenTheJobCompletes) {
  const writer_run_t run = run_writer(scripted_target_t::fault_t::none, 0, 6);
  EXPECT_EQ(run.target->written(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(run.callback->ids(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(run.target->finalized.load(), 1);
  // Finalize receives the port, so a target can tell a finished job from a broken one; here it
  // sees no failure.
  EXPECT_FALSE(run.target->finalizedFailed.load());
  EXPECT_FALSE(run.port->is_failed());
}

// Mended: a confirmation failure used to complete the port, so the owner
// took the aborted transfer for a finished one.
TEST(AsyncAreaWriter, AConfirmationFailureFailsTheJobAndKeepsItsClass) {
  const writer_run_t run = run_writer(scripted_target_t::fault_t::confirmation, 2, 6);
  ASSERT_TRUE(run.port->is_failed());
  // The exception object keeps its class although context text was added, so an owner can still
  // recognize this kind of failure by type.
  EXPECT_NE(std::dynamic_pointer_cast<exc::CConfirmationError>(run.port->get_exception()), nullptr);
  EXPECT_EQ(run.port->get_first_error_msg(), "Block confirmation failed");
  EXPECT_NE(run.port->get_error_text().find("Breaking send thread (channel)."), std::string::npos);
  EXPECT_THROW(run.port->throw_if_failed(), exc::exc_base_t);
  // Areas 0 and 1 were written before the fault at area 2, and nothing after it is confirmed.
  EXPECT_EQ(run.callback->ids(), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(run.target->finalized.load(), 1);
  EXPECT_TRUE(run.target->finalizedFailed.load());
}

TEST(AsyncAreaWriter, ATargetFailureFailsTheJobNamingTheOutputFileAndFinalizesOnce) {
  const writer_run_t run = run_writer(scripted_target_t::fault_t::fail, 2, 6);
  ASSERT_TRUE(run.port->is_failed());
  const std::string text = run.port->get_error_text();
  EXPECT_EQ(run.port->get_first_error_msg(), "The target is full.");
  // The block identity is the area's own ToString() text, and id_area() produces error areas,
  // hence the wording. The id 2 is the area at which the target failed.
  EXPECT_NE(text.find("Unable to asynchronously write data block. Block identity: [Error data area. . Area id: [2]."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Processing of asynchronous write requests has failed. Output file: [target.bin]."),
            std::string::npos);
  EXPECT_EQ(run.target->finalized.load(), 1);
  // The target is finalized after a failure as well, but only once the port is marked failed, so
  // it can react to the broken job.
  EXPECT_TRUE(run.target->finalizedFailed.load());
}

// Mended: a Finalize that failed used to be called a second time.
TEST(AsyncAreaWriter, AFinalizeThatFailsFailsTheJobAndRunsOnce) {
  // All three areas are confirmed, and run_writer completes the port as successful. The error
  // comes afterwards, from Finalize, and must still turn the finished job into a failed one.
  const writer_run_t run = run_writer(scripted_target_t::fault_t::finalize, 0, 3);
  ASSERT_TRUE(run.port->is_failed());
  EXPECT_EQ(run.port->get_first_error_msg(), "The target cannot be closed.");
  EXPECT_EQ(run.target->finalized.load(), 1);
}

// Mended: a writer ended by the termination exception stops an open job.
TEST(AsyncAreaWriter, TerminationEndsTheWriterWithoutFinalizingAndStopsTheJob) {
  log_capture_t log;
  const writer_run_t run = run_writer(scripted_target_t::fault_t::terminate, 1, 4);
  ASSERT_TRUE(run.port->is_failed());
  EXPECT_EQ(run.port->get_first_error_msg(), "Operation is terminated.");
  // Termination differs from the other faults here: the target is not finalized at all, and the
  // log line below records how the thread ended.
  EXPECT_EQ(run.target->finalized.load(), 0);
  EXPECT_NE(log.text().find("Writer thread was terminated."), std::string::npos);
}

TEST(AsyncAreaWriter, ShutdownOfARunningJobFailsItAndFinalizesWithTheFailedPort) {
  auto port = std::make_shared<synch::completion_port_t>();
  auto target = std::make_shared<scripted_target_t>();
  basic_async_area_writer_t writer(target, port);
  // No area was written and the port is still open. The writer first fails the port and then
  // finalizes the target, which is why the target sees the failure.
  writer.Shutdown();
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(),
            "Destructor of asynchronous write processing was called before the processing thread finished. Output "
            "file: [target.bin].");
  EXPECT_EQ(target->finalized.load(), 1);
  EXPECT_TRUE(target->finalizedFailed.load());
}

TEST(AsyncAreaWriter, ARequestWithoutAnAreaFailsTheJob) {
  auto port = std::make_shared<synch::completion_port_t>();
  basic_async_area_writer_t writer(std::make_shared<scripted_target_t>(), port);
  // The call itself accepts the null area; the request is refused on the writer's thread before
  // the target, which would dereference it, is reached.
  writer.WriteArea(0, nullptr, std::make_shared<writer_cb_t>());
  ASSERT_TRUE(test::wait_until([&] { return port->is_completed(); }));
  writer.Shutdown();
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(), "Invalid request for asynchronous writing.");
}

}  // namespace
