// SPDX-License-Identifier: GPL-3.0-or-later
// The machine-wide mutex of the advanced transports, between this test and
// a second process of its own.
#include "core/win/windows_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "logging/options/options.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"
#include "tests/support/peer_process.h"
#include "tests/support/time_bounds.h"
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/process_services_win.h"

namespace disklib::hook {
namespace {

using testing::HasSubstr;

// The wait for the mutex is bounded by the option, never the default half hour.
class sync_timeout_scope_t : public testsupport::options_scope_t {
 public:
  explicit sync_timeout_scope_t(std::uint32_t ms)
      : options_scope_t({{"VddkHotaddSyncTimeoutMs", ms}}, {{"VddkHotaddSyncTimeoutMs", 1800000}}) {}
};

constexpr char kHolding[] = "holding the advanced transport mutex";
constexpr wchar_t kHolderVariable[] = L"EXTRACT_TRANSPORT_MUTEX_HOLDER";

// The second process: this test program started with the variable set. It
// takes the machine-wide mutex by its name before any test runs and keeps
// it until it is stopped.
const bool g_isHolder = [] {
  if (GetEnvironmentVariableW(kHolderVariable, nullptr, 0) == 0) return false;
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\{EC0DC58F-42EF-4961-B737-746BEF815399}");
  if (mutex == nullptr || WaitForSingleObject(mutex, 30000) != WAIT_OBJECT_0) ExitProcess(2);
  std::printf("%s\n", kHolding);
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(testsupport::seconds_bound(60).count()));
  ExitProcess(0);
}();

testsupport::peer_process_t StartHolder() {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  SetEnvironmentVariableW(kHolderVariable, L"1");
  struct unset_t {
    ~unset_t() { SetEnvironmentVariableW(kHolderVariable, nullptr); }
  } unset;
  return testsupport::peer_process_t({self}, testsupport::until_output_t{kHolding, 30});
}

TEST(AdvancedTransport, AWaiterProceedsWhenTheHolderProcessEndsWithoutReleasing) {
  sync_timeout_scope_t timeout(static_cast<std::uint32_t>(testsupport::seconds_bound(60).count()));
  log_capture_t capture;
  std::unique_ptr<CAdvancedTransportLock> lock;
  std::atomic<bool> locked{false};
  {
    testsupport::peer_process_t holder = StartHolder();
    std::thread waiter([&] {
      lock = LockAdvancedTransport();
      locked = true;
    });
    Sleep(500);
    EXPECT_FALSE(locked) << "taken while the other process holds it";
    // Terminated: the holder never releases.
    holder.stop();
    waiter.join();
  }
  ASSERT_TRUE(locked);
  EXPECT_THAT(capture.text(), HasSubstr("Advanced transport was abandoned by previous holder"));
  lock.reset();
  EXPECT_THAT(capture.text(), HasSubstr("Hot-Add mutex was released."));
  // Released properly, the next holder takes it plainly.
  lock = LockAdvancedTransport();
  EXPECT_THAT(capture.text(), HasSubstr("Advanced transport mutex was locked"));
}

TEST(AdvancedTransport, AWaitBeyondTheSyncTimeoutFails) {
  sync_timeout_scope_t timeout(200);
  testsupport::peer_process_t holder = StartHolder();
  log_capture_t capture;
  EXPECT_EQ(testsupport::first_msg_of([] { LockAdvancedTransport(); }), "Timed out to lock advanced transport mutex");
  EXPECT_THAT(capture.text(), HasSubstr("Creating global VDDK advanced transport mutex Failed."));
}

}  // namespace
}  // namespace disklib::hook
