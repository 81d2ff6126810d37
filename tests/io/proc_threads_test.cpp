// SPDX-License-Identifier: GPL-3.0-or-later
// Triggers, signalers, the worker wait set, termination flags and
// processing-stage threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/synch/completion_port.h"
#include "io/synch/proc_thread.h"
#include "core/synch/term.h"
#include "core/synch/wait_any_trigger.h"
#include "tests/logging/log_capture.h"

namespace {

using synch::wait_any_trigger_t;

struct trigger_state_t {
  bool any;
  bool all;
};

// Builds the pair that FindFirstSet returns: the lowest set id, and whether there is one. With
// nothing set the id is 0, so only the flag tells that apart from trigger 0 being set.
std::pair<std::uint64_t, bool> first_set(std::uint64_t id, bool found) { return {id, found}; }

// A timeout of zero makes both waits polls. Braces evaluate them from left to right, any before
// all.
trigger_state_t state_of(wait_any_trigger_t& set) { return {set.WaitAny(0), set.WaitAll(0)}; }

TEST(WaitAnyTrigger, EventsFollowTheSetBits) {
  struct step_t {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, which lets the steps sit in
    // a constant table.
    void (*apply)(wait_any_trigger_t&);
    bool any;
    bool all;
  };
  // The steps run in order on one set of two triggers, each starting from the state the step
  // before it left. After "clear 0", for example, only trigger 1 is set, so any stays true while
  // all turns false.
  const step_t steps[] = {
      {"new set", [](wait_any_trigger_t&) {}, false, false},
      {"set 0", [](wait_any_trigger_t& s) { s.Set(0); }, true, false},
      {"set 0 again", [](wait_any_trigger_t& s) { s.Set(0); }, true, false},
      {"set 1", [](wait_any_trigger_t& s) { s.Set(1); }, true, true},
      {"clear 0", [](wait_any_trigger_t& s) { s.Clear(0); }, true, false},
      {"clear 0 again", [](wait_any_trigger_t& s) { s.Clear(0); }, true, false},
      {"state 1 false", [](wait_any_trigger_t& s) { s.SetState(1, false); }, false, false},
      {"state 0 true", [](wait_any_trigger_t& s) { s.SetState(0, true); }, true, false},
      {"grow to 2", [](wait_any_trigger_t& s) { s.Grow(2); }, true, false},
      {"set 1, grow to 3",
       [](wait_any_trigger_t& s) {
         // Trigger 0 is already set, so this completes the set of two. Growing to three adds a
         // clear trigger, which makes all false again until "set 2".
         s.Set(1);
         s.Grow(3);
       },
       true, false},
      {"set 2", [](wait_any_trigger_t& s) { s.Set(2); }, true, true},
  };
  wait_any_trigger_t set(2);
  for (const step_t& step : steps) {
    step.apply(set);
    const trigger_state_t now = state_of(set);
    EXPECT_EQ(now.any, step.any) << step.what;
    EXPECT_EQ(now.all, step.all) << step.what;
  }
  // All three triggers are set by now, so the lowest id wins. Once 0 is cleared, the answer moves
  // on to 1.
  EXPECT_EQ(set.FindFirstSet(), first_set(0, true));
  set.Clear(0);
  EXPECT_EQ(set.FindFirstSet(), first_set(1, true));
}

TEST(WaitAnyTrigger, RefusesIdsOutOfRangeAndShrinking) {
  wait_any_trigger_t set(2);
  // The unary plus turns each lambda into a plain function pointer, since the list needs elements
  // of one type. With two triggers the valid ids are 0 and 1, so 2 is the first one refused.
  for (auto op : {+[](wait_any_trigger_t& s) { s.Set(2); }, +[](wait_any_trigger_t& s) { s.Clear(5); },
                  +[](wait_any_trigger_t& s) { s.Check(2); }, +[](wait_any_trigger_t& s) { s.SetState(9, true); }}) {
    try {
      op(set);
      // Reached only if the id was accepted. It records the failure without leaving the loop, so
      // the other operations are still tried.
      ADD_FAILURE() << "no error";
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_NE(std::string(e.what()).find("Atomic trigger ID exceeds number of registered triggers. ID: ["),
                std::string::npos);
      EXPECT_NE(std::string(e.what()).find("Number of registered triggers: [2]."), std::string::npos);
    }
  }
  // Get reports a bad id with the standard exception, unlike the four operations above.
  EXPECT_THROW(set.Get(2), std::out_of_range);
  try {
    set.Grow(1);
    ADD_FAILURE() << "no error";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "New atomics number should be larger than existing");
  }
  // The refused calls must leave no trace: nothing is set and the count is still two.
  EXPECT_FALSE(set.WaitAny(0));
  EXPECT_EQ(set.GetCount(), 2u);

  // In a set of no triggers even id 0 is out of range.
  wait_any_trigger_t empty(0);
  EXPECT_EQ(empty.FindFirstSet(), first_set(0, false));
  EXPECT_THROW(empty.Set(0), exc::runtime_exc_t);
  // The signaler checks its id when it is built, not at the first signal. With one trigger, both 1
  // and -1 are refused.
  EXPECT_THROW(synch::wait_any_signaler_t(std::make_shared<wait_any_trigger_t>(1), 1), exc::runtime_exc_t);
  EXPECT_THROW(synch::wait_any_signaler_t(std::make_shared<wait_any_trigger_t>(1), -1), exc::runtime_exc_t);
}

TEST(WaitAnyTrigger, WaitWithWarningsWarnsEachStepThenFails) {
  wait_any_trigger_t set(1);
  log_capture_t log;
  try {
    // Steps of 10 within a total of 30 give three warnings before the final error.
    set.WaitAnyWithWarnings(10, "still waiting for the test", 30, "gave up waiting");
    ADD_FAILURE() << "no error";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "gave up waiting");
  }
  std::size_t warnings = 0;
  // Each search starts one character past the last hit, so every occurrence is counted once.
  for (std::size_t at = log.text().find("still waiting for the test"); at != std::string::npos;
       at = log.text().find("still waiting for the test", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 3u);
  // With no time allowed and nothing set, the call still fails with an exception and does not
  // return false.
  EXPECT_THROW(set.WaitAnyWithWarnings(10, "w", 0, "no time at all"), exc::runtime_exc_t);
  set.Set(0);
  EXPECT_TRUE(set.WaitAnyWithWarnings(10, "w", 30, "f"));
}

TEST(WaitAnyTrigger, SignalerMirrorsTriggerFromTheMomentItSubscribes) {
  auto set = std::make_shared<wait_any_trigger_t>(2);
  synch::trigger_t already(true);
  // The trigger was true before anyone subscribed, so subscribing has to pass on the current state
  // and not just later changes.
  already.subscribe(std::make_shared<synch::wait_any_signaler_t>(set, 1));
  EXPECT_TRUE(set->Get(1));
  already.set_state(false);
  EXPECT_FALSE(set->Get(1));
  EXPECT_FALSE(set->WaitAny(0));
}

TEST(WorkerWaitSet, WakesForWorkAndForTheEndOfTheJobInEitherForm) {
  for (const bool failed : {false, true}) {
    auto port = std::make_shared<synch::completion_port_t>();
    synch::trigger_t work(false);
    // In the combined set, id 0 stands for the end of the job and id 1 for the work trigger, as
    // the checks below show.
    auto set = synch::make_worker_wait_set(port, work);
    EXPECT_FALSE(set->WaitAny(0));
    work.set_state(true);
    EXPECT_TRUE(set->WaitAny(0));
    EXPECT_TRUE(set->Get(1));
    work.set_state(false);
    EXPECT_FALSE(set->WaitAny(0));
    std::thread ender([&] {
      // The delay makes it likely that the wait below is already blocking when the port ends. The
      // outcome is the same if it is not.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (failed)
        port->set_failed(exc::runtime_exc_t("boom"));
      else
        port->set_completed();
    });
    EXPECT_TRUE(set->WaitAny(5000));
    EXPECT_TRUE(set->Get(0));
    // The thread uses port and failed by reference, so it has to end before this pass of the loop
    // does.
    ender.join();
  }
}

TEST(TermFlag, CopiesShareOneFlagThatThrowsOnceSet) {
  synch::term_flag_t flag;
  // Copied before the flag is set, so what it reports later can only come from state shared with
  // the original.
  const synch::term_flag_t copy = flag;
  EXPECT_NO_THROW(copy.ThrowIfSet());
  EXPECT_FALSE(copy.Wait(0));
  flag.Set();
  EXPECT_THROW(copy.ThrowIfSet(), exc::term_exc_t);
  EXPECT_TRUE(copy.Wait(0));
}

// A stage whose Run is scripted by the test.
class scripted_stage_t : public synch::async_processing_stage_t {
 public:
  // Each mode is one way for Run to end: a plain return, an ordinary error, the termination
  // exception, or waiting for the port.
  enum class mode_t { ret, fail, terminate, block_until_port };
  scripted_stage_t(mode_t mode, std::shared_ptr<synch::i_completion_port> port)
      : m_mode(mode), m_port(std::move(port)) {}
  void Run() override {
    switch (m_mode) {
      case mode_t::ret:
        return;
      case mode_t::fail:
        throw exc::runtime_exc_t("stage broke");
      case mode_t::terminate:
        throw exc::term_exc_t();
      // Run ends in this mode only when is_completed turns true, so a port that has failed must
      // count as completed too.
      case mode_t::block_until_port:
        while (!m_port->is_completed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
  }
  std::string GetName() override { return "scripted"; }

 private:
  mode_t m_mode;
  std::shared_ptr<synch::i_completion_port> m_port;
};

TEST(ProcThread, AStageThatReturnsLeavesThePortOpen) {
  auto port = std::make_shared<synch::completion_port_t>();
  synch::proc_thread_t thread(port, std::make_shared<scripted_stage_t>(scripted_stage_t::mode_t::ret, port));
  thread.WaitFinished(5000);
  // Returning ends just this stage. The job stays open because other stages may still be working
  // on it.
  EXPECT_FALSE(port->is_completed());
}

TEST(ProcThread, AFailingStageFailsThePortUnlessItHoldsAnEarlierFailure) {
  auto port = std::make_shared<synch::completion_port_t>();
  {
    // The inner scope destroys the thread object before the port is examined.
    synch::proc_thread_t thread(port, std::make_shared<scripted_stage_t>(scripted_stage_t::mode_t::fail, port));
    thread.WaitFinished(5000);
  }
  ASSERT_TRUE(port->is_failed());
  // The port's text holds both the stage's own error and the message that the thread adds around
  // it.
  EXPECT_NE(port->get_error_text().find("stage broke"), std::string::npos);
  EXPECT_NE(port->get_error_text().find("Processing thread has failed."), std::string::npos);

  auto earlier = std::make_shared<synch::completion_port_t>();
  earlier->set_failed(exc::runtime_exc_t("first failure"));
  {
    synch::proc_thread_t thread(earlier, std::make_shared<scripted_stage_t>(scripted_stage_t::mode_t::fail, earlier));
    thread.WaitFinished(5000);
  }
  // The port keeps its first failure, so the later "stage broke" neither replaces nor extends it.
  EXPECT_EQ(earlier->get_error_text(), "first failure");
}

TEST(ProcThread, DestroyingItWhileTheStageRunsStopsTheJobWithTheStopTag) {
  auto port = std::make_shared<synch::completion_port_t>();
  {
    // There is no WaitFinished here: the destructor runs at the closing brace while the stage is
    // still waiting for the port. Since the stage cannot end by itself, the destructor has to fail
    // the port to release it.
    synch::proc_thread_t thread(port,
                                std::make_shared<scripted_stage_t>(scripted_stage_t::mode_t::block_until_port, port));
  }
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(), "Operation is terminated.");
  EXPECT_TRUE(port->get_exception()->get_attrs().has_tag(4));
}

// Mended: a stage that ends on the termination exception while the job is
// open stops the job rather than leaving the other stages waiting for it.
TEST(ProcThread, AStageEndedByTerminationStopsAnOpenJob) {
  auto port = std::make_shared<synch::completion_port_t>();
  synch::proc_thread_t thread(port, std::make_shared<scripted_stage_t>(scripted_stage_t::mode_t::terminate, port));
  // Nothing else ends the port in this test, so the failure checked below can only come from the
  // stage's exception.
  thread.WaitFinished(5000);
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(), "Operation is terminated.");
}

}  // namespace
