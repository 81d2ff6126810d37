// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/io/filetime.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/vim/text_lines.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace {

using kolvavi::IViConnection;
using kolvavi::vi_connection_spec_t;
using kolvavi::vi_connections_pool_t;
using testsupport::contains;
using testsupport::ends_with_line;

// A connect that opens nothing and counts its calls, and a clock the test sets.
struct pool_seams_t {
  // Both are atomic because the stress test's callers and the pool's cleanup thread use them at
  // the same time. The clock starts well above zero, so a case can set it back without going below
  // zero.
  std::atomic<int> connects{0};
  std::atomic<std::uint64_t> nowMs{1000000};

  // The returned call holds a pointer to this object, as does the one from clock(), so the seams
  // must be declared before the pool and outlive it.
  vi_connections_pool_t::connect_call_t connect() {
    return [this](const vi_connection_spec_t&) {
      ++connects;
      return boost::shared_ptr<IViConnection>(new IViConnection(nullptr));
    };
  }
  // nowMs is read afresh on each call, so a test moves the pool's time by changing the value and
  // need not sleep.
  vi_connections_pool_t::clock_call_t clock() {
    return [this] {
      FILETIME t = util::filetime_from_value(0);
      util::filetime_add_ms(t, nowMs.load());
      return t;
    };
  }
};

std::shared_ptr<vi_connection_spec_t> spec(const std::string& id, const std::string& host = "h") {
  return std::make_shared<vi_connection_spec_t>(id, host, 443, "login", "password", "thumb");
}

// In milliseconds this is 21 days, so the cleanup thread starts no timed cycle during a test, and
// cycles run only where RunCleanupCycle is called.
constexpr std::int32_t kNoCycles = 1814400000;

// The lookups treat an unknown ID differently: GetConnection and GetConnectionSpec throw, while
// FindConnectionSpec returns null. None of them opens a connection.
TEST(ViConnectionsPool, UnknownIdFailsWithTheCallersLine) {
  pool_seams_t seams;
  vi_connections_pool_t pool(seams.connect(), seams.clock(), kNoCycles);
  const std::string error = testsupport::what_of([&] { pool.GetConnection("vc1"); });
  EXPECT_EQ(error.rfind("Connection object is not initialized.", 0), 0u) << error;
  EXPECT_TRUE(ends_with_line(error, "SOAP connection is not available. Connection ID: [vc1].")) << error;
  EXPECT_EQ(pool.FindConnectionSpec("vc1"), nullptr);
  const std::string specError = testsupport::what_of([&] { pool.GetConnectionSpec("vc1"); });
  EXPECT_EQ(specError, "There is no specification for the specified VI connection. Connection name: [vc1].");
  EXPECT_EQ(seams.connects, 0);
}

struct idle_case_t {
  const char* name;
  std::int64_t sinceLastUseMs;  // cycle time minus last use; negative: the clock went back
  bool released;
};

// The limit is 420000 ms and inclusive: 419999 keeps the connection, 420000 releases it. A last
// use that lies in the future also counts as idle.
TEST(ViConnectionsPool, CycleReleasesOnlyConnectionsIdleForTheLimit) {
  const std::vector<idle_case_t> cases = {
      {"used just now", 0, false},
      {"one millisecond short of the limit", 419999, false},
      {"idle exactly the limit", 420000, true},
      {"idle longer", 500000, true},
      {"clock set back", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool_seams_t seams;
    vi_connections_pool_t pool(seams.connect(), seams.clock(), kNoCycles);
    pool.AllocateConnection(spec("vc1"));
    const auto first = pool.GetConnection("vc1");
    // nowMs is unsigned, but adding -1 wraps round to a plain decrement: 1000000 becomes 999999,
    // one millisecond before the recorded last use.
    seams.nowMs += c.sinceLastUseMs;
    pool.RunCleanupCycle();
    // The spec lookups neither touch the last use nor open a connection.
    EXPECT_EQ(pool.GetConnectionSpec("vc1")->GetHost(), "h");
    const auto second = pool.GetConnection("vc1");
    // Comparing pointers is reliable because `first` is still held, so a new connection cannot
    // reuse its address.
    EXPECT_EQ(second == first, !c.released);
    EXPECT_EQ(seams.connects, c.released ? 2 : 1);
  }
}

TEST(ViConnectionsPool, ReallocationOpensWithTheNewSpecWhileOldHoldersKeepTheirs) {
  pool_seams_t seams;
  std::vector<std::string> hosts;
  vi_connections_pool_t pool(
      [&](const vi_connection_spec_t& s) {
        // Recording the host shows which specification each connect was given, which the pointers
        // alone could not tell.
        hosts.push_back(s.GetHost());
        return boost::shared_ptr<IViConnection>(new IViConnection(nullptr));
      },
      seams.clock(), kNoCycles);
  pool.AllocateConnection(spec("vc1", "old"));
  const auto old = pool.GetConnection("vc1");
  pool.AllocateConnection(spec("vc1", "new"));
  const auto fresh = pool.GetConnection("vc1");
  EXPECT_NE(old, fresh);
  EXPECT_EQ(hosts, (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(pool.GetConnectionSpec("vc1")->GetHost(), "new");
}

TEST(ViConnectionsPool, FailedConnectLeavesNoConnectionAndTheNextCallTriesAgain) {
  pool_seams_t seams;
  int calls = 0;
  vi_connections_pool_t pool(
      [&](const vi_connection_spec_t&) {
        // Only the first connect throws. The specification stays in the pool, so the second
        // GetConnection succeeds without another AllocateConnection.
        if (++calls == 1) throw exc::runtime_exc_t("login refused");
        return boost::shared_ptr<IViConnection>(new IViConnection(nullptr));
      },
      seams.clock(), kNoCycles);
  pool.AllocateConnection(spec("vc1"));
  const std::string error = testsupport::what_of([&] { pool.GetConnection("vc1"); });
  EXPECT_EQ(error.rfind("login refused", 0), 0u) << error;
  EXPECT_TRUE(ends_with_line(error, "SOAP connection is not available. Connection ID: [vc1].")) << error;
  EXPECT_NE(pool.GetConnection("vc1"), nullptr);
  EXPECT_EQ(calls, 2);
}

TEST(ViConnectionsPool, DestructionEndsAWaitingCleanupThreadAtOnce) {
  pool_seams_t seams;
  const auto start = std::chrono::steady_clock::now();
  {
    vi_connections_pool_t pool(seams.connect(), seams.clock(), kNoCycles);
    EXPECT_TRUE(pool.IsCleanupRunning());
  }
  // The cycle is 21 days long, so a destructor that waited for it to pass instead of waking the
  // thread would miss this bound by far.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Callers on several threads take connections while cycles run every
// millisecond with the clock moving past the idle limit.
TEST(ViConnectionsPool, StressTakesConnectionsWhileCyclesRun) {
  pool_seams_t seams;
  vi_connections_pool_t pool(seams.connect(), seams.clock(), 1);
  for (const char* id : {"a", "b", "c"}) pool.AllocateConnection(spec(id));
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Each caller starts at a different offset and walks through the IDs: caller 0 takes a, b,
        // c and caller 1 takes b, c, a, so they meet on the same entries.
        const std::string id(1, static_cast<char>('a' + (i + t) % 3));
        // Counted instead of asserted inside the threads; the total is checked once they have
        // joined.
        if (!pool.GetConnection(id) || pool.FindConnectionSpec(id)->GetConnectionId() != id) ++failures;
        // The 4 callers make 300 steps each, moving the clock 1200000 ms in all, while 420 steps
        // are enough to pass the idle limit.
        seams.nowMs += 1000;
        if (i % 50 == 0) pool.AllocateConnection(spec(id));
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
  // Each of the three IDs needs at least one connect. How many more follow depends on how cycles
  // and reallocations interleave, so no exact count is expected.
  EXPECT_GE(seams.connects, 3);
}

}  // namespace
