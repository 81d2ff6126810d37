// SPDX-License-Identifier: GPL-3.0-or-later
// The subscription installs the process's real redirection: what this
// program writes to standard output reaches the log only while it is in.
#include "core/win/windows_api.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/logging/log_capture.h"
#include "vddk/hooks/process_services.h"

namespace disklib::hook {
namespace {

// True when the line written to standard output came back in the log.
bool StandardOutputIsRedirected(const std::string& line) {
  log_capture_t capture;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return capture.text().find("dsk|     " + line) != std::string::npos;
}

TEST(AdapterSubscriptionWin, TwoSubscriptionsAndOneReleaseKeepTheRedirectionTheSecondReleaseRemovesIt) {
  ASSERT_FALSE(StandardOutputIsRedirected("probe before"));
  std::shared_ptr<CHookCookie> first = SubscribeForAdapters();
  std::shared_ptr<CHookCookie> second = SubscribeForAdapters();
  EXPECT_TRUE(StandardOutputIsRedirected("probe with two"));
  first.reset();
  EXPECT_TRUE(StandardOutputIsRedirected("probe with one"));
  second.reset();
  EXPECT_FALSE(AreAdaptersInstalled());
  EXPECT_FALSE(StandardOutputIsRedirected("probe after"));
  // Installed again by the next subscriber.
  std::shared_ptr<CHookCookie> third = SubscribeForAdapters();
  EXPECT_TRUE(StandardOutputIsRedirected("probe again"));
}

}  // namespace
}  // namespace disklib::hook
