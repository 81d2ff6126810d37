// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/thread_states.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "log_test_support.h"
#include "tests/support/start_latch.h"
#include "logging/thread_registration.h"

namespace {

using monitoring::CThreadState;
using monitoring::CThreadStatesCollection;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;

// Pins the millisecond tick clock for its lifetime.
class pinned_ticks_t {
 public:
  // The value is set before the source is installed, so a reader cannot get the tick of an earlier
  // pin. The previous source is kept for the destructor.
  explicit pinned_ticks_t(std::uint32_t now) {
    s_now = now;
    m_previous = monitoring::SetTickSource(&read);
  }
  ~pinned_ticks_t() { monitoring::SetTickSource(m_previous); }
  static void set(std::uint32_t now) { s_now = now; }

 private:
  // The tick source is a plain function without an object, so the current value has to be static.
  // Two pins alive at once would therefore share one clock.
  static std::uint32_t read() { return s_now; }
  static inline std::uint32_t s_now = 0;
  monitoring::tick_source_t m_previous;
};

// The general channel writes to the process log: capture it in the level-column layout.
class ThreadStates : public testing::Test {
 protected:
  // The layout is a setting of the shared process log, so the destructor has to set it back to
  // standard for the tests that follow.
  ThreadStates() { logging::get_process_log()->set_mode(logging::kModeLevelColumn); }
  ~ThreadStates() override { logging::get_process_log()->set_mode(logging::kModeStandard); }
  // As a member it is built before the constructor body and destroyed after the destructor body,
  // so capturing covers both changes of layout.
  logtest::process_log_capture_t m_log;
};

// Ages are whole seconds, rounded down: the first scope is 2500+999 = 3499 ms old and shows 3, the
// second 999 ms and shows 0. The scope text is printed as given, so its own full stop produces the
// double dot.
TEST_F(ThreadStates, LogStateWritesRoleAndScopeAges) {
  pinned_ticks_t ticks(100000);
  auto state = std::make_shared<CThreadState>("reader");
  state->PushFunction("Opening storage.");
  ticks.set(100000 + 2500);
  state->PushFunction("Reading bank.");
  ticks.set(100000 + 2500 + 999);
  state->LogState();
  const std::string id = std::to_string(exc::current_thread_id());
  EXPECT_THAT(m_log.lines(), ElementsAre("Info     Thread: " + id + ". Role: reader.",
                                         "Info         Function: Opening storage.. Time: 3 seconds ago.",
                                         "Info         Function: Reading bank.. Time: 0 seconds ago."));
}

TEST_F(ThreadStates, AgesStayRightAcrossTheClockWrap) {
  pinned_ticks_t ticks(0xFFFFFF00u);
  CThreadState state("wrap");
  state.PushFunction("step");
  // From 0xFFFFFF00 to the wrap are 0x100 ms, and 0x100 more follow it. With the 2000 this makes
  // 512+2000 = 2512 ms, which is more than 2 seconds but less than 3. Unsigned subtraction gives
  // this result even though the later tick is the smaller number.
  ticks.set(0x00000100u + 2000);  // 0x200 + 2000 ms later
  EXPECT_TRUE(state.HasOverdueFunction(2));
  EXPECT_FALSE(state.HasOverdueFunction(3));
  state.LogState();
  EXPECT_THAT(m_log.lines(), ElementsAre(testing::_, "Info         Function: step. Time: 2 seconds ago."));
}

TEST_F(ThreadStates, OverdueNeedsAScopeOlderThanTheLimit) {
  pinned_ticks_t ticks(5000);
  CThreadState state("x");
  // Without an open scope nothing can be overdue, whatever the limit.
  EXPECT_FALSE(state.HasOverdueFunction(0));
  state.PushFunction("now");
  // The scope is 0 ms old, and the age has to exceed the limit, not just equal it.
  EXPECT_FALSE(state.HasOverdueFunction(0));
  ticks.set(5001);
  // One millisecond is enough to exceed a limit of 0, so the comparison is made in milliseconds
  // and not in the rounded seconds that the log shows.
  EXPECT_TRUE(state.HasOverdueFunction(0));
  EXPECT_FALSE(state.HasOverdueFunction(1));
  state.PopFunction();
  EXPECT_FALSE(state.HasOverdueFunction(0));
}

TEST_F(ThreadStates, RegisterReplacesUnregisterRemovesOnce) {
  CThreadStatesCollection collection;
  auto first = std::make_shared<CThreadState>("first");
  auto second = std::make_shared<CThreadState>("second");
  EXPECT_EQ(collection.GetCurrentThreadRecord(), nullptr);
  collection.RegisterThread(first);
  // Same thread, so the second state takes the place of the first instead of being added beside
  // it.
  collection.RegisterThread(second);
  EXPECT_EQ(collection.GetCurrentThreadRecord(), second);
  collection.LogThreadStates();
  collection.UnregisterThread(first);  // same thread id: removes the entry
  EXPECT_EQ(collection.GetCurrentThreadRecord(), nullptr);
  // The entry is already gone. A second removal has to be accepted quietly.
  EXPECT_NO_THROW(collection.UnregisterThread(second));
  collection.LogThreadStates();
  // One line from two dumps: the first dump lists the replacing state, the second comes after the
  // removal and writes nothing.
  EXPECT_THAT(m_log.lines(), ElementsAre(EndsWith("Role: second.")));
}

TEST_F(ThreadStates, LogThreadStatesGoesInAscendingThreadIdOrder) {
  CThreadStatesCollection collection;
  // Live at the same time, so that no two threads share an id.
  testsupport::start_latch_t allRegistered(3);
  std::vector<std::thread> threads;
  for (const char* role : {"a", "b", "c"}) {
    threads.emplace_back([&collection, &allRegistered, role] {
      collection.RegisterThread(std::make_shared<CThreadState>(role));
      // Holds each thread until all three have registered. The system may reuse the id of a
      // finished thread, and then one entry would replace another.
      allRegistered.arrive_and_wait();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The threads have ended without unregistering, so their entries are still there to be listed.
  collection.LogThreadStates();
  std::vector<std::uint64_t> ids;
  // The 8 is the length of "Thread: ", and stoull stops at the dot after the number.
  for (const std::string& line : m_log.lines()) ids.push_back(std::stoull(line.substr(line.find("Thread: ") + 8)));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST_F(ThreadStates, DumpPathIsPrefixWithTraceOrEmpty) {
  CThreadStatesCollection collection;
  EXPECT_EQ(collection.GetDumpPath(), "");
  collection.SetDumpPath("/tmp/hang");
  EXPECT_EQ(collection.GetDumpPath(), "/tmp/hang.trace");
  // An empty prefix turns dumping off. It must not become a file named just ".trace".
  collection.SetDumpPath("");
  EXPECT_EQ(collection.GetDumpPath(), "");
}

// Read in binary mode so that the "\r\n" line ends of the dump are compared as they are. A file
// that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ThreadStates, DumpRewritesOnlyAnExistingFile) {
  pinned_ticks_t ticks(5000);
  // The process id keeps test programs that run at the same time from using the same file.
  const std::string prefix = testing::TempDir() + "thread_dump_" + std::to_string(getpid());
  const std::string path = prefix + ".trace";
  // Removes what an earlier run may have left, because the first check needs the file to be
  // absent.
  std::remove(path.c_str());
  CThreadStatesCollection collection;
  collection.DumpThreadStates();  // no path: nothing
  collection.SetDumpPath(prefix);
  collection.DumpThreadStates();  // the file does not exist: not created
  EXPECT_FALSE(std::ifstream(path).good());

  // The file now exists, which is what allows a dump to be written. Its longer content shows
  // whether the file is truncated first.
  std::ofstream(path) << "stale content that is longer than the dump";
  auto state = std::make_shared<CThreadState>("writer");
  state->PushFunction("Copying.");
  // 2500 ms, shown as 2 seconds in the dump.
  ticks.set(5000 + 2500);
  collection.RegisterThread(state);
  collection.DumpThreadStates();
  EXPECT_EQ(ReadFile(path), "Thread: " + std::to_string(exc::current_thread_id()) +
                                ". Role: writer\r\n    Function: Copying.. Time: 2 seconds ago.\r\n");
  collection.UnregisterThread(state);
  // With no thread registered the existing file is emptied, so the previous dump does not linger.
  collection.DumpThreadStates();
  EXPECT_EQ(ReadFile(path), "");
  std::remove(path.c_str());
}

TEST_F(ThreadStates, InstanceIsOneObjectAndMainThreadIsNotRegistered) {
  auto first = CThreadStatesCollection::Instance();
  std::shared_ptr<CThreadStatesCollection> other;
  // Asks for the instance from a second thread to show that it is one object for the process and
  // not one per thread.
  std::thread([&] { other = CThreadStatesCollection::Instance(); }).join();
  EXPECT_EQ(first, other);
  EXPECT_EQ(first->GetCurrentThreadRecord(), nullptr);
  EXPECT_TRUE(first->GetLogThreadEvents());
  EXPECT_FALSE(monitoring::IsRestoreMonitoringEnabled());
}

TEST_F(ThreadStates, ThreadRecordsAnnounceStartAndFinishAndRegisterMeanwhile) {
  std::uint64_t threadId = 0;
  std::shared_ptr<CThreadState> seen;
  std::thread([&] {
    // Writes the start line and registers the thread. Its destructor, at the end of the lambda,
    // writes the finish line and removes the entry.
    logging::thread_registration_t registration("reader", 17);
    threadId = exc::current_thread_id();
    // The shared pointer keeps the state alive after the thread has ended, so role and id can
    // still be checked below.
    seen = CThreadStatesCollection::Instance()->GetCurrentThreadRecord();
    EXPECT_EQ(seen, registration.GetState());
  }).join();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->GetRole(), "reader");
  EXPECT_EQ(seen->GetThreadId(), threadId);
  EXPECT_THAT(m_log.lines(), ElementsAre("Info     Thread started. Thread id: " + std::to_string(threadId) +
                                             ", parent id: 17, role: reader",
                                         "Info     Thread finished. Role: 'reader'."));
  // Gone from the registry: the next dump does not list it.
  m_log.clear();
  CThreadStatesCollection::Instance()->LogThreadStates();
  EXPECT_THAT(m_log.lines(), IsEmpty());
}

TEST_F(ThreadStates, ThreadWhoseBodyThrowsStillFinishesAndLeaves) {
  // The exception is caught inside the thread, since one that leaves a thread function ends the
  // program. Unwinding destroys the registration before the handler is entered, which writes the
  // finish line and removes the entry.
  std::thread([&] {
    try {
      monitoring::thread_state_scope_t registration("failing", 1);
      throw std::runtime_error("body failed");
    } catch (const std::exception&) {
    }
  }).join();
  EXPECT_THAT(m_log.lines(),
              ElementsAre(testing::HasSubstr("role: failing"), "Info     Thread finished. Role: 'failing'."));
  m_log.clear();
  CThreadStatesCollection::Instance()->LogThreadStates();
  EXPECT_THAT(m_log.lines(), IsEmpty());
}

TEST_F(ThreadStates, ThreadEventsFlagSilencesStartAndFinishLines) {
  auto collection = CThreadStatesCollection::Instance();
  // Set on the instance shared by the whole process, so it has to be switched on again below, or
  // later tests would miss their start and finish lines.
  collection->SetLogThreadEvents(false);
  bool registered = false;
  std::thread([&] {
    monitoring::thread_state_scope_t registration("quiet", 1);
    // The flag affects the log lines, not the registration itself.
    registered = collection->GetCurrentThreadRecord() != nullptr;
  }).join();
  collection->SetLogThreadEvents(true);
  EXPECT_TRUE(registered);
  EXPECT_THAT(m_log.lines(), IsEmpty());
}

}  // namespace
