// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/progress.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "logging/log.h"
#include "logging/memory_log_file.h"
#include "tests/support/terminal.h"

namespace {

// Runs the progress indicators against string streams and compares the exact characters they
// print. Console bundles the streams with the io object that the indicators write to. The
// ProgressLog fixture also redirects the process log into memory, because a progress reports its
// percentages there as well as on the console. The last tests repeat two indicators in a child
// process attached to a terminal, where line ends arrive as "\r\n".
struct Console {
  std::istringstream in;
  std::ostringstream out;
  // Holds the addresses of the two streams, so it has to stay declared after them, and a Console
  // must not be copied or moved.
  io::CStdInOut io{&in, &out};
};

TEST(LinearIndicator, DrawsScaleAndStars) {
  Console c;
  progress::CLinearProgressIndicator bar(&c.io);
  bar.Update(1);
  // The first update draws the scale. 1% of 53 stars is less than one star, so none follows yet.
  EXPECT_EQ(c.out.str(), "\n        0%======================50%======================100%\n        ");
  bar.Update(50);
  bar.Update(30);
  bar.Update(-5);
  // 53 stars make up 100%, so 50% gives 26.5, cut to 26. The lower value 30 and the negative one
  // neither add nor remove stars. The last space printed is the one just before the stars.
  EXPECT_EQ(c.out.str().substr(c.out.str().rfind(' ') + 1), std::string(26, '*'));
  bar.Update(100);
  bar.Update(100);
  // Once 100% has ended the line, further updates and even a new start print nothing.
  bar.Start(5);
  EXPECT_EQ(c.out.str(),
            "\n        0%======================50%======================100%\n        " + std::string(53, '*') + "\n");
}

TEST(PercentPerLineIndicator, PrintsEveryCall) {
  Console c;
  progress::CPercentPerLineIndicator lines(&c.io);
  lines.Start(0);
  // This indicator neither limits the value to 100 nor drops repeats.
  lines.Update(150);
  lines.Update(150);
  EXPECT_EQ(c.out.str(), "--size: 0\n150\n150\n");
}

class ProgressLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process log is shared by all tests in the program, so its receiver is kept here and put
    // back in TearDown.
    previous_ = logging::get_process_log()->get_receiver();
    logging::get_process_log()->set_receiver(memory_);
  }
  void TearDown() override { logging::get_process_log()->set_receiver(previous_); }

  // The percent values of the "  - N%" lines, in order.
  std::string PercentLines() const {
    std::istringstream text(memory_->get_text());
    std::string line, result;
    while (std::getline(text, line)) {
      const auto at = line.find("  - ");
      // Skips the four characters of the marker. Lines without it are ignored.
      if (at != std::string::npos) result += line.substr(at + 4) + " ";
    }
    return result;
  }

  std::shared_ptr<logging::receiver::memory_log_file_t> memory_ =
      std::make_shared<logging::receiver::memory_log_file_t>();
  std::shared_ptr<logging::receiver::log_file_t> previous_;
};

TEST_F(ProgressLog, PercentsComeFromTheCountBeforeEachCall) {
  Console c;
  auto p = progress::create_progress(10, 1, true, &c.io);
  // Each call reports the share reached before its own amount is added: the first shows 0, the
  // tenth 90.
  for (int i = 0; i < 10; ++i) p->Advance(1);
  EXPECT_EQ(c.out.str(), "--size: 10\n0\n10\n20\n30\n40\n50\n60\n70\n80\n90\n");
  // The log runs one value behind the console: 90 is current but has not been logged yet.
  EXPECT_EQ(PercentLines(), "0% 10% 20% 30% 40% 50% 60% 70% 80% ");
  p->Finish();
  p->Finish();
  // These eight characters would differ if the second Finish printed 100 again.
  EXPECT_EQ(c.out.str().substr(c.out.str().size() - 8), "\n90\n100\n");
  // Finish logs the pending 90, while the closing 100 goes to the console alone.
  EXPECT_EQ(PercentLines(), "0% 10% 20% 30% 40% 50% 60% 70% 80% 90% ");
}

TEST_F(ProgressLog, OvershootIsLoggedButNotDrawn) {
  Console c;
  progress::cout_progress_t p(4, true, &c.io);
  p.Advance(8);  // percent 0
  p.Advance(1);  // percent 200: not drawn, still logged and current
  p.Advance(1);  // percent 225
  EXPECT_EQ(c.out.str(), "--size: 4\n0\n");
  // 8 of 4 is 200% and 9 of 4 is 225%. The 225 is still waiting as the current value, so it is not
  // in the log.
  EXPECT_EQ(PercentLines(), "0% 200% ");
}

TEST(Progress, NullKindAndSharedHolder) {
  Console c;
  auto none = progress::create_progress(10, 0, false, &c.io);
  EXPECT_NE(dynamic_cast<progress::null_progress_t*>(none.get()), nullptr);
  none->Advance(5);
  none->Finish();
  EXPECT_EQ(c.out.str(), "");

  auto holder = std::make_shared<progress::CDefaultCoutProgressHolder>();
  // Both add to one count, but each divides by its own size: a shows 0, then b shows 50/200 = 25
  // and finally 100/200 = 50.
  progress::cout_progress_t a(100, false, &c.io, holder), b(200, false, &c.io, holder);
  a.Advance(50);
  b.Advance(50);
  EXPECT_EQ(holder->GetValue(), 100u);
  b.Advance(0);
  EXPECT_EQ(c.out.str(), "--size: 100\n--size: 200\n0\n25\n50\n");
}

// A caller without a console (a restore into memory) still gets a working progress.
TEST(Progress, DrawingKindsWithoutAConsoleDrawNothing) {
  for (const std::int32_t kind : {1, 2}) {
    auto p = progress::create_progress(10, kind, false, nullptr);
    p->Advance(5);
    p->Advance(5);
    p->Finish();
  }
}

TEST(QuotaProgress, RequestsGrowByDoublingUpToTheLimit) {
  constexpr std::uint64_t MiB = 1 << 20;
  Console c;
  progress::CQuotaUsageProgress quota(&c.io, false);
  quota.Consume(40 * MiB);  // 32 MiB is too small; 64 MiB fits
  // The pending amount is the real shortfall of 40 MiB, not the 64 MiB printed in the request.
  EXPECT_EQ(quota.GetRequested(), 40 * MiB);
  quota.Consume(1);  // pending: nothing new
  quota.SetQuota(64 * MiB);
  EXPECT_EQ(quota.GetRequested(), 0u);
  // Consume takes the total needed, not an increment: 64 MiB + 1 against a quota of 64 MiB lacks
  // one byte.
  quota.Consume(64 * MiB + 1);  // shortfall of 1 asks for twice the last request
  quota.SetQuota(128 * MiB);
  // The shortfall is 3000-128 = 2872 MiB, more than doubling may reach, so it is requested
  // unrounded.
  quota.Consume(3000 * MiB);  // above the 2 GiB default limit: the amount itself
  EXPECT_EQ(c.out.str(), "--quota_request:67108864\n--quota_request:134217728\n--quota_request:" +
                             std::to_string(3000 * MiB - 128 * MiB) + "\n");
}

// Runs a progress in a child whose standard output is a terminal and
// returns what the terminal received.
std::string RunOnTerminal(std::int32_t kind) {
  return testsupport::run_on_terminal([kind] {
    std::istringstream in;
    io::CStdInOut console(&in, &std::cout);
    auto p = progress::create_progress(1000, kind, false, &console);
    for (int i = 0; i < 10; ++i) p->Advance(100);
    p->Finish();
  });
}

TEST(ConsoleProgressOnTerminal, LinearBarAndLinePerPercent) {
  // The ten calls get as far as 90%, and Finish fills the bar up to 53 stars.
  EXPECT_EQ(RunOnTerminal(2), "\r\n        0%======================50%======================100%\r\n        " +
                                  std::string(53, '*') + "\r\n");
  EXPECT_EQ(RunOnTerminal(1), "--size: 1000\r\n0\r\n10\r\n20\r\n30\r\n40\r\n50\r\n60\r\n70\r\n80\r\n90\r\n100\r\n");
}

}  // namespace
