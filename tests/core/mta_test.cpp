// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/mta_invoke_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/system_exc.h"
#include "tests/support/time_bounds.h"

namespace mta_test {

using ::testing::HasSubstr;
using ::testing::Not;
using clock_type = std::chrono::steady_clock;
using testsupport::bound_ms;
using testsupport::seconds_bound;

// The cast cuts fractions off, so 85.9 ms reads as 85.
long long elapsed_ms(clock_type::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count();
}

// Polls every 2 ms, for states that offer no event to wait on. The condition is tested before the
// limit, so it is checked at least once, and one that already holds returns without sleeping.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = seconds_bound(5)) {
  const auto start = clock_type::now();
  while (!condition()) {
    if (clock_type::now() - start > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A command running a function under a name.
class fn_command_t : public synch::IMtaCommand {
 public:
  fn_command_t(std::string name, std::function<void()> work) : m_name(std::move(name)), m_work(std::move(work)) {}
  void Execute() override {
    // Counted before the work, so a run that throws counts too.
    ++runs;
    m_work();
  }
  std::string GetName() override { return m_name; }
  // Atomic because the invoke thread counts while a test thread may read.
  std::atomic<int> runs{0};

 private:
  std::string m_name;
  std::function<void()> m_work;
};

std::shared_ptr<fn_command_t> command(
    const std::string& name, std::function<void()> work = [] {}) {
  return std::make_shared<fn_command_t>(name, std::move(work));
}

// A command that blocks the invoke thread until released.
struct gate_t {
  // Set from inside the command. Once a test has seen it, the command is known to be running and
  // no longer waiting in the queue.
  synch::posix_event_t entered{false};
  synch::posix_event_t release{false};
  // The command captures this, so the gate must outlive its run, and a test has to set release or
  // the invoke thread stays blocked.
  std::shared_ptr<fn_command_t> make() {
    return command("Gate", [this] {
      entered.set();
      release.wait(-1);
    });
  }
};

// An empty text stands for no error, so comparing with an expected text also fails when the
// command succeeded.
std::string error_text(const std::shared_ptr<synch::CMtaInvokeCtx>& context) {
  const auto error = context->GetError();
  return error ? std::string(error->what()) : std::string();
}

// --- lock ---

TEST(MtaLock, CopyingIsRefusedAtRunTime) {
  synch::CMtaLock lock;
  try {
    // Copying compiles, so only a call at run time can show the refusal.
    synch::CMtaLock copy(lock);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "MTA lock copy constructor is disabled.");
  }
  synch::CMtaLock other;
  try {
    other = lock;
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "MTA lock copy operator is disabled.");
  }
}

TEST(MtaLock, ScopeIsRecursiveForItsHolderAndExcludesOthers) {
  auto lock = std::make_shared<synch::CMtaLock>();
  std::atomic<bool> otherHeld{false};
  std::thread other;
  {
    synch::CMtaLockScope outer(lock);
    // A nested guard of the other type must work on the same thread; without recursion this line
    // would hang.
    synch::CMtaLockGuard inner(lock);  // the holder may take it again
    other = std::thread([&] {
      synch::CMtaLockScope scope(lock);
      otherHeld = true;
    });
    util::sleep_ms(100);
    EXPECT_FALSE(otherHeld) << "another thread must wait for the lock";
  }
  // Joined after the block, since the thread can finish only once both scopes have let go.
  other.join();
  EXPECT_TRUE(otherHeld);
}

// --- command context and pool ---

TEST(MtaInvokeCtx, CheckResultAndWaitReportEachState) {
  // No invoke thread is involved: the test moves the context through its states by hand.
  auto ctx = std::make_shared<synch::CMtaInvokeCtx>(command("StartFibRecordingCmd(7)"));
  EXPECT_FALSE(ctx->IsProcessed());
  try {
    ctx->CheckResult();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(),
                 "Unable to check whether command processed successfully, because it is in progress. Command "
                 "'StartFibRecordingCmd(7)'.");
  }
  // Nothing runs the command, so the wait uses up its 20 ms. False means still pending, while a
  // failure would be thrown.
  EXPECT_FALSE(ctx->WaitFor(20));

  auto failure = std::make_shared<testsupport::system_exc_t>("Writing the FIB", 28);
  failure->add_trace_msg("At the recorder.");
  ctx->SetFailed(failure);
  EXPECT_TRUE(ctx->IsProcessed());
  // CheckResult gives a plain copy: the lines, not the class.
  try {
    ctx->CheckResult();
    FAIL();
  } catch (const exc::exc_base_t& e) {
    // Catching by the base class would also accept a derived object. The typeid of the reference
    // gives the real class, so this proves that the copy was reduced to the base.
    EXPECT_EQ(typeid(e), typeid(exc::exc_base_t));
    EXPECT_EQ(std::string(e.what()), std::string(failure->what()));
  }
  // Wait and WaitFor keep the class.
  EXPECT_THROW(ctx->Wait(), testsupport::system_exc_t);
  // The context is already processed, so even a wait of 0 ms reports the failure.
  EXPECT_THROW(ctx->WaitFor(0), testsupport::system_exc_t);

  // Reset has to clear both the processed state and the stored failure, or the success checks
  // below would see the old error.
  ctx->Reset(command("Next"));
  EXPECT_FALSE(ctx->IsProcessed());
  EXPECT_FALSE(ctx->WaitFor(0)) << "a reset context waits for its next run";
  ctx->Execute();
  EXPECT_TRUE(ctx->WaitFor(0));
  EXPECT_NO_THROW(ctx->CheckResult());
  EXPECT_FALSE(ctx->GetError());
}

TEST(MtaInvokeCtx, TerminateFailsWithTheTerminationText) {
  synch::CMtaInvokeCtx ctx(command("InitBRecorder"));
  ctx.Terminate();
  try {
    ctx.Wait();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Command is terminated.");
  }
}

TEST(MtaInvokeCtxPool, KeepsAtMostFiveProcessedContexts) {
  synch::CMtaInvokeCtxPool pool;
  std::vector<std::shared_ptr<synch::CMtaInvokeCtx>> used;
  // Seven are taken before one is returned, so the pool has nothing to reuse. Each is executed
  // because the pool keeps only processed contexts.
  for (int i = 0; i < 7; ++i) {
    used.push_back(pool.Get(command(util::str_format("c%1", i))));
    used.back()->Execute();
  }
  // Compares the first context with the other six; index 0 is redirected to 1, as it would equal
  // itself.
  for (int i = 0; i < 7; ++i) EXPECT_NE(used[0], used[i == 0 ? 1 : i]) << "an empty pool makes new contexts";
  // The last two find the pool full. The first one is still handed out below, so a surplus context
  // does not push out the oldest.
  for (const auto& ctx : used) pool.Put(ctx);
  EXPECT_EQ(pool.GetIdleCount(), synch::CMtaInvokeCtxPool::kMaxIdle);

  auto next = command("reused");
  const auto reused = pool.Get(next);
  EXPECT_EQ(reused, used[0]) << "the oldest idle context comes first";
  EXPECT_EQ(reused->GetCommand(), next);
  EXPECT_FALSE(reused->IsProcessed());
  EXPECT_EQ(pool.GetIdleCount(), 4u);

  // A context still in flight is not kept for reuse.
  pool.Put(reused);
  EXPECT_EQ(pool.GetIdleCount(), 4u);
}

// --- wake-up signal ---

// Whether the signal's event is set, seen through a wait that gives up at once.
bool signalled(synch::CMtaAwakeEvt& awake) {
  try {
    // Suits only events built with both limits 0; with longer limits an unset event would block
    // here until they ran out.
    awake.Wait();
    return true;
  } catch (const exc::runtime_exc_t&) {
    return false;
  }
}

TEST(MtaAwakeEvt, EventIsSetExactlyWhileAwakeOrTerminated) {
  struct step_t {
    const char* name;
    std::function<void(synch::CMtaAwakeEvt&)> act;
    bool expected;
  };
  // One event goes through all the steps, so each expectation rests on the steps before it and
  // their order matters. Termination comes last because neither Clear nor Refresh undoes it.
  synch::CMtaAwakeEvt awake(0, 0);
  const std::vector<step_t> steps = {
      {"created", [](auto&) {}, false},
      {"signal", [](auto& a) { a.Signal(); }, true},
      {"clear", [](auto& a) { a.Clear(); }, false},
      {"refresh while idle", [](auto& a) { a.Refresh(); }, false},
      {"signal again", [](auto& a) { a.Signal(); }, true},
      {"refresh while awake", [](auto& a) { a.Refresh(); }, true},
      {"terminate", [](auto& a) { a.SetTermination(); }, true},
      {"clear after terminate", [](auto& a) { a.Clear(); }, true},
      {"refresh after terminate", [](auto& a) { a.Refresh(); }, true},
  };
  for (const auto& step : steps) {
    step.act(awake);
    EXPECT_EQ(signalled(awake), step.expected) << step.name;
  }
  EXPECT_TRUE(awake.IsTerminated());
}

TEST(MtaAwakeEvt, IdleLimitComesFromTheOptions) {
  synch::CMtaAwakeEvt awake;
  // The product is 1209600000, which still fits a signed 32-bit integer.
  EXPECT_EQ(awake.GetIdleLimitMs(), 14 * 86400000);
}

TEST(MtaAwakeEvt, PlainWaitWarnsWithTheIdleHoursThenGivesUp) {
  test::core_log_capture_t log;
  // Fourteen days of idle limit, a short first round: the warning names 336
  // hours, and a command arriving during the long wait ends it.
  synch::CMtaAwakeEvt awake(1209600000, 30);
  // The sender watches the log, not the clock, so that its signal falls into the long second wait.
  // Should the warning not come, the polling gives up at its limit and signals anyway, which keeps
  // the test from waiting fourteen days.
  std::thread sender([&] {
    eventually([&] { return log.text().find("Wait cycle will be resumed") != std::string::npos; });
    awake.Signal();
  });
  EXPECT_NO_THROW(awake.Wait());
  sender.join();
  EXPECT_THAT(log.text(), HasSubstr("WARN|MTA invoke thread : timed out for backup events. Wait cycle will be resumed "
                                    "for '336' hours."));

  // The second argument is the first round and the first is the idle limit: 30 ms until the
  // warning, then 60 ms until the exception.
  synch::CMtaAwakeEvt idle(60, 30);
  const auto start = clock_type::now();
  try {
    idle.Wait();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "MTA invoke thread : timed out to wait for backup update requests.");
  }
  // The rounds add up to 90 ms; the 5 ms less leave room for timer rounding.
  EXPECT_GE(elapsed_ms(start), 85) << "both rounds must run their full length";
}

TEST(MtaAwakeEvt, CyclicWaitWarnsEachRoundUntilSignalled) {
  test::core_log_capture_t log;
  // In the cyclic wait the first argument sets the length of each round, so warnings are due at
  // about 40, 80, 120 and 160 ms before the signal at 200.
  synch::CMtaAwakeEvt awake(40, 1200000);
  const auto start = clock_type::now();
  std::thread sender([&] {
    util::sleep_ms(200);
    awake.Signal();
  });
  awake.WaitCyclic();
  // Taken before the join, so that it covers the wait alone.
  const long long waited = elapsed_ms(start);
  sender.join();
  const std::string text = log.text();
  const std::string warning = "MTA invoke thread: timed out for backup events. Wait cycle will be resumed...";
  std::size_t rounds = 0;
  for (auto at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++rounds;
  // Four rounds are likely, but only two are asked for, as a loaded machine may stretch them.
  EXPECT_GE(rounds, 2u);
  // One warning per 40 ms round at most, however long a loaded machine made the wait.
  EXPECT_LE(rounds, static_cast<std::size_t>(waited / 40 + 1));
}

TEST(MtaAwakeEvt, EmptyQueueTextNamesTheTerminationFlag) {
  synch::CMtaAwakeEvt awake(0, 0);
  const std::vector<std::pair<bool, std::string>> cases = {
      {false, "Commands queue is empty, but awake event is signaled. Termination flag is switched off."},
      {true, "Commands queue is empty, but awake event is signaled. Termination flag is switched on."},
  };
  // The order of the cases matters: both use the same event, and once termination is set it stays
  // set.
  for (const auto& [terminated, text] : cases) {
    if (terminated) awake.SetTermination();
    try {
      awake.ThrowEmptyQueue();
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
}

// --- queue ---

TEST(MtaCommandsQueue, ZeroMaximumIsRefused) {
  auto awake = std::make_shared<synch::CMtaAwakeEvt>(0, 0);
  try {
    synch::CMtaCommandsQueue queue(awake, 0);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "MTA Queue is configured to have 0 maximum elements");
  }
  auto lock = std::make_shared<synch::CMtaLock>();
  // The same zero must be refused when it comes in through the thread's constructor.
  EXPECT_THROW(synch::CMtaInvokeThread(0, lock, false), exc::runtime_exc_t);
}

TEST(MtaCommandsQueue, FifoOrderWithAwakeSignalAndRoom) {
  auto awake = std::make_shared<synch::CMtaAwakeEvt>(0, 0);
  // With room for two, a and b fill the queue, and TryPush turns c away with false where Push
  // would block.
  synch::CMtaCommandsQueue queue(awake, 2);
  const auto a = std::make_shared<synch::CMtaInvokeCtx>(command("a"));
  const auto b = std::make_shared<synch::CMtaInvokeCtx>(command("b"));
  const auto c = std::make_shared<synch::CMtaInvokeCtx>(command("c"));
  EXPECT_FALSE(signalled(*awake));
  queue.Push(a);
  EXPECT_TRUE(signalled(*awake));
  EXPECT_TRUE(queue.TryPush(b));
  EXPECT_TRUE(queue.IsFull());
  EXPECT_FALSE(queue.TryPush(c));
  EXPECT_EQ(queue.Pop(), a);
  // b is still queued, so taking a must leave the signal on; clearing it here would let the invoke
  // thread sleep over a waiting command.
  EXPECT_TRUE(signalled(*awake));
  EXPECT_EQ(queue.Pop(), b);
  EXPECT_FALSE(signalled(*awake)) << "an emptied queue clears the signal";
  // An empty queue gives an empty pointer, not an exception.
  EXPECT_FALSE(queue.Pop());
  EXPECT_EQ(queue.GetCount(), 0u);
}

TEST(MtaCommandsQueue, BoundedAtTwoBlocksTheThirdPushUntilThereIsRoom) {
  auto awake = std::make_shared<synch::CMtaAwakeEvt>(0, 0);
  synch::CMtaCommandsQueue queue(awake, 2);
  const auto first = std::make_shared<synch::CMtaInvokeCtx>(command("first"));
  queue.Push(first);
  queue.Push(std::make_shared<synch::CMtaInvokeCtx>(command("second")));
  const auto third = std::make_shared<synch::CMtaInvokeCtx>(command("third"));
  std::atomic<bool> pushed{false};
  // Push blocks while the queue is full and so needs a thread of its own; the flag is set only
  // after it has returned.
  std::thread pusher([&] {
    queue.Push(third);
    pushed = true;
  });
  util::sleep_ms(150);
  EXPECT_FALSE(pushed) << "a full queue must block the sender";
  EXPECT_EQ(queue.Pop(), first);
  ASSERT_TRUE(eventually([&] { return pushed.load(); }));
  pusher.join();
  // One was taken and one added, which leaves the second and the third.
  EXPECT_EQ(queue.GetCount(), 2u);
  // Being queued is not being processed, and nothing executes commands in this test.
  EXPECT_FALSE(third->IsProcessed());
}

TEST(MtaCommandsQueue, TerminatingReleasesABlockedSenderAndFailsEveryCommand) {
  auto awake = std::make_shared<synch::CMtaAwakeEvt>(0, 0);
  synch::CMtaCommandsQueue queue(awake, 2);
  const auto first = std::make_shared<synch::CMtaInvokeCtx>(command("first"));
  const auto second = std::make_shared<synch::CMtaInvokeCtx>(command("second"));
  const auto third = std::make_shared<synch::CMtaInvokeCtx>(command("third"));
  queue.Push(first);
  queue.Push(second);
  std::atomic<bool> pushed{false};
  std::thread pusher([&] {
    queue.Push(third);
    pushed = true;
  });
  util::sleep_ms(100);
  ASSERT_FALSE(pushed);
  const auto start = clock_type::now();
  // Has two duties: to fail the commands already queued and to wake the sender blocked in Push.
  queue.Terminate();
  ASSERT_TRUE(eventually([&] { return pushed.load(); }, seconds_bound(1)));
  pusher.join();
  EXPECT_LT(clock_type::now() - start, seconds_bound(1));
  // The third never entered the queue, but it must carry the same error, or whoever waits for its
  // result would wait for ever.
  for (const auto& ctx : {first, second, third}) {
    EXPECT_TRUE(ctx->IsProcessed());
    EXPECT_EQ(error_text(ctx), "Command is terminated.");
  }
  // Failed commands are not removed, so the first two still count.
  EXPECT_EQ(queue.GetCount(), 2u) << "the blocked command is not appended";
  EXPECT_FALSE(queue.Pop()) << "a terminated queue hands out nothing";
}

TEST(MtaCommandsQueue, PushIntoATerminatedQueueWithRoomFailsAtOnce) {
  auto awake = std::make_shared<synch::CMtaAwakeEvt>(0, 0);
  synch::CMtaCommandsQueue queue(awake, 10);
  queue.Terminate();
  const auto late = std::make_shared<synch::CMtaInvokeCtx>(command("late"));
  const auto start = clock_type::now();
  // Push returns normally even now; the failure travels in the context and shows when the sender
  // waits.
  queue.Push(late);
  EXPECT_TRUE(late->IsProcessed());  // would otherwise stay queued for ever
  EXPECT_THROW(late->WaitFor(0), exc::runtime_exc_t);
  EXPECT_EQ(error_text(late), "Command is terminated.");
  const auto tried = std::make_shared<synch::CMtaInvokeCtx>(command("tried"));
  // True does not mean queued here: the terminated queue has dealt with the command by failing it.
  // False is the answer of a full queue.
  EXPECT_TRUE(queue.TryPush(tried));
  EXPECT_EQ(error_text(tried), "Command is terminated.");
  EXPECT_EQ(queue.GetCount(), 0u);
  EXPECT_LT(clock_type::now() - start, seconds_bound(1));
}

// --- invoke thread ---

TEST(MtaInvokeThread, InvokeRunsOnTheInvokeThreadUnderTheLock) {
  // Lives outside the inner block, so it still collects the lines written while the thread is
  // being stopped.
  test::core_log_capture_t log;
  auto lock = std::make_shared<synch::CMtaLock>();
  // A plain integer is enough, because Invoke returns only after the command has run.
  std::uint64_t ranOn = 0;
  {
    synch::CMtaInvokeThread mta(lock, false);
    mta.Invoke(command("InitBRecorder", [&] { ranOn = synch::get_current_thread_id(); }));
    EXPECT_EQ(ranOn, mta.GetThread()->get_id());
    EXPECT_NE(ranOn, synch::get_current_thread_id());

    // A direct call holding the lock keeps a command from running.
    auto ctx = std::make_shared<synch::CMtaInvokeCtx>(command("OpenSynthBRecorder"));
    {
      // Commands run under this same lock, so the posted one stays pending for the whole 150 ms.
      synch::CMtaLockScope direct(lock);
      mta.Post(ctx);
      EXPECT_FALSE(ctx->WaitFor(150));
    }
    EXPECT_TRUE(ctx->WaitFor(bound_ms(5)));
    EXPECT_NO_THROW(ctx->CheckResult());
  }
  // Read after the block has destroyed the thread object, or the lines about stopping and leaving
  // could be absent.
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("Registered: thread "));
  EXPECT_THAT(text, HasSubstr("role MTA invoke thread"));
  EXPECT_THAT(text, HasSubstr("Entering MTA invoke thread."));
  EXPECT_THAT(text, HasSubstr("Stopping MTA invoke thread."));
  EXPECT_THAT(text, HasSubstr("Leaving MTA invoke thread."));
  EXPECT_THAT(text, HasSubstr("MTA invoke thread was stopped."));
  EXPECT_THAT(text, HasSubstr("Unregistered: role MTA invoke thread"));
}

TEST(MtaInvokeThread, InvokeRethrowsTheCommandsFailureWithItsOwnType) {
  // Declared before the thread object and so destroyed after it, which keeps the capture in place
  // until the thread has stopped.
  test::core_log_capture_t log;
  auto lock = std::make_shared<synch::CMtaLock>();
  synch::CMtaInvokeThread mta(lock, false);

  try {
    // The exception is thrown on the invoke thread and caught on this one; catching the derived
    // class and reading code 28 shows that nothing was cut down on the way.
    mta.Invoke(command("WriteFib", [] { throw testsupport::system_exc_t("Writing the FIB", 28); }));
    FAIL();
  } catch (const testsupport::system_exc_t& e) {
    EXPECT_EQ(testsupport::system_code(e), 28);
  }
  try {
    mta.Invoke(command("FinishFib", [] { throw exc::runtime_exc_t("Recorder is closed.", 9); }));
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), 9);
    EXPECT_STREQ(e.what(), "Recorder is closed.");
  }
  // A standard exception does not keep its class: it reaches the sender as the project's runtime
  // exception.
  EXPECT_THROW(mta.Invoke(command("Foreign", [] { throw std::logic_error("foreign"); })), exc::runtime_exc_t);
  // One failing command does not stop the thread.
  int after = 0;
  mta.Invoke(command("After", [&] { after = 1; }));
  EXPECT_EQ(after, 1);

  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("ERR |Command 'WriteFib' has failed."));
  EXPECT_THAT(text, HasSubstr("Command 'FinishFib' has failed."));
  EXPECT_THAT(text, HasSubstr("Recorder is closed."));
}

TEST(MtaInvokeThread, BusyThreadWithTwoQueuedBlocksTheNextSenderUntilPopped) {
  auto lock = std::make_shared<synch::CMtaLock>();
  // The limit of two counts waiting commands only. The running one has left the queue, so the
  // fourth command is the first to block its sender.
  synch::CMtaInvokeThread mta(2, lock, false);
  gate_t gate;
  auto busy = std::make_shared<synch::CMtaInvokeCtx>(gate.make());
  mta.Post(busy);
  // Without this wait the busy command might still sit in the queue, and posting the second queued
  // one would block the test itself.
  ASSERT_TRUE(gate.entered.wait(bound_ms(5)));
  // Needs no lock: only the invoke thread appends, and the list is read after the last command's
  // sender has been joined.
  std::vector<int> order;
  auto queued1 = std::make_shared<synch::CMtaInvokeCtx>(command("q1", [&] { order.push_back(1); }));
  auto queued2 = std::make_shared<synch::CMtaInvokeCtx>(command("q2", [&] { order.push_back(2); }));
  mta.Post(queued1);
  mta.Post(queued2);
  std::atomic<bool> invoked{false};
  std::thread sender([&] {
    mta.Invoke(command("q3", [&] { order.push_back(3); }));
    invoked = true;
  });
  util::sleep_ms(150);
  EXPECT_FALSE(invoked);
  EXPECT_TRUE(mta.GetQueue()->IsFull());
  // The busy command can now end, q1 is taken out, and the free place lets the blocked sender
  // append q3 behind q2.
  gate.release.set();
  sender.join();
  EXPECT_TRUE(invoked);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_NO_THROW(busy->CheckResult());
}

TEST(MtaInvokeThread, DestroyingFailsQueuedCommandsAndLetsTheRunningOneFinish) {
  test::core_log_capture_t log;
  auto lock = std::make_shared<synch::CMtaLock>();
  gate_t gate;
  auto busy = std::make_shared<synch::CMtaInvokeCtx>(gate.make());
  // Kept apart from the contexts so that the run counts can be read after the thread is gone.
  std::vector<std::shared_ptr<fn_command_t>> commands;
  std::vector<std::shared_ptr<synch::CMtaInvokeCtx>> queued;
  {
    // Held by pointer so that the test chooses the moment of destruction.
    auto mta = std::make_unique<synch::CMtaInvokeThread>(lock, false);
    mta->Post(busy);
    ASSERT_TRUE(gate.entered.wait(bound_ms(5)));
    for (int i = 0; i < 3; ++i) {
      commands.push_back(command("queued " + std::to_string(i)));
      queued.push_back(std::make_shared<synch::CMtaInvokeCtx>(commands.back()));
      mta->Post(queued.back());
    }
    // Destruction waits for the running command, so this thread will be stuck in the reset below
    // and another one has to open the gate.
    std::thread releaser([&] {
      // The busy command may end only once the stop has failed the queued ones.
      eventually([&] { return queued.back()->IsProcessed(); });
      gate.release.set();
    });
    mta.reset();
    releaser.join();
  }
  EXPECT_NO_THROW(busy->CheckResult());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(error_text(queued[i]), "Command is terminated.");
    EXPECT_EQ(commands[i]->runs.load(), 0) << "a terminated command must never run";
  }
  const std::string text = log.text();
  // If the second line were absent, find would return npos, the largest value, and the comparison
  // would pass; the next check rules that out.
  EXPECT_LT(text.find("Stopping MTA invoke thread."), text.find("MTA invoke thread was stopped."));
  EXPECT_THAT(text, HasSubstr("MTA invoke thread was stopped."));
}

TEST(MtaInvokeThread, IdleLimitEndsTheThreadAndLaterCommandsFailAtOnce) {
  test::core_log_capture_t log;
  auto lock = std::make_shared<synch::CMtaLock>();
  // With a first round of 20 ms and an idle limit of 40 ms, the thread gives up after about 60 ms
  // without a command.
  synch::CMtaInvokeThread mta(synch::CMtaCommandsQueue::kDefaultMaximum, lock, false,
                              std::make_shared<synch::CMtaAwakeEvt>(40, 20));
  // The queue and the log are looked at only after the thread has ended, when its last lines are
  // written.
  ASSERT_TRUE(mta.GetThread()->wait(bound_ms(5))) << "the idle thread must give up";
  EXPECT_FALSE(mta.GetThread()->is_failed()) << "the loop's failure does not reach the thread's port";
  EXPECT_TRUE(mta.GetQueue()->IsTerminated());
  const std::string text = log.text();
  // 40 ms are less than one whole hour, hence the 0.
  EXPECT_THAT(text, HasSubstr("Wait cycle will be resumed for '0' hours."));
  EXPECT_THAT(text, HasSubstr("ERR |MTA invoke thread has failed."));
  EXPECT_THAT(text, HasSubstr("MTA invoke thread : timed out to wait for backup update requests."));

  auto late = command("late");
  const auto start = clock_type::now();
  try {
    // The thread object still exists, but its queue is terminated, so Invoke has to throw at once
    // instead of waiting for a thread that is gone.
    mta.Invoke(late);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Command is terminated.");
  }
  EXPECT_LT(clock_type::now() - start, seconds_bound(1));
  EXPECT_EQ(late->runs.load(), 0);
}

TEST(MtaInvokeThread, ReleasedByItsOwnCommandStopsWithoutWaitingForItself) {
  test::core_log_capture_t log;
  auto lock = std::make_shared<synch::CMtaLock>();
  auto mta = std::make_shared<synch::CMtaInvokeThread>(lock, false);
  // A pointer to a pointer: the command captures the outer one by value and can still drop the
  // inner reference that it shares with the test.
  auto holder = std::make_shared<std::shared_ptr<synch::CMtaInvokeThread>>(mta);
  auto ctx = std::make_shared<synch::CMtaInvokeCtx>(command("Close", [holder] { holder->reset(); }));
  mta->Post(ctx);
  // Whichever of the two resets comes last destroys the object. When it is the one in the command,
  // the destructor runs on the invoke thread, and joining itself there would deadlock.
  mta.reset();  // the command holds the last reference
  EXPECT_TRUE(ctx->WaitFor(bound_ms(5)));
  EXPECT_NO_THROW(ctx->CheckResult());
  // The context is answered before the thread has left its loop, and no object remains to join, so
  // the last log line serves as the sign of its end.
  ASSERT_TRUE(eventually([&] { return log.text().find("Unregistered: role MTA invoke thread") != std::string::npos; }));
  EXPECT_THAT(log.text(), HasSubstr("Leaving MTA invoke thread."));
  EXPECT_THAT(log.text(), Not(HasSubstr("MTA invoke thread has failed.")));
}

// Many senders invoke and post at once through a small queue while direct
// callers take the lock: commands and direct calls must never overlap,
// every command runs once, and every failure reaches its own sender.
TEST(MtaStress, ConcurrentSendersAndDirectCallersNeverOverlap) {
  constexpr int kSenders = 12;
  constexpr int kPerSender = 150;
  auto lock = std::make_shared<synch::CMtaLock>();
  // Four places for twelve senders keep the queue full much of the time, so blocked pushes are
  // exercised too.
  synch::CMtaInvokeThread mta(4, lock, false);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> executed{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> sendersDone{false};
  // fetch_add returns the count before the call, so anything but 0 means that someone else is
  // inside. The yield invites a switch of threads at the worst moment.
  auto critical = [&] {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::yield();
    inside.fetch_sub(1);
  };

  std::vector<std::thread> direct;
  for (int d = 0; d < 2; ++d) {
    direct.emplace_back([&] {
      while (!sendersDone) {
        synch::CMtaLockScope scope(lock);
        critical();
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      // Each sender has its own pool, so reuse of contexts is tested without sharing a pool
      // between threads.
      synch::CMtaInvokeCtxPool pool;
      for (int i = 0; i < kPerSender; ++i) {
        // Fails rounds 0, 5, 10 and so on, 30 of 150. As even rounds use Invoke and odd ones Post,
        // the failures fall on both paths: 0 on the first, 5 on the second.
        const bool fail = (i % 5) == 0;
        const std::string tag = std::to_string(s) + ":" + std::to_string(i);
        auto cmd = command(tag, [&, fail, tag] {
          critical();
          executed.fetch_add(1);
          if (fail) throw exc::runtime_exc_t("failed %1", tag);
        });
        try {
          if (i % 2 == 0) {
            mta.Invoke(cmd);
          } else {
            auto ctx = pool.Get(cmd);
            mta.Post(ctx);
            // Running out of the 10 ms is not an error, and the sender then waits without a limit.
            // Both waits throw the command's failure, so the pool gets back only contexts that
            // succeeded.
            if (!ctx->WaitFor(10)) ctx->Wait();
            ctx->CheckResult();
            pool.Put(ctx);
          }
          // Reached only if nothing was thrown, which is wrong for a command meant to fail.
          if (fail) wrong.fetch_add(1);
        } catch (const exc::exc_base_t& e) {
          // The tag makes each text unique, as in "failed 3:10", so a failure delivered to another
          // sender is counted as wrong.
          if (!fail || std::string(e.what()) != "failed " + tag) wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  // Set only after the senders are joined, so that direct calls compete with commands to the very
  // end.
  sendersDone = true;
  for (auto& caller : direct) caller.join();
  // 12 senders of 150 commands make 1800, failing ones included, as they are counted before they
  // throw.
  EXPECT_EQ(executed.load(), kSenders * kPerSender);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

// Senders keep pushing while the invoke thread is stopped: every command
// ends processed (run, or failed with "Command is terminated.") and no
// sender hangs.
TEST(MtaStress, SendersDuringShutdownAllGetAnAnswer) {
  constexpr int kSenders = 10;
  auto lock = std::make_shared<synch::CMtaLock>();
  auto mta = std::make_unique<synch::CMtaInvokeThread>(3, lock, false);
  // This shared pointer keeps the queue alive after the thread object is destroyed, so senders may
  // go on pushing.
  const auto queue = mta->GetQueue();
  std::atomic<int> answered{0};
  std::atomic<int> terminated{0};
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      while (!stop) {
        auto ctx = std::make_shared<synch::CMtaInvokeCtx>(command("cmd", [] { std::this_thread::yield(); }));
        queue->Push(ctx);
        try {
          // False means that no answer came within the limit, which counts as a hang. It is kept
          // out of the answered total.
          if (!ctx->WaitFor(bound_ms(10))) {
            bad.fetch_add(1);
            continue;
          }
        } catch (const exc::runtime_exc_t& e) {
          if (std::string(e.what()) == "Command is terminated.")
            terminated.fetch_add(1);
          else
            bad.fetch_add(1);
        }
        answered.fetch_add(1);
        // The termination text comes only from a stopped queue, so more than 50 of them show that
        // pushing after the stop still gets answers. The other senders finish their round, so the
        // total may go higher.
        if (terminated.load() > 50) stop = true;
      }
    });
  }
  // Waits for steady traffic first, so that the stop meets senders in the middle of pushing and
  // waiting.
  ASSERT_TRUE(eventually([&] { return answered.load() > 200; }));
  mta.reset();
  // The stop flag is set by the senders themselves, so it can come only if they go on being
  // answered after the thread has gone.
  ASSERT_TRUE(eventually([&] { return stop.load(); }, seconds_bound(20))) << "senders must keep getting answers";
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(terminated.load(), 0);
}

}  // namespace mta_test
