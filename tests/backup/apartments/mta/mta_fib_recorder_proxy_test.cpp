// SPDX-License-Identifier: GPL-3.0-or-later
// A FIB written through a multi-threaded apartment: areas are queued on the producer and written
// in batches on the invoke thread; a slow batch marks the producer busy; the first failure sticks
// and Finalize leaves nothing of a failed FIB behind on the invoke thread.
#include "backup/apartments/mta/mta_fib_recorder_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/apartments/mta/mta_areas_queue.h"
#include "backup/apartments/mta/mta_brecorder_proxy.h"
#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/apartments/mta/mta_fib_commands.h"
#include "backup/apartments/mta/mta_start_fib_recording_cmd.h"
#include "core/exc/win_sys_exc.h"
#include "core/synch/completion_port.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/util/hex_str.h"
#include "io/area/area_list.h"
#include "io/area/data_area.h"
#include "io/area/error_area.h"
#include "io/area/filler_area.h"
#include "io/block/fib_block.h"
#include "logging/options/options.h"
#include "tests/backup/apartments/mta/mta_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace backup::mta_fib_recorder_proxy_test {
namespace {

using mtatest::calls_t;
using mtatest::fake_fib_recorder_t;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Area number n starts at n * kB, so offsets can be checked by arithmetic: area 200 lies at
// 819200.
constexpr std::uint64_t kB = 4096;
// ERROR_DISK_FULL.
constexpr std::int32_t kDiskFull = 112;

// The offset depends on the number alone. A length other than kB changes the bytes the area counts
// for, not where the next one starts.
io::area::area_ptr_t data_area(std::uint64_t id, std::uint64_t length = kB) {
  return io::area::CDataArea::CreateShared(id, io::block::CreateSparseFibBlock(id * kB, id, length));
}
// Differs from unchanged_filler in the first constructor argument, and that flag decides whether
// the queue can count the area at all. A large length lets one filler reach the byte limit by
// itself.
io::area::area_ptr_t sparse_filler(std::uint64_t id, std::uint64_t length = kB) {
  return std::make_shared<io::area::CFillerArea>(true, id, id * kB, length, kB);
}
io::area::area_ptr_t unchanged_filler(std::uint64_t id) {
  return std::make_shared<io::area::CFillerArea>(false, id, id * kB, kB, kB);
}

// One apartment's lock and thread, a recorder proxy over a fake recorder whose FIB records go to
// a fake FIB recorder.
struct fib_setup_t {
  // The recorder is built here, but the FIB recorder comes into being only when onStart runs,
  // inside StartFibRecording. onArea is copied into it at that moment, so a test has to set the
  // hook before it calls Start; a later change would not reach the fake.
  explicit fib_setup_t(bool directWrite = true) {
    auto recorder = std::make_shared<mtatest::fake_synth_recorder_t>(calls, lock);
    recorder->onStart = [this, directWrite](const SFibRecordingItem&, bool) -> std::shared_ptr<IFibRecordHandle> {
      // Kept as a hash so that a test can compare it with its own thread's and see where the start
      // command ran.
      startThread = std::hash<std::thread::id>()(std::this_thread::get_id());
      fib = std::make_shared<fake_fib_recorder_t>(calls, lock, directWrite);
      fib->onArea = onArea;
      return std::make_shared<mtatest::fake_record_handle_t>(calls, lock, fib);
    };
    proxy = std::make_shared<CMtaBRecorderProxy>(recorder, thread, lock, busy);
  }
  // Without these resets the members would go in reverse order of declaration, with this fixture's
  // FIB recorder reference first. Here the record handle goes first, then the backup recorder
  // proxy, and the FIB recorder reference last, all while the thread and the lock still exist.
  ~fib_setup_t() {
    handle.reset();
    proxy.reset();
    fib.reset();
  }

  // The handle stays in the fixture, while the caller shares ownership of the recorder proxy. The
  // cast gives null if the handle returns some other recorder class, which is why several tests
  // check the result before using it.
  std::shared_ptr<CMtaFibRecorderProxy> Start() {
    SFibRecordingItem item;
    item.name = "disk.img";
    handle = proxy->StartFibRecording(item, false);
    return std::dynamic_pointer_cast<CMtaFibRecorderProxy>(handle->GetRecorder());
  }

  // Members are initialised in the order they are declared, so the lock has to stand before the
  // thread that is constructed with it. It is also destroyed after that thread.
  std::shared_ptr<synch::CMtaLock> lock = std::make_shared<synch::CMtaLock>();
  std::shared_ptr<synch::CMtaInvokeThread> thread = std::make_shared<synch::CMtaInvokeThread>(lock, false);
  std::shared_ptr<CBackupApartmentBusyFlag> busy = std::make_shared<CBackupApartmentBusyFlag>();
  std::shared_ptr<calls_t> calls = std::make_shared<calls_t>();
  // Gets the number of the area being taken, counted from 0. It may sleep to make a batch slow or
  // throw to make it fail; a throw at number 2 leaves just areas 0 and 1 among the written
  // offsets.
  std::function<void(std::uint64_t)> onArea;
  std::shared_ptr<CMtaBRecorderProxy> proxy;
  std::shared_ptr<IFibRecordHandle> handle;
  std::shared_ptr<fake_fib_recorder_t> fib;
  std::uint64_t startThread = 0;
};

// Sets an option for one test and puts the old value back.
class option_scope_t {
 public:
  // The caller passes the old value as text, because this class does not read it back itself. The
  // argument is evaluated before the constructor body runs, so it still sees the option as it was.
  option_scope_t(std::string name, const std::string& value, std::string previous)
      : m_name(std::move(name)), m_previous(std::move(previous)) {
    // Uses m_name, since the parameter has been moved from by now.
    CAgentOptions::Instance().SetOptionByName(m_name, value);
  }
  ~option_scope_t() { CAgentOptions::Instance().SetOptionByName(m_name, m_previous); }

 private:
  std::string m_name;
  std::string m_previous;
};

// Polls `done` until it holds or ten seconds have passed; tells whether it held.
bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so it gets at least one try, and a condition that
  // already holds returns without sleeping.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A busy time-out of one second and a first area that takes longer.
struct slow_fib_setup_t : fib_setup_t {
  // Runs after the base class and the option member are built, yet in time for Start to copy the
  // hook. The 1800 ms sleep outlasts the one-second time-out by 800 ms, which leaves a window in
  // which the busy flag can be seen.
  slow_fib_setup_t() {
    onArea = [](std::uint64_t n) {
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    };
  }
  // The getter answers in milliseconds and the option takes seconds, hence the division: 60000
  // would be put back as "60". As a member of the derived class it is undone before the base
  // destructor lets go of the handle and proxies.
  option_scope_t option{"RepoBusyTimeoutSec", "1",
                        std::to_string(CAgentOptions::Instance().GetRepoBusyTimeoutMs() / 1000)};
};

// Runs `call` on another thread; tells whether the apartment read as busy while it ran.
bool busy_while(const CBackupApartmentBusyFlag& busy, const std::function<void()>& call) {
  // The async policy is needed: a deferred call would not start until get, wait_for would report
  // it as deferred, and the loop would end without one look at the flag.
  auto running = std::async(std::launch::async, call);
  bool sawBusy = false;
  // The deadline ends the polling, not the call: get below still waits for it to finish.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (running.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout &&
         std::chrono::steady_clock::now() < until)
    sawBusy = sawBusy || busy.IsBusy();
  // Rethrows whatever the call threw, so a failure on the other thread is not lost.
  running.get();
  return sawBusy;
}

// A FIB recorder's area hook that refuses the area numbered `n` with "area <n> refused".
std::function<void(std::uint64_t)> refuse_area(std::uint64_t n) {
  // The number is captured by value because the hook lives on in the fake recorder after this
  // function has returned.
  return [n](std::uint64_t number) {
    if (number == n) throw exc::runtime_exc_t("area " + std::to_string(n) + " refused");
  };
}

// offsets_of(0, 3) gives 0, 4096 and 8192; a count of 0 gives an empty list.
std::vector<std::uint64_t> offsets_of(std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t i = first; i < first + count; ++i) offsets.push_back(i * kB);
  return offsets;
}

// Each case queues all areas but the last, checks that nothing has been sent, then lets the last
// one decide. Only one limit is in reach per case: 50 data areas hold just 204,800 bytes, and the
// 150-area case has no data areas.
TEST(MtaAreasQueue, LimitsDecideWhenABatchIsSentAndWhenTheProducerWaits) {
  // 100 MiB. The two byte cases start with a filler of 104,853,504 bytes; a data area of 4,095
  // brings the sum to 104,857,599, one short of the limit, and one of 4,096 reaches it exactly.
  const std::uint64_t kFullBytes = 104857600;
  const struct {
    const char* what;
    bool directWrite;
    std::vector<io::area::area_ptr_t> areas;
    bool lastSchedules;
  } cases[] = {
      {"49 data areas stay, the 50th schedules", true,
       [] {
         std::vector<io::area::area_ptr_t> a;
         for (std::uint64_t i = 0; i < 50; ++i) a.push_back(data_area(i));
         return a;
       }(),
       true},
      {"149 counted areas of other types stay, the 150th schedules", false,
       [] {
         // Even numbers give error areas and odd ones sparse fillers, so both kinds have to count
         // towards the same total. The fillers count because this case runs without direct write.
         std::vector<io::area::area_ptr_t> a;
         for (std::uint64_t i = 0; i < 149; ++i)
           a.push_back(i % 2 ? sparse_filler(i) : io::area::area_ptr_t(io::area::CErrorArea::CreateShared(i, 1, 5)));
         a.push_back(sparse_filler(149));
         return a;
       }(),
       true},
      {"104,857,599 counted bytes are not full",
       false,
       {sparse_filler(0, kFullBytes - kB), data_area(1, kB - 1)},
       false},
      {"104,857,600 counted bytes are full", false, {sparse_filler(0, kFullBytes - kB), data_area(1, kB)}, true},
      {"unchanged fillers never count", false,
       [] {
         // 200 is past both count limits, 50 and 150, so an empty schedule can only mean that
         // these areas were not counted.
         std::vector<io::area::area_ptr_t> a;
         for (std::uint64_t i = 0; i < 200; ++i) a.push_back(unchanged_filler(i));
         return a;
       }(),
       false},
      {"sparse fillers without a patch do not count", true,
       [] {
         std::vector<io::area::area_ptr_t> a;
         // Each filler alone is as large as the byte limit and there are 200 of them, so counting
         // them in either way would have sent a batch.
         for (std::uint64_t i = 0; i < 200; ++i) a.push_back(sparse_filler(i, kFullBytes));
         return a;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fib_setup_t setup(c.directWrite);
    const auto recorder = setup.Start();
    ASSERT_NE(recorder, nullptr);
    // Writing the bound as i + 1 < size avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < c.areas.size(); ++i) recorder->ProcessArea(c.areas[i]);
    EXPECT_EQ(recorder->GetQueuedCount(), c.areas.size() - 1);
    EXPECT_FALSE(recorder->HasPendingCommit());
    recorder->ProcessArea(c.areas.back());
    // No hook holds the batch here. A sent batch reads as pending until the producer collects it,
    // even if the invoke thread has already finished it, so the check does not depend on timing.
    EXPECT_EQ(recorder->HasPendingCommit(), c.lastSchedules);
    // A batch takes the whole queue, uncounted areas included. When nothing is sent, the queued
    // count covers those uncounted areas too.
    EXPECT_EQ(recorder->GetQueuedCount(), c.lastSchedules ? 0u : c.areas.size());
    recorder->Finalize(std::make_shared<synch::completion_port_t>());
    EXPECT_EQ(setup.fib->Offsets().size(), c.areas.size()) << "uncounted areas go with the last batch";
  }
}

// Exercises the queue alone, without proxy or threads: reaching the sending limit is not the same
// as being full, and taking the areas out resets the counters.
TEST(MtaAreasQueue, CountersRestartAfterTakeAll) {
  // The flag here has the opposite sense to the fixture's directWrite: true makes sparse fillers
  // count, as they do for a recorder that does not write directly.
  CMtaAreasProcessingQueue queue(true);
  for (std::uint64_t i = 0; i < 50; ++i) queue.Push(data_area(i));
  ASSERT_TRUE(queue.NeedsCommit());
  EXPECT_FALSE(queue.IsFull());
  const auto taken = queue.TakeAll();
  ASSERT_EQ(taken.size(), 50u);
  // TakeAll keeps the order of the pushes: the eighth area out is number 7, at 28672.
  EXPECT_EQ(taken[7]->GetOffset(), 7 * kB);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_FALSE(queue.NeedsCommit());
  // 200 MiB is twice the byte limit, so this single area fills a queue that was empty a moment
  // before.
  queue.Push(sparse_filler(0, 200ull * 1024 * 1024));
  EXPECT_TRUE(queue.IsFull()) << "with a patch a sparse filler counts its bytes";
}

TEST(MtaFibRecorderProxy, FullQueueWaitsForTheBatchInFlightThenSendsItself) {
  fib_setup_t setup;
  std::promise<void> release;
  // The hook is stored in a std::function and copied into the fake, so what it captures must be
  // copyable; a shared future is, a plain one is not.
  auto released = release.get_future().share();
  setup.onArea = [released](std::uint64_t n) {
    if (n == 0) released.wait();
  };
  const auto recorder = setup.Start();
  // The 50th area sends the first batch, which then stops at area 0 until the promise is set.
  for (std::uint64_t i = 0; i < 50; ++i) recorder->ProcessArea(data_area(i));
  ASSERT_TRUE(recorder->HasPendingCommit());
  // These areas pass the sending limit of 50 again, but a second batch is not sent while one is in
  // flight. They pile up to 150, where the queue is full.
  for (std::uint64_t i = 50; i < 200; ++i) recorder->ProcessArea(data_area(i));
  EXPECT_EQ(recorder->GetQueuedCount(), 150u) << "the producer is held back only once the queue is full";
  // Runs on a thread of its own because the call is expected to block until the batch in flight is
  // through.
  auto next = std::async(std::launch::async, [&] { recorder->ProcessArea(data_area(200)); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  next.get();
  // Once released, the waiting call collected the first batch, sent the 150 queued areas as the
  // second and queued its own area, the one counted here.
  EXPECT_EQ(recorder->GetQueuedCount(), 1u);
  recorder->Finalize(std::make_shared<synch::completion_port_t>());
  // Batches of 50, 150 and 1 areas arrive in the order they were produced.
  EXPECT_EQ(setup.fib->Offsets(), offsets_of(0, 201));
  EXPECT_FALSE(setup.fib->Overlapped());
}

TEST(MtaFibRecorderProxy, SlowBatchMarksTheProducerBusyAndLogsBothWarnings) {
  slow_fib_setup_t setup;
  const auto recorder = setup.Start();
  log_capture_t log;
  // The 50th area sends the batch and returns; the wait, and with it the busy mark, comes with the
  // Flush that follows.
  for (std::uint64_t i = 0; i < 50; ++i) recorder->ProcessArea(data_area(i));
  EXPECT_TRUE(busy_while(*setup.busy, [&] { setup.handle->Flush(); }));
  EXPECT_FALSE(setup.busy->IsBusy());
  const std::string address = util::to_hex_str(static_cast<const void*>(setup.fib.get()));
  // The message says '5' minutes although the time-out in force here is one second.
  EXPECT_THAT(log.text(), HasSubstr("FIB update has been going on more than '5' minutes, recorder '" + address +
                                    "', FIB 'disk.img'."));
  EXPECT_THAT(log.text(), HasSubstr("FIB update is completed with delays, FIB 'disk.img'."));
  EXPECT_EQ(setup.fib->Offsets(), offsets_of(0, 50));
}

TEST(MtaFibRecorderProxy, FailedBatchSticksAndFinalizeLeavesNothingBehind) {
  fib_setup_t setup;
  setup.onArea = [](std::uint64_t n) {
    if (n == 2) {
      // The pause keeps the first batch running while the loop below queues the other 150 areas.
      // Were it to fail sooner, one of those calls would throw instead of area 200.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      throw exc::runtime_exc_t("area 2 refused");
    }
  };
  const auto recorder = setup.Start();
  for (std::uint64_t i = 0; i < 200; ++i) recorder->ProcessArea(data_area(i));
  // The queue is full with the first batch still running: the next area waits and meets the failure.
  std::string what;
  try {
    recorder->ProcessArea(data_area(200));
  } catch (const exc::runtime_exc_t& e) {
    what = e.what();
    // The original cause stays the first line, and the context added on the way up follows it. The
    // other checks in this test rely on that order.
    EXPECT_EQ(e.get_lines().front().text, "area 2 refused");
  }
  EXPECT_THAT(what, HasSubstr("Failed to wait for recorder invoke."));
  // 819200 is 200 * 4096: the message names the area whose hand-over met the failure, not area 2,
  // which caused it.
  EXPECT_THAT(what, HasSubstr("area offset '819200', FIB 'disk.img'"));

  const auto first_of = [](auto&& call) { return testsupport::first_msg_of([&] { call(); }); };
  // From here on nothing is waited for or written: the kept failure is thrown again by each entry
  // point tried, with the same first line.
  EXPECT_EQ(first_of([&] { recorder->ProcessArea(data_area(201)); }), "area 2 refused");
  EXPECT_EQ(first_of([&] { setup.handle->Flush(); }), "area 2 refused");
  const auto port = std::make_shared<synch::completion_port_t>();
  log_capture_t log;
  EXPECT_EQ(first_of([&] { recorder->Finalize(port); }), "area 2 refused");
  // The port was fresh when passed in, so Finalize itself marked it failed, besides throwing.
  EXPECT_TRUE(port->is_failed());
  EXPECT_THAT(log.text(), HasSubstr("Failed to finalize backup storage update using MTA invoker,FIB recorder '"));
  // Contains compares whole elements, so "Finalize failed" does not satisfy "Finalize". The two
  // checks together show that the finish command did run, and ran with a failed port.
  EXPECT_THAT(setup.calls->Names(), Not(testing::Contains("Finalize")));
  EXPECT_THAT(setup.calls->Names(), testing::Contains("Finalize failed"));
  EXPECT_EQ(setup.fib->Offsets(), offsets_of(0, 2)) << "nothing after the failed area is written";
  // The 150 areas queued behind the failed batch were dropped, not written.
  EXPECT_EQ(recorder->GetQueuedCount(), 0u);
  EXPECT_FALSE(recorder->HasPendingCommit());
}

TEST(MtaFibRecorderProxy, FailedBatchCollectedWithoutAWaitReachesTheNextArea) {
  fib_setup_t setup;
  // Fails at once, unlike the test before, so that the failure is there before the producer asks
  // for it.
  setup.onArea = refuse_area(2);
  const auto recorder = setup.Start();
  for (std::uint64_t i = 0; i < 50; ++i) recorder->ProcessArea(data_area(i));
  // The batch has failed by the time the producer hands over its next area.
  ASSERT_TRUE(wait_until([&] { return recorder->IsPendingCommitProcessed(); }));
  // The batch is already done, so the failure comes from the status check and not from a wait.
  // That is why the wait's message must be missing while the check's own message is present.
  const std::string what = testsupport::what_of([&] { recorder->ProcessArea(data_area(50)); });
  EXPECT_THAT(what, HasSubstr("area 2 refused"));
  EXPECT_THAT(what, Not(HasSubstr("Failed to wait for recorder invoke.")));
  EXPECT_THAT(what, HasSubstr("Failed to check queue and pending invoke status. Wait flag 'true'."));
  const auto port = std::make_shared<synch::completion_port_t>();
  EXPECT_EQ(testsupport::first_msg_of([&] { recorder->Finalize(port); }), "area 2 refused");
  EXPECT_TRUE(port->is_failed());
  EXPECT_EQ(setup.fib->Offsets(), offsets_of(0, 2));
}

TEST(MtaFibRecorderProxy, FinalizeWithAFailedPortWaitsForTheBatchAndDropsTheQueue) {
  fib_setup_t setup;
  // 50 areas at 4 ms each keep the batch busy for at least 200 ms, long enough for the ten
  // remaining areas to be queued and Finalize to be called while it runs.
  setup.onArea = [](std::uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(4)); };
  const auto recorder = setup.Start();
  for (std::uint64_t i = 0; i < 60; ++i) recorder->ProcessArea(data_area(i));
  ASSERT_TRUE(recorder->HasPendingCommit());
  const auto port = std::make_shared<synch::completion_port_t>();
  // The failure comes from the caller here, not from the FIB. Finalize therefore returns normally,
  // but it treats the FIB as failed and drops the ten queued areas.
  port->set_failed(exc::runtime_exc_t("source lost"));
  recorder->Finalize(port);
  const auto written = setup.fib->Offsets();
  EXPECT_EQ(written, offsets_of(0, 50)) << "the batch in flight ran out, the queued areas were dropped";
  EXPECT_THAT(setup.calls->Names(), testing::Contains("Finalize failed"));
  // Gives a command left behind on the invoke thread time to show itself before the offsets are
  // compared again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(setup.fib->Offsets(), written) << "nothing of the FIB ran after Finalize";
  EXPECT_EQ(recorder->GetQueuedCount(), 0u);
  EXPECT_FALSE(recorder->HasPendingCommit());
}

TEST(MtaFibRecorderProxy, FinalizeWithNothingQueuedStillRunsTheFinishCommand) {
  fib_setup_t setup;
  const auto recorder = setup.Start();
  log_capture_t log;
  recorder->Finalize(std::make_shared<synch::completion_port_t>());
  EXPECT_THAT(log.text(),
              HasSubstr("Invoking FIB finalization (recorder '" +
                        util::to_hex_str(static_cast<const void*>(setup.fib.get())) + "', FIB 'disk.img')."));
  // The exact name also shows that the FIB was finished as a success, since a failed port is
  // recorded as "Finalize failed".
  EXPECT_THAT(setup.calls->Names(), testing::Contains("Finalize"));
}

TEST(MtaFibRecorderProxy, RecordIsStartedOnTheInvokeThreadWithConstantsReadOnce) {
  fib_setup_t setup;
  log_capture_t log;
  const auto recorder = setup.Start();
  ASSERT_NE(recorder, nullptr);
  // The start command ran on a thread other than the caller's, although StartFibRecording returned
  // its result synchronously.
  EXPECT_NE(setup.startThread, std::hash<std::thread::id>()(std::this_thread::get_id()));
  EXPECT_EQ(setup.handle->GetAreaWriter(), setup.handle->GetRecorder());
  EXPECT_THAT(log.text(), HasSubstr("MTA FIB record handle is created, handle '0x"));
  EXPECT_THAT(log.text(),
              HasSubstr("', recorder '" + util::to_hex_str(static_cast<const void*>(setup.fib.get())) + "'."));
  // Asks twice on purpose. The list of calls below holds each getter once, so the second round
  // must have been answered from kept values.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(setup.handle->IsIncremental());
    EXPECT_EQ(setup.handle->GetStdBlockSize(), 8192u);
    EXPECT_EQ(setup.handle->GetCompressionSpec().GetType(), 7);
  }
  EXPECT_THAT(setup.calls->Names(),
              ElementsAre("StartFibRecording disk.img", "IsIncremental", "GetStdBlockSize", "GetCompressionSpec"));
  EXPECT_EQ(recorder->GetName(), "disk.img");
  setup.handle->Flush();
  // With no areas queued there is no batch to send first, so the call has reached the recorder by
  // the time Flush returns.
  EXPECT_EQ(setup.calls->Names().back(), "Flush") << "an empty queue forwards at once";
}

TEST(MtaFibRecorderProxy, StartFailureReachesTheCallerWithItsLines) {
  fib_setup_t setup;
  // The fixture's own recorder starts FIBs successfully, so this test builds a second one that
  // refuses, on the same thread and lock.
  auto recorder = std::make_shared<mtatest::fake_synth_recorder_t>(setup.calls, setup.lock);
  recorder->onStart = [](const SFibRecordingItem&, bool) -> std::shared_ptr<IFibRecordHandle> {
    exc::runtime_exc_t e("no room");
    e.add_msg("Unable to start FIB.");
    throw e;
  };
  CMtaBRecorderProxy proxy(recorder, setup.thread, setup.lock, setup.busy);
  try {
    proxy.StartFibRecording(SFibRecordingItem(), false);
    ADD_FAILURE() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    // Exactly two lines: the exception crosses from the invoke thread with its cause and added
    // context in order, and the proxy adds none of its own. The size is asserted first because the
    // lines are then read by index.
    ASSERT_EQ(e.get_lines().size(), 2u);
    EXPECT_EQ(e.get_lines()[0].text, "no room");
    EXPECT_EQ(e.get_lines()[1].text, "Unable to start FIB.");
  }
}

TEST(MtaFibRecorderProxy, IsDirectWriteAnswersWhileTheLockIsHeldElsewhereOthersWait) {
  fib_setup_t setup;
  const auto recorder = setup.Start();
  // Held by the test's own thread, so a proxy method that takes the lock has to wait. Each call
  // therefore gets a thread of its own.
  setup.lock->Lock();
  auto answer = std::async(std::launch::async, [&] { return recorder->IsDirectWrite(); });
  auto name = std::async(std::launch::async, [&] { return recorder->GetName(); });
  auto blockSize = std::async(std::launch::async, [&] { return recorder->GetStdBlockSize(); });
  // The five seconds are an upper bound for a slow machine; the wait ends as soon as the answer is
  // there.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(name.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "GetName takes the lock";
  EXPECT_EQ(blockSize.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
  // Must come before the get calls, which would otherwise wait for ever. The checks above are
  // EXPECTs, so a failed one still gets here and the futures can finish.
  setup.lock->Unlock();
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(name.get(), "disk.img");
  // The record handle answers 8192 to the same question, so a value taken from the wrong object
  // would show.
  EXPECT_EQ(blockSize.get(), 4096u);
}

TEST(MtaFibRecorderProxy, HandleAndRecorderAreDestroyedUnderTheLock) {
  fib_setup_t setup;
  // The returned recorder proxy is dropped at once, which leaves the handle as its owner.
  setup.Start();
  // The fixture's own reference has to go first; otherwise the FIB recorder would outlive the
  // handle and not be destroyed on the other thread.
  setup.fib.reset();
  setup.proxy.reset();
  const std::uint64_t destroyer = mtatest::reset_on_another_thread(setup.handle);
  std::vector<std::string> destroyed;
  for (const auto& d : setup.calls->Destroys()) {
    destroyed.push_back(d.what);
    EXPECT_TRUE(d.held) << d.what;
    // The backup recorder was already destroyed on this thread, when the proxy was reset above, so
    // only the other two are compared with the destroying thread.
    if (d.what != "recorder") {
      EXPECT_EQ(d.thread, destroyer) << d.what;
    }
  }
  // The backup recorder went with its proxy; the record handle goes before the recorder proxy.
  EXPECT_THAT(destroyed, ElementsAre("recorder", "record handle", "fib recorder"));
}

// A finished batch kept for reuse holds neither the FIB recorder nor its areas, so the recorder
// goes with the last proxy, under the lock, even when the producer outlives the record handle.
TEST(MtaFibRecorderProxy, FinishedBatchLetsGoOfTheRecorderWhichGoesUnderTheLock) {
  fib_setup_t setup;
  auto recorder = setup.Start();
  for (std::uint64_t i = 0; i < 50; ++i) recorder->ProcessArea(data_area(i));
  // Waits for the batch and collects it, so the command has run before the references are counted.
  setup.handle->Flush();
  ASSERT_FALSE(recorder->HasPendingCommit());
  // A fourth reference would be the finished write command still holding the recorder.
  EXPECT_EQ(setup.fib.use_count(), 3) << "held by the test, the record handle and the recorder proxy only";
  setup.fib.reset();
  setup.proxy.reset();
  setup.handle.reset();
  // With the fixture, the handle and the backup proxy gone, the producer's pointer is the last
  // owner, so the thread that resets it must be the one that destroys the FIB recorder.
  const std::uint64_t destroyer = mtatest::reset_on_another_thread(recorder);
  const auto destroys = setup.calls->Destroys();
  ASSERT_FALSE(destroys.empty());
  EXPECT_EQ(destroys.back().what, "fib recorder");
  EXPECT_TRUE(destroys.back().held);
  EXPECT_EQ(destroys.back().thread, destroyer);
}

// A system failure of a batch keeps its class for every later call that reports it.
TEST(MtaFibRecorderProxy, KeptFailureKeepsItsClass) {
  fib_setup_t setup;
  setup.onArea = [](std::uint64_t n) {
    if (n == 2) throw exc::win_sys_exc_t("Unable to write area.", kDiskFull);
  };
  const auto recorder = setup.Start();
  for (std::uint64_t i = 0; i < 50; ++i) recorder->ProcessArea(data_area(i));
  const auto port = std::make_shared<synch::completion_port_t>();
  // The order matters: Flush waits for the batch and meets the failure first, the next two meet
  // the kept one, and Finalize comes last because it ends the FIB.
  const struct {
    const char* call;
    std::function<void()> run;
  } calls[] = {
      {"Flush", [&] { setup.handle->Flush(); }},
      {"ProcessArea", [&] { recorder->ProcessArea(data_area(50)); }},
      {"Write",
       [&] {
         io::area::area_t raw;
         raw.Reset(51, 51 * kB, kB);
         recorder->Write(raw);
       }},
      {"Finalize", [&] { recorder->Finalize(port); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    // Starts at 0 for each call, so one that throws nothing fails the comparison with 112.
    std::int32_t error = 0;
    try {
      c.run();
    } catch (const exc::win_sys_exc_t& e) {
      error = e.get_code();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a system exception: " << e.what();
    }
    EXPECT_EQ(error, kDiskFull);
  }
  EXPECT_TRUE(port->is_failed());
}

// When finalizing a failed FIB fails as well, the caller still learns the first failure.
TEST(MtaFibRecorderProxy, FinalizeOfAFailedFibThrowsTheFirstFailureNotTheFinishOne) {
  fib_setup_t setup;
  setup.onArea = refuse_area(2);
  const auto recorder = setup.Start();
  // Can be set after Start, unlike onArea, because it goes straight to the fake recorder that
  // Start has created.
  setup.fib->onFinalize = [] { throw exc::runtime_exc_t("finish refused"); };
  // Stops at exactly 50 areas: the last one sends the batch and no later ProcessArea can meet the
  // failure, so Finalize is the first to report it.
  for (std::uint64_t i = 0; i < 50; ++i) recorder->ProcessArea(data_area(i));
  const auto port = std::make_shared<synch::completion_port_t>();
  log_capture_t log;
  // If Finalize threw nothing, this value would stay and the check for the finalize message would
  // fail.
  std::string what = testsupport::kNoException;
  try {
    recorder->Finalize(port);
  } catch (const exc::runtime_exc_t& e) {
    what = e.what();
    EXPECT_EQ(e.get_lines().front().text, "area 2 refused");
  }
  EXPECT_THAT(what, Not(HasSubstr("finish refused")));
  EXPECT_THAT(what, HasSubstr("Failed to finalize backup storage update using MTA invoker,FIB recorder '"));
  EXPECT_THAT(log.text(), HasSubstr("finish refused")) << "the finish command's own failure is logged";
  EXPECT_THAT(setup.calls->Names(), testing::Contains("Finalize failed"));
  EXPECT_TRUE(port->is_failed());
}

// Finalize of a failed FIB behind a slow batch warns and marks the apartment busy as any other
// wait past the time-out does.
TEST(MtaFibRecorderProxy, FinalizeAfterAFailureBehindASlowBatchMarksTheProducerBusy) {
  slow_fib_setup_t setup;
  const auto recorder = setup.Start();
  // 50 areas go out with the batch whose first area sleeps; the other ten stay queued and are
  // dropped, as the offsets below show.
  for (std::uint64_t i = 0; i < 60; ++i) recorder->ProcessArea(data_area(i));
  ASSERT_TRUE(recorder->HasPendingCommit());
  const auto port = std::make_shared<synch::completion_port_t>();
  port->set_failed(exc::runtime_exc_t("source lost"));
  log_capture_t log;
  EXPECT_TRUE(busy_while(*setup.busy, [&] { recorder->Finalize(port); }));
  EXPECT_FALSE(setup.busy->IsBusy());
  EXPECT_THAT(log.text(), HasSubstr("FIB update has been going on more than '5' minutes, recorder '"));
  EXPECT_THAT(log.text(), HasSubstr("FIB update is completed with delays, FIB 'disk.img'."));
  EXPECT_EQ(setup.fib->Offsets(), offsets_of(0, 50));
  EXPECT_THAT(setup.calls->Names(), testing::Contains("Finalize failed"));
}

// A raw area follows the queued ones, and is refused once the FIB has failed.
TEST(MtaFibRecorderProxy, RawAreaWaitsForTheQueueAndIsRefusedAfterAFailure) {
  const struct {
    const char* what;
    bool failSecond;
  } cases[] = {
      {"queued areas are written first", false},
      {"a kept failure refuses it", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fib_setup_t setup;
    if (c.failSecond) {
      setup.onArea = refuse_area(1);
    }
    const auto recorder = setup.Start();
    // Ten areas are below the sending limit, so they are still queued when the raw area arrives
    // and Write has to send them and wait for them itself.
    for (std::uint64_t i = 0; i < 10; ++i) recorder->ProcessArea(data_area(i));
    ASSERT_FALSE(recorder->HasPendingCommit());
    io::area::area_t raw;
    raw.Reset(10, 10 * kB, kB);
    const std::string failure = c.failSecond ? "area 1 refused" : testsupport::kNoException;
    EXPECT_EQ(testsupport::first_msg_of([&] { recorder->Write(raw); }), failure);
    if (c.failSecond) {
      EXPECT_EQ(testsupport::first_msg_of([&] { recorder->Write(raw); }), failure) << "the failure sticks";
      EXPECT_THAT(setup.calls->Names(), Not(testing::Contains(testing::StartsWith("Write"))));
    } else {
      // The recorded name carries the number of areas written before it: all ten went ahead of the
      // raw one.
      EXPECT_EQ(setup.calls->Names().back(), "Write after 10");
    }
    // Finalize reports the same kept failure as Write did, or nothing in the case without one.
    EXPECT_EQ(testsupport::first_msg_of([&] { recorder->Finalize(std::make_shared<synch::completion_port_t>()); }),
              failure);
  }
}

TEST(MtaFibCommands, NamesCarryTheRecorderAddress) {
  auto lock = std::make_shared<synch::CMtaLock>();
  auto fib = std::make_shared<fake_fib_recorder_t>(nullptr, lock, true);
  auto recorder = std::make_shared<mtatest::fake_trad_recorder_t>(std::make_shared<calls_t>(), nullptr);
  const std::string hex = util::to_hex_str(static_cast<const void*>(fib.get()));
  EXPECT_EQ(CFibWriteCmd(fib, {}).GetName(), "FibWrite(" + hex + ")");
  EXPECT_EQ(CFibFinishCmd(fib, nullptr).GetName(), "FibFinish(" + hex + ")");
  // The start command prints the recorder's address in decimal, whereas the write and finish
  // commands print theirs in hexadecimal.
  EXPECT_EQ(CStartFibRecordingCmd(lock, nullptr, recorder, SFibRecordingItem(), false, nullptr).GetName(),
            "StartFibRecordingCmd(" +
                std::to_string(reinterpret_cast<std::uintptr_t>(static_cast<const void*>(recorder.get()))) + ")");
}

// A command that has run, kept for reuse, holds neither the FIB recorder nor its areas, whether
// the batch went through or failed; its name stays.
TEST(MtaFibCommands, CommandsLetGoOfWhatTheyHoldWhenTheyHaveRun) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed batch" : "batch written");
    auto fib = std::make_shared<fake_fib_recorder_t>(std::make_shared<calls_t>(), nullptr, true);
    if (fail) fib->onArea = refuse_area(1);
    const auto area = data_area(0);
    // Taken while the recorder is certainly alive; the names are compared with it after the
    // commands have let go of the pointer.
    const std::string hex = util::to_hex_str(static_cast<const void*>(fib.get()));
    CFibWriteCmd write(fib, {area, data_area(1), data_area(2)});
    CFibFinishCmd finish(fib, std::make_shared<synch::completion_port_t>());
    // One reference each for the test, the write command and the finish command, the baseline for
    // the count of 1 at the end.
    EXPECT_EQ(fib.use_count(), 3);
    EXPECT_EQ(testsupport::first_msg_of([&] { write.Execute(); }), fail ? "area 1 refused" : testsupport::kNoException);
    // Just the test's own reference is left, in the failed case too, where the batch broke off
    // after this area.
    EXPECT_EQ(area.use_count(), 1) << "the batch kept its areas";
    finish.Execute();
    EXPECT_EQ(fib.use_count(), 1) << "a command kept the recorder";
    EXPECT_EQ(write.GetName(), "FibWrite(" + hex + ")");
    EXPECT_EQ(finish.GetName(), "FibFinish(" + hex + ")");
    // A second run is refused with an error and does not pass quietly as an empty batch.
    EXPECT_THAT(testsupport::first_msg_of([&] { write.Execute(); }), HasSubstr("has already run."));
  }
}

}  // namespace
}  // namespace backup::mta_fib_recorder_proxy_test
