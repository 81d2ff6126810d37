// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/exc_accum.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace {

TEST(ExceptionCollector, RaiseAllWrapsEachEntryInBracesBetweenTraceMarks) {
  exc::exc_accum_t accum;
  EXPECT_FALSE(accum.HasErrors());
  accum.Add(std::runtime_error("A"));
  EXPECT_TRUE(accum.HasErrors());
  EXPECT_EQ(testsupport::what_of([&] { accum.RaiseAll(); }), "{\n--tr:A\n--tr:}");

  accum.Add(std::runtime_error("B"));
  EXPECT_EQ(testsupport::what_of([&] { accum.RaiseAll("P"); }), "P\n--tr:{\n--tr:A\n--tr:}\n--tr:{\n--tr:B\n--tr:}");
  // Raising leaves the collector as it was.
  EXPECT_TRUE(accum.HasErrors());
  EXPECT_THROW(accum.RaiseAll(), exc::runtime_exc_t);
}

TEST(ExceptionCollector, EmptyCollectorStillThrows) {
  exc::exc_accum_t accum;
  EXPECT_EQ(testsupport::what_of([&] { accum.RaiseAll(); }), "");
  EXPECT_EQ(testsupport::what_of([&] { accum.RaiseAll("Nothing worked"); }), "Nothing worked\n--tr:");
}

TEST(ExceptionCollector, EntriesKeepTraceLinesAndTheAddedMessage) {
  exc::runtime_exc_t inner("Write failed.");
  inner.add_trace_msg("Attempt 1.");
  exc::exc_accum_t accum;
  accum.Add("Host [%1] refused.", "h1", inner);
  accum.Add("Plain message.", std::runtime_error("E"));
  EXPECT_EQ(testsupport::what_of([&] { accum.RaiseAll(); }),
            "{\n--tr:Write failed.\n--tr:Attempt 1.\nHost [h1] refused.\n--tr:}\n--tr:"
            "{\n--tr:E\nPlain message.\n--tr:}");

  const exc::exc_accum_t::exc_entry_t entry("Extra.", std::runtime_error("Base"));
  EXPECT_EQ(entry.GetText(), "Base\nExtra.");
}

TEST(ExceptionCollector, CollectorStressManyThreadsAddWhileOneAsks) {
  exc::exc_accum_t accum;
  constexpr int kThreads = 6;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&accum, t] {
      for (int i = 0; i < kEach; ++i) accum.Add(std::runtime_error(std::string(1, static_cast<char>('a' + t))));
    });
  }
  std::thread asker([&] {
    for (int i = 0; i < 200; ++i) {
      try {
        accum.RaiseAll();
      } catch (const exc::runtime_exc_t&) {
      }
    }
  });
  for (auto& t : threads) t.join();
  asker.join();
  const std::string text = testsupport::what_of([&] { accum.RaiseAll(); });
  std::size_t entries = 0;
  for (std::size_t at = text.find("{\n--tr:"); at != std::string::npos; at = text.find("{\n--tr:", at + 1)) ++entries;
  EXPECT_EQ(entries, static_cast<std::size_t>(kThreads * kEach));
}

TEST(ConfirmationError, ClonesAsItselfButRethrowsAsItsBase) {
  const exc::CConfirmationError error;
  EXPECT_STREQ(error.what(), "Block confirmation failed");
  const auto copy = error.clone();
  EXPECT_NE(dynamic_cast<exc::CConfirmationError*>(copy.get()), nullptr);
  try {
    error.rethrow();
  } catch (const exc::CConfirmationError&) {
    ADD_FAILURE() << "rethrown as its own class";
  } catch (const exc::exc_base_t& e) {
    EXPECT_STREQ(e.what(), "Block confirmation failed");
  }
}

}  // namespace
