// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>

#include "area_stage_fakes.h"
#include "io/area/area_request_queue.h"
#include "io/area/async_area_processor.h"
#include "core/synch/term.h"

namespace {

using io::area::area_ptr_t;
using io::area::baseimpl::basic_async_area_processor_t;
using test::id_area;

// The hooks object is shared with the test, which sets the processing function and reads the
// counters there. The thread count is an upper limit, since the pool grows on demand, and the port
// is the common end-of-job signal through which failures are reported.
std::shared_ptr<basic_async_area_processor_t> make_processor(const std::shared_ptr<test::processor_hooks_t>& hooks,
                                                             std::uint64_t threads,
                                                             const std::shared_ptr<synch::i_completion_port>& port,
                                                             const std::string& name = "hooked") {
  return std::make_shared<basic_async_area_processor_t>(std::make_shared<test::hooked_factory_t>(hooks, name), threads,
                                                        port);
}

TEST(AreaRequestQueue, KeepsSubmissionOrderAcrossGrowthAndTracksWork) {
  // The queue only carries the callback pointer along, so an empty type and null pointers are
  // enough here.
  struct no_cb_t {};
  io::area::baseimpl::area_request_queue_t<no_cb_t> queue;
  // The trigger mirrors whether the queue holds anything: unset when empty, set after a push,
  // unset again once the last request has been popped.
  EXPECT_FALSE(queue.GetWorkTrigger().get_state());
  std::int32_t pushed = 0;
  std::int32_t popped = 0;
  io::area::baseimpl::area_request_t<no_cb_t> request;
  // Pops in between move the ring's head, so the growth below has to unwrap it.
  for (int round = 0; round < 3; ++round) {
    // The rounds push 13, 33 and 53 requests and pop 7 each, so 99 - 21 = 78 are left for the
    // final drain. Braced arguments are evaluated from left to right, so the request takes the old
    // counter value as its id and the area the next one.
    for (int i = 0; i < 13 + round * 20; ++i) queue.Push({pushed++, id_area(pushed), nullptr});
    EXPECT_TRUE(queue.GetWorkTrigger().get_state());
    for (int i = 0; i < 7; ++i) {
      ASSERT_TRUE(queue.Pop(request));
      EXPECT_EQ(request.id, popped++);
    }
  }
  EXPECT_EQ(queue.GetCount(), static_cast<std::uint64_t>(pushed - popped));
  while (queue.Pop(request)) EXPECT_EQ(request.id, popped++);
  EXPECT_EQ(popped, pushed);
  EXPECT_FALSE(queue.GetWorkTrigger().get_state());
  // Popping from an empty queue returns false at once and does not wait.
  EXPECT_FALSE(queue.Pop(request));
}

TEST(AsyncAreaProcessor, WithOneThreadProcessesOneAtATimeInSubmissionOrder) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  std::mutex orderMutex;
  std::vector<std::uint64_t> order;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  // Runs on the processor's thread and captures locals of this test by reference, so the processor
  // has to be shut down before they go out of scope.
  hooks->process = [&](const area_ptr_t& area) {
    const int now = ++inside;
    if (now > mostInside) mostInside = now;
    // Holds the area long enough for a second thread, if there were one, to be seen inside at the
    // same time.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    {
      std::lock_guard<std::mutex> guard(orderMutex);
      order.push_back(area->GetId());
    }
    --inside;
  };
  auto port = std::make_shared<synch::completion_port_t>();
  auto processor = make_processor(hooks, 1, port);
  auto callback = std::make_shared<test::recorder_cb_t>();
  for (std::int32_t i = 0; i < 20; ++i) processor->ProcessArea(i, id_area(i), callback);
  // All callbacks have to arrive before the port is completed, because completing it drops
  // whatever is still pending.
  ASSERT_TRUE(test::wait_until([&] { return callback->count() == 20; }));
  // The port is completed before Shutdown; the other order would count as ending a running job and
  // would fail it.
  port->set_completed();
  processor->Shutdown();
  std::vector<std::int32_t> expected(20);
  for (std::int32_t i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(callback->ids(), expected);
  // Callback order and processing order are recorded separately, and both must match the order of
  // submission.
  EXPECT_EQ(order, std::vector<std::uint64_t>(expected.begin(), expected.end()));
  EXPECT_EQ(mostInside.load(), 1);
  EXPECT_EQ(hooks->created.load(), 1);
  EXPECT_FALSE(port->is_failed());
}

// Each area is submitted only after the previous one is finished, so an idle thread should be
// there to take it and the pool has little reason to grow.
TEST(AsyncAreaProcessor, ALightStreamReusesItsThreadInsteadOfGrowing) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  auto port = std::make_shared<synch::completion_port_t>();
  auto processor = make_processor(hooks, 4, port);
  auto callback = std::make_shared<test::recorder_cb_t>();
  for (std::int32_t i = 0; i < 10; ++i) {
    processor->ProcessArea(i, id_area(i), callback);
    ASSERT_TRUE(test::wait_until([&] { return callback->count() == static_cast<std::size_t>(i + 1); }));
    // The thread is free again only after its callback returned.
    ASSERT_TRUE(test::wait_until([&] { return hooks->processed == i + 1; }));
    // Covers the short gap between the end of processing and the moment the thread is registered
    // as free, which no counter shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  port->set_completed();
  processor->Shutdown();
  // Ten areas one after another on a pool of four: the thread turns free a
  // moment after its callback, so under load an area may now and then find
  // it busy and start a second one, but never one thread per area.
  EXPECT_LT(hooks->created.load(), 4);
  // Ten areas were processed while this counter stays within the number of created processors, so
  // it counts threads starting work and not areas.
  EXPECT_LE(hooks->entered.load(), hooks->created.load());
}

TEST(AsyncAreaProcessor, BusyThreadsMakeItGrowOneThreadAtATimeUpToItsMaximum) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  test::latch_t latch;
  // Blocks each thread inside its first area, so the pool sees no free thread and has to grow for
  // the next request until it reaches three.
  hooks->process = [&](const area_ptr_t&) { latch.wait(); };
  auto port = std::make_shared<synch::completion_port_t>();
  auto processor = make_processor(hooks, 3, port);
  auto callback = std::make_shared<test::recorder_cb_t>();
  for (std::int32_t i = 0; i < 10; ++i) processor->ProcessArea(i, id_area(i), callback);
  ASSERT_TRUE(test::wait_until([&] { return latch.waiting() == 3; }));
  // Leaves time for a fourth thread to appear if the limit were not kept; the seven other requests
  // are still pending at this point.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(hooks->created.load(), 3);
  EXPECT_EQ(latch.waiting(), 3);
  EXPECT_EQ(callback->count(), 0u);
  latch.open();
  ASSERT_TRUE(test::wait_until([&] { return callback->count() == 10; }));
  port->set_completed();
  processor->Shutdown();
  // The limit also holds while the backlog is worked off: the three existing threads take the
  // remaining seven areas.
  EXPECT_EQ(hooks->created.load(), 3);
  EXPECT_FALSE(port->is_failed());
}

// The job ends while one request is being processed, one waits in the
// dispatcher for a free thread and more wait in the queue: none of them is
// heard of again, and the end is no failure.
TEST(AsyncAreaProcessor, CompletingThePortDropsPendingRequestsWithoutCallbacks) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  test::latch_t latch;
  hooks->process = [&](const area_ptr_t&) { latch.wait(); };
  auto port = std::make_shared<synch::completion_port_t>();
  auto processor = make_processor(hooks, 1, port);
  auto callback = std::make_shared<test::recorder_cb_t>();
  // With one thread, request 0 is held at the latch, request 1 waits for a free thread and the
  // last three stay queued.
  for (std::int32_t i = 0; i < 5; ++i) processor->ProcessArea(i, id_area(i), callback);
  ASSERT_TRUE(test::wait_until([&] { return latch.waiting() == 1; }));
  // Completed before the latch opens, so the thread finds the job already over when it leaves the
  // processing function and does not report its area either.
  port->set_completed();
  latch.open();
  const auto started = std::chrono::steady_clock::now();
  processor->Shutdown();
  // A generous bound that only tells a prompt end from a Shutdown that hangs on the dropped
  // requests.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(callback->count(), 0u);
  // Area 0 was processed to its end, though its callback was suppressed; none of the other four
  // was started.
  EXPECT_EQ(hooks->processed.load(), 1);
  EXPECT_FALSE(port->is_failed());
}

TEST(AsyncAreaProcessor, AFailureOnOneAreaFailsTheJobJoinsEveryThreadAndStopsTheCallbacks) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  hooks->process = [](const area_ptr_t& area) {
    // One generator per thread, because the engine must not be shared without a lock. The seed
    // from the thread id gives the threads different delays, which mixes the order in which areas
    // finish around the failing one.
    thread_local std::minstd_rand random(
        static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    if (area->GetId() == 17) throw exc::runtime_exc_t("Area 17 cannot be transformed.");
  };
  auto port = std::make_shared<synch::completion_port_t>();
  auto processor = make_processor(hooks, 9, port, "X");
  auto callback = std::make_shared<test::recorder_cb_t>(port);
  for (std::int32_t i = 0; i < 200; ++i) processor->ProcessArea(i, id_area(i), callback);
  // Nobody completes the port here: the failure of area 17 does that by itself.
  ASSERT_TRUE(test::wait_until([&] { return port->is_completed(); }));
  const auto started = std::chrono::steady_clock::now();
  processor->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  ASSERT_TRUE(port->is_failed());
  const std::string text = port->get_error_text();
  EXPECT_NE(text.find("Processing thread failure. Processing algorithm: [X]."), std::string::npos) << text;
  // The full error text carries the context added on the way up, while the first message remains
  // the original cause.
  EXPECT_EQ(port->get_first_error_msg(), "Area 17 cannot be transformed.");
  EXPECT_EQ(callback->late(), 0);
  const std::vector<std::int32_t> heard = callback->ids();
  // The failed area is not reported as done. That also explains the bound below: at most 199
  // callbacks can arrive.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 17), 0);
  EXPECT_LT(heard.size(), 200u);
  // Shutdown has joined the threads, so the number of callbacks must not grow any more, even after
  // a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(callback->count(), heard.size());
}

// Mended: a follow-on failure of another thread replaced the cause.
TEST(AsyncAreaProcessor, AFollowOnFailureOfAnotherThreadKeepsTheFirstFailure) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  auto port = std::make_shared<synch::completion_port_t>();
  std::atomic<bool> secondStarted{false};
  // Forces the order of the two failures: area 1 throws only once area 2 is being processed on the
  // other thread, and area 2 throws only after the port has taken the first failure.
  hooks->process = [&](const area_ptr_t& area) {
    if (area->GetId() == 1) {
      // On a timeout area 1 ends normally, so the wait for the port below reports the problem and
      // no misleading failure is raised.
      if (!test::wait_until([&] { return secondStarted.load(); })) return;
      throw exc::runtime_exc_t("Area 1 cannot be transformed.");
    }
    secondStarted = true;
    test::wait_until([&] { return port->is_failed(); });
    throw exc::runtime_exc_t("Area 2 lost its input.");
  };
  auto processor = make_processor(hooks, 2, port, "Z");
  auto callback = std::make_shared<test::recorder_cb_t>(port);
  processor->ProcessArea(1, id_area(1), callback);
  processor->ProcessArea(2, id_area(2), callback);
  ASSERT_TRUE(test::wait_until([&] { return port->is_completed(); }));
  // Both threads end before Shutdown returns; the second one failed too.
  processor->Shutdown();
  // Proves that two threads were really at work, without which there would be no second failure to
  // ignore.
  EXPECT_EQ(hooks->entered.load(), 2);
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(), "Area 1 cannot be transformed.");
}

// Two stages share one port. Shutting down the first while the job is still open fails the job;
// the second then finds the port completed, ends quickly and leaves the first message in place.
TEST(AsyncAreaProcessor, ShutdownOfARunningJobFailsItForEveryStage) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  auto port = std::make_shared<synch::completion_port_t>();
  auto first = make_processor(hooks, 2, port, "first");
  auto second = make_processor(hooks, 2, port, "second");
  first->Shutdown();
  ASSERT_TRUE(port->is_failed());
  const std::string expected =
      "Attempts to destroy controller of asynchronous data processing was performed while dispatching thread was "
      "active. Processing algorithm: [first].";
  EXPECT_EQ(port->get_first_error_msg(), expected);
  const auto started = std::chrono::steady_clock::now();
  second->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(port->get_first_error_msg(), expected);
}

// ProcessArea accepts the null area without complaint. The dispatching thread refuses it later, so
// the error reaches the owner through the port and not through the call.
TEST(AsyncAreaProcessor, ARequestWithoutAnAreaFailsTheJob) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  auto port = std::make_shared<synch::completion_port_t>();
  auto processor = make_processor(hooks, 2, port, "Y");
  processor->ProcessArea(1, nullptr, std::make_shared<test::recorder_cb_t>());
  ASSERT_TRUE(test::wait_until([&] { return port->is_completed(); }));
  processor->Shutdown();
  ASSERT_TRUE(port->is_failed());
  const std::string text = port->get_error_text();
  EXPECT_EQ(port->get_first_error_msg(), "Invalid request for asynchronous data processing.");
  EXPECT_NE(text.find("Request dispatching failure."), std::string::npos);
  EXPECT_NE(text.find("Fatal error of dispatching of requests for asynchronous data processing. Processing "
                      "algorithm: [Y]."),
            std::string::npos);
}

// Mended: a thread ended by the termination exception no longer leaves an
// open job waiting for its request.
TEST(AsyncAreaProcessor, TerminationInsideProcessingStopsTheJob) {
  auto hooks = std::make_shared<test::processor_hooks_t>();
  // The termination exception takes a route of its own and is not an ordinary processing error,
  // but it too must complete the port, or the wait below would run out.
  hooks->process = [](const area_ptr_t& area) {
    if (area->GetId() == 3) throw exc::term_exc_t();
  };
  auto port = std::make_shared<synch::completion_port_t>();
  auto processor = make_processor(hooks, 1, port);
  auto callback = std::make_shared<test::recorder_cb_t>(port);
  for (std::int32_t i = 0; i < 10; ++i) processor->ProcessArea(i, id_area(i), callback);
  ASSERT_TRUE(test::wait_until([&] { return port->is_completed(); }));
  processor->Shutdown();
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(), "Operation is terminated.");
  EXPECT_TRUE(port->get_exception()->get_attrs().has_tag(4));
  // A single thread works in submission order, so exactly the areas before the terminated one are
  // reported.
  EXPECT_EQ(callback->ids(), (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(AsyncAreaProcessor, AFactoryThatCannotMakeAProcessorFailsConstruction) {
  // Fails in Create() but can still give its name, which the error texts need.
  class broken_factory_t : public io::area::area_processor_t::factory_t {
   public:
    std::shared_ptr<io::area::area_processor_t> Create() override { throw exc::runtime_exc_t("no processor"); }
    std::string GetName() override { return "Z"; }
  };
  auto port = std::make_shared<synch::completion_port_t>();
  // Caught by hand because two texts of the same exception are checked: what() and the plain text
  // with a further message. The constructor itself throws, so there is no object left to shut
  // down.
  try {
    basic_async_area_processor_t processor(std::make_shared<broken_factory_t>(), 2, port);
    ADD_FAILURE() << "no error";
  } catch (const exc::exc_base_t& e) {
    EXPECT_NE(std::string(e.what()).find("Initialization of  asynchronous processing scheduler has failed. "
                                         "Processing algorithm: [Z]."),
              std::string::npos);
    EXPECT_NE(e.get_plain_text().find("Failed to initialize asynchronous processing controller. Processing "
                                      "algorithm: Z."),
              std::string::npos);
  }
}

}  // namespace
