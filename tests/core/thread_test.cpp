// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/synch/stop_evt.h"
#include "core/synch/stop_evt_collection.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/system_exc.h"
#include "tests/support/time_bounds.h"

namespace thread_test {

using ::testing::HasSubstr;
using clock_type = std::chrono::steady_clock;
using testsupport::bound_ms;
using testsupport::seconds_bound;

// Uses the monotonic clock, so setting the system time does not disturb a measurement. The cast
// drops fractions of a millisecond, and the callers compare with a bound a little below the
// nominal wait.
long long elapsed_ms(clock_type::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count();
}

// Runs a std::function as the thread's procedure.
void run_function(void* argument) { (*static_cast<std::function<void()>*>(argument))(); }

// Polls until the condition holds or the limit has passed. The condition is evaluated before the
// time is looked at, so one that already holds succeeds whatever the limit. It runs on the calling
// thread and must be able to read its data while other threads write it, hence the atomics and the
// log capture in the callers.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = seconds_bound(5)) {
  const auto start = clock_type::now();
  while (!condition()) {
    if (clock_type::now() - start > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Counts occurrences that do not overlap, as the search resumes behind each hit. The text searched
// for must not be empty, or the position would not advance and the loop would not end.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(Thread, FailedProcedureIsLoggedOnceAndKeptInThePortWithTheThreadLine) {
  // The capture has to exist before the thread starts, because the thread writes its registration
  // line before it enters the body.
  test::core_log_capture_t log;
  std::atomic<std::uint64_t> seenId{0};
  std::function<void()> body = [&] {
    seenId = synch::get_current_thread_id();
    throw exc::runtime_exc_t("Disk went away.", 17);
  };
  // Taken on the test's own thread, which is the one that constructs the wrapper and so the parent
  // named in the registration line.
  const std::uint64_t creator = synch::get_current_thread_id();
  synch::thread_t thread(&run_function, &body, "area reader : disk");
  // join reports whether the thread ended in time, not how it ended: the failure of the procedure
  // is not thrown here but waits in the port.
  thread.join(bound_ms(5));

  EXPECT_FALSE(thread.is_running());
  EXPECT_TRUE(thread.is_failed());
  const std::uint64_t id = thread.get_id();
  EXPECT_EQ(id, seenId.load());
  const auto stored = thread.get_port()->get_exception();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->get_lines().size(), 2u);
  EXPECT_EQ(stored->get_lines()[0].text, "Disk went away.");
  EXPECT_FALSE(stored->get_lines()[0].trace);
  EXPECT_EQ(stored->get_lines()[1].text, "Thread [area reader : disk](" + util::to_str(id) + ") failed.");
  EXPECT_TRUE(stored->get_lines()[1].trace);
  // A failure completes the port, whereas a normal return leaves it open, as
  // SuccessLeavesThePortUntouched checks.
  EXPECT_TRUE(thread.get_port()->is_completed());
  EXPECT_EQ(thread.get_error_text(), std::string(stored->what()));

  // The owner gets the failure with its own class and code.
  try {
    thread.throw_if_failed();
    FAIL() << "the stored failure must be thrown";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), 17);
    EXPECT_THAT(e.what(), HasSubstr("--tr:Thread [area reader : disk]("));
  }

  const std::string text = log.text();
  // The thread registers itself, on itself, before the body and unregisters after it.
  EXPECT_THAT(text,
              HasSubstr(util::str_format("Registered: thread %1, parent %2, role area reader : disk", id, creator)));
  EXPECT_THAT(text, HasSubstr("Unregistered: role area reader : disk"));
  // Logged exactly once: neither join nor throw_if_failed may write the failure to the log again.
  EXPECT_EQ(count_of(text, "Disk went away."), 1u) << text;
  // Unregistered before the failure is stored, and both before join returns.
  EXPECT_LT(text.find("Registered:"), text.find("Unregistered:"));
}

TEST(Thread, ForeignAndUnknownFailuresAreStoredToo) {
  std::function<void()> standard = [] { throw std::runtime_error("plain failure"); };
  // An int is not derived from std::exception, so a handler for standard exceptions alone would
  // miss it.
  std::function<void()> unknown = [] { throw 42; };
  synch::thread_t first(&run_function, &standard, "standard");
  synch::thread_t second(&run_function, &unknown, "unknown");
  first.join(bound_ms(5));
  second.join(bound_ms(5));
  ASSERT_TRUE(first.is_failed());
  // A standard exception comes back as the project's own class with its text kept, which lets the
  // owner catch a single type and still see the trace line.
  EXPECT_THROW(first.throw_if_failed(), exc::runtime_exc_t);
  EXPECT_THAT(first.get_error_text(), HasSubstr("plain failure"));
  EXPECT_THAT(first.get_error_text(), HasSubstr("--tr:Thread [standard]("));
  // A non-standard exception would otherwise end the process.
  ASSERT_TRUE(second.is_failed());
  EXPECT_THAT(second.get_error_text(), HasSubstr("Thread procedure has thrown an exception of unknown type."));
  EXPECT_THAT(second.get_error_text(), HasSubstr("--tr:Thread [unknown]("));
}

TEST(Thread, SuccessLeavesThePortUntouched) {
  std::atomic<bool> ran{false};
  std::function<void()> body = [&] { ran = true; };
  auto port = std::make_shared<synch::completion_port_t>();
  synch::thread_t thread(&run_function, &body, "quiet", port);
  thread.join(-1);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(thread.is_failed());
  // The port belongs to the caller, who may have other work that will complete it. The wrapper
  // therefore must not mark it completed just because the procedure returned.
  EXPECT_FALSE(port->is_completed());
  EXPECT_NO_THROW(thread.throw_if_failed());
  EXPECT_EQ(thread.get_port(), port);
}

TEST(Thread, FailureGoesToTheGivenPort) {
  std::function<void()> body = [] { throw testsupport::system_exc_t("Reading the tape", 5); };
  auto port = std::make_shared<synch::completion_port_t>();
  synch::thread_t thread(&run_function, &body, "tape", port);
  thread.join(bound_ms(5));
  ASSERT_TRUE(port->is_failed());
  try {
    port->throw_if_failed();
    FAIL();
  } catch (const testsupport::system_exc_t& e) {
    EXPECT_EQ(testsupport::system_code(e), 5);
  }
}

TEST(Thread, JoinTimeOutNamesTheLimitAndTheThread) {
  // The event, the flag and the body are declared before the thread. Locals are destroyed in
  // reverse order, so the thread's destructor, which waits for the procedure, runs while all three
  // still exist.
  synch::posix_event_t release(false);
  std::atomic<bool> started{false};
  std::function<void()> body = [&] {
    started = true;
    release.wait(-1);
  };
  synch::thread_t thread(&run_function, &body, "blocked");
  EXPECT_TRUE(thread.is_running());
  // Makes sure the procedure has been entered and is heading for the wait, so the time-outs below
  // are measured against a thread that really runs.
  ASSERT_TRUE(eventually([&] { return started.load(); }));

  const auto start = clock_type::now();
  try {
    // A limit of 0 asks for the state without waiting; a thread that still runs counts as a
    // time-out.
    thread.join(0);
    FAIL() << "join(0) of a running thread must fail";
  } catch (const exc::runtime_exc_t& e) {
    ASSERT_EQ(e.get_lines().size(), 2u);
    EXPECT_EQ(e.get_lines()[0].text, "Thread not finished within [0] milliseconds.");
    EXPECT_EQ(e.get_lines()[1].text, "Failed to wait for thread [" + util::to_str(thread.get_id()) + "] to finish.");
    EXPECT_TRUE(e.get_lines()[1].trace);
  }
  EXPECT_LT(clock_type::now() - start, seconds_bound(1));

  // A limited wait lasts its full length (on the monotonic clock), and the
  // thread keeps running: a later join may succeed.
  const auto timed = clock_type::now();
  EXPECT_THROW(thread.join(250), exc::runtime_exc_t);
  // The bound lies 5 ms below the 250 ms limit to leave room for rounding.
  EXPECT_GE(elapsed_ms(timed), 245);
  // wait reports an expired limit by returning false where join throws; neither of them stops the
  // thread.
  EXPECT_FALSE(thread.wait(50));
  EXPECT_TRUE(thread.is_running());
  EXPECT_TRUE(thread.is_alive());
  release.set();
  EXPECT_NO_THROW(thread.join(bound_ms(5)));
  // With the thread already finished, even a zero limit succeeds, so wait may be called again
  // after a successful join.
  EXPECT_TRUE(thread.wait(0));
  EXPECT_FALSE(thread.is_running());
  EXPECT_FALSE(thread.is_failed());
}

TEST(Thread, DestructorWaitsForABlockedProcedure) {
  std::atomic<bool> returned{false};
  // The body refers to locals of the test. A destructor that returned early would leave the thread
  // writing to a stack frame that may be gone.
  std::function<void()> body = [&] {
    util::sleep_ms(300);
    returned = true;
  };
  // The inner block below ends the wrapper's life at once, so the time measured from here covers
  // the wait in its destructor.
  const auto start = clock_type::now();
  { synch::thread_t thread(&run_function, &body, "slow"); }
  EXPECT_TRUE(returned) << "the destructor must not return before the procedure";
  EXPECT_GE(elapsed_ms(start), 290);
}

TEST(Thread, ReleasedFromItsOwnProcedureLogsAndFinishesNormally) {
  test::core_log_capture_t log;
  std::shared_ptr<synch::thread_t> self;
  // Orders the two threads' use of self. Without the wait the procedure could move from the
  // pointer before the assignment below has finished, and the last reference would then be dropped
  // by the test's thread instead.
  synch::posix_event_t handedOver(false);
  std::atomic<bool> after{false};
  std::function<void()> body = [&] {
    handedOver.wait(-1);
    // Taking the pointer out of the shared variable leaves the procedure with the sole reference,
    // so the reset runs the wrapper's destructor on the very thread it would have to join.
    std::shared_ptr<synch::thread_t> mine = std::move(self);
    mine.reset();  // the last reference, on the thread itself
    after = true;
  };
  self = std::make_shared<synch::thread_t>(&run_function, &body, "self release");
  // Fetched before the hand-over, since self belongs to the procedure after that. The port is
  // shared and outlives the wrapper.
  const auto port = self->get_port();
  handedOver.set();
  // No wrapper is left to join, so the end is recognised by the log. The unregister line follows
  // the body, which makes the check of the flag below reliable.
  ASSERT_TRUE(eventually([&] { return log.text().find("Unregistered: role self release") != std::string::npos; }));
  EXPECT_TRUE(after);
  EXPECT_FALSE(port->is_failed());
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("thread_t::thread_t"));
  // A thread cannot join itself. The destructor must log that error and return, since the body
  // still has to go on and set its flag.
  EXPECT_THAT(text, HasSubstr("boost thread: trying joining itself"));
}

TEST(Thread, ChildSharesItsCreatorsStopEvent) {
  auto evt = std::make_shared<synch::CStopEvt>("Job is being terminated.");
  synch::CStopEvtCollection::Instance()->Register(evt);
  // A plain pointer is enough here: the child writes it and the test reads it after join, which
  // orders the two accesses.
  std::shared_ptr<synch::CStopEvt> seen;
  std::function<void()> body = [&] { seen = synch::CStopEvtCollection::Instance()->GetThreadStopEvt(); };
  synch::thread_t thread(&run_function, &body, "child");
  thread.join(bound_ms(5));
  // Called on the thread that registered the event, and after join, so the child has done its
  // lookup by then. Leaving it registered would let it leak into later tests on this thread.
  synch::CStopEvtCollection::Instance()->Remove();
  EXPECT_EQ(seen, evt);
}

// --- thread context ---

TEST(ThreadContext, OneContextPerThread) {
  // The pointer is held to the end of the test, so the other thread's context cannot be created at
  // the same address and unequal pointers do mean two objects.
  const auto first = synch::CThreadContext::GetCurrent();
  EXPECT_EQ(first, synch::CThreadContext::GetCurrent());
  std::shared_ptr<synch::CThreadContext> other;
  std::thread plain([&] { other = synch::CThreadContext::GetCurrent(); });
  plain.join();
  ASSERT_TRUE(other);
  EXPECT_NE(first, other);
  // A thread the wrapper did not start has no parent.
  EXPECT_FALSE(other->GetParent());
}

TEST(ThreadContext, ChildLinksToItsCreatorsContext) {
  std::shared_ptr<synch::CThreadContext> childParent;
  std::function<void()> body = [&] { childParent = synch::CThreadContext::GetCurrent()->GetParent(); };
  synch::thread_t thread(&run_function, &body, "child");
  thread.join(bound_ms(5));
  // The link leads to the creator's own context object, not to a copy, so changes the creator
  // makes later are visible through it.
  EXPECT_EQ(childParent, synch::CThreadContext::GetCurrent());
}

TEST(ThreadContext, OwnerIsInheritedUntilAContextSetsItsOwn) {
  const auto root = synch::CThreadContext::GetCurrent();
  // The owner is set on the context of the test's thread, which lives on after the test;
  // ResetOwner at the end takes it back.
  root->SetOwner(1111);
  std::vector<std::uint64_t> seenByGrandchild;
  // The events fix the order: the grandchild reads the owner, the middle thread sets its own, then
  // the grandchild reads again. Without them both reads could fall on the same side of the change.
  synch::posix_event_t middleSetOwn(false), grandchildLooked(false), grandchildMayEnd(false);

  std::function<void()> grandchild = [&] {
    auto ctx = synch::CThreadContext::GetCurrent();
    seenByGrandchild.push_back(*ctx->GetOwner());
    grandchildLooked.set();
    middleSetOwn.wait(-1);
    // The same context object now gives 2222, because the owner is looked up along the parent
    // chain at the time of the call and not copied when the thread starts.
    seenByGrandchild.push_back(*ctx->GetOwner());
    grandchildMayEnd.wait(-1);
  };
  std::function<void()> middle = [&] {
    synch::thread_t inner(&run_function, &grandchild, "grandchild");
    grandchildLooked.wait(-1);
    synch::CThreadContext::GetCurrent()->SetOwner(2222);
    middleSetOwn.set();
    // Has to come before the join below: the grandchild waits for this event and would otherwise
    // hold the join until its limit.
    grandchildMayEnd.set();
    inner.join(bound_ms(5));
  };
  {
    synch::thread_t outer(&run_function, &middle, "middle");
    outer.join(bound_ms(5));
    // A failure inside the middle procedure would stay in its port and not reach the test by
    // itself, so it is asked for here with its text.
    EXPECT_FALSE(outer.is_failed()) << outer.get_error_text();
  }
  ASSERT_EQ(seenByGrandchild.size(), 2u);
  EXPECT_EQ(seenByGrandchild[0], 1111u);
  EXPECT_EQ(seenByGrandchild[1], 2222u);

  root->ResetOwner();
  EXPECT_FALSE(root->GetOwner());
}

TEST(ThreadContext, UnrestrictedFollowsTheChainWhileInheritanceIsOn) {
  // Contexts can be linked by hand without threads, so the chain is tested free of timing.
  auto parent = std::make_shared<synch::CThreadContext>();
  auto child = std::make_shared<synch::CThreadContext>();
  child->SetParent(parent);
  EXPECT_FALSE(child->IsUnrestricted());
  parent->SetUnrestricted();
  EXPECT_TRUE(child->IsUnrestricted());
  // Cuts off what comes from the parent but not the context's own flag: the child is restricted
  // again until it is set unrestricted itself.
  child->DisableInheritance();
  EXPECT_FALSE(child->IsUnrestricted());
  child->SetUnrestricted();
  EXPECT_TRUE(child->IsUnrestricted());
}

// Many creators start, join and drop threads at once while the threads
// read their owner chains; some threads fail. Every failure must land in
// its own thread's port and every join must return.
TEST(ThreadStress, ConcurrentCreatorsJoinEveryThreadAndKeepFailuresApart) {
  constexpr int kCreators = 8;
  constexpr int kThreadsEach = 40;
  std::atomic<int> ran{0};
  std::atomic<int> ownerMismatches{0};
  std::atomic<int> wrongFailures{0};
  std::atomic<int> failures{0};

  struct job_t {
    std::atomic<int>* ran;
    std::atomic<int>* ownerMismatches;
    std::uint64_t expectedOwner;
    bool fail;
    int index;
  };
  // The lambda captures nothing, so the unary plus used below can turn it into the plain function
  // pointer the wrapper takes. All its data therefore arrives through the job.
  auto proc = [](void* argument) {
    auto* job = static_cast<job_t*>(argument);
    job->ran->fetch_add(1);
    const auto owner = synch::CThreadContext::GetCurrent()->GetOwner();
    if (!owner || *owner != job->expectedOwner) job->ownerMismatches->fetch_add(1);
    if (job->fail) throw exc::runtime_exc_t("job %1 failed", util::to_str(job->index));
  };

  std::vector<std::thread> creators;
  for (int c = 0; c < kCreators; ++c) {
    creators.emplace_back([&, c] {
      const std::uint64_t self = synch::get_current_thread_id();
      // A different owner for each creator: a thread that took its owner from the wrong chain
      // would find another creator's id and count as a mismatch.
      synch::CThreadContext::GetCurrent()->SetOwner(self);
      // Declared before the threads and so destroyed after them: the wrappers wait for their
      // procedures while the jobs are still there.
      std::vector<job_t> jobs;
      // Needed for correctness, not speed. Running threads hold the addresses of the elements, and
      // a reallocation during push_back would leave them pointing at freed memory.
      jobs.reserve(kThreadsEach);
      std::vector<std::shared_ptr<synch::thread_t>> threads;
      for (int i = 0; i < kThreadsEach; ++i) {
        // The index is unique over all creators because i stays below 1000: creator 2, thread 5 is
        // 2005. It appears in both the failure text and the thread name, so a mixed-up port is
        // noticed.
        jobs.push_back(job_t{&ran, &ownerMismatches, self, i % 3 == 0, c * 1000 + i});
        threads.push_back(
            std::make_shared<synch::thread_t>(+proc, &jobs.back(), "stress " + std::to_string(c * 1000 + i)));
        // At i = 3, 7 and so on up to 39 this releases threads 1, 5 and up to 37, ten per creator.
        // The destructor waits for them, so their runs still count in the total, but their
        // failures are no longer looked at.
        if (i % 4 == 3) threads[i - 2].reset();  // dropped while it may still run
      }
      for (int i = 0; i < kThreadsEach; ++i) {
        if (!threads[i]) continue;
        threads[i]->join(bound_ms(30));
        // Of the 14 failing jobs per creator, numbers 9, 21 and 33 were dropped above, which
        // leaves 11 to be seen here. A failure with a foreign text and a missing failure both
        // count as wrong.
        if (threads[i]->is_failed()) {
          failures.fetch_add(1);
          const std::string text = threads[i]->get_error_text();
          const std::string tag = std::to_string(c * 1000 + i);
          if (text.find("job " + tag + " failed") == std::string::npos ||
              text.find("Thread [stress " + tag + "](") == std::string::npos)
            wrongFailures.fetch_add(1);
        } else if (jobs[i].fail) {
          wrongFailures.fetch_add(1);
        }
      }
    });
  }
  // The creators use the counters by reference, so they must all have ended before the totals are
  // read and before this function returns.
  for (auto& creator : creators) creator.join();

  EXPECT_EQ(ran.load(), kCreators * kThreadsEach);
  EXPECT_EQ(ownerMismatches.load(), 0);
  EXPECT_EQ(wrongFailures.load(), 0);
  EXPECT_GT(failures.load(), 0);
}

}  // namespace thread_test
