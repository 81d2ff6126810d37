// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "log_test_support.h"
#include "logging/channel.h"
#include "logging/channels.h"
#include "logging/memory_log_file.h"
#include "logging/thread_registration.h"

namespace {

using logging::channel_t;
using logging::log_t;
using logging::trace_fail_t;
using logging::trace_t;
using testing::ElementsAre;

// Level-column layout so the records show only level and indentation.
class TraceScope : public testing::Test {
 protected:
  // The layout is set on this fixture's own log, so unlike the process log it needs no resetting.
  TraceScope() { m_log->set_mode(logging::kModeLevelColumn); }
  std::vector<std::string> lines() const { return logtest::split_lines(m_receiver->get_text()); }
  // The current depth for the calling thread. An open scope adds one, which shows as two spaces.
  std::int32_t depth() const { return m_channel.get_indent(); }

  // The order of these three members matters: the log is built from the receiver and the channel
  // from the log.
  std::shared_ptr<logging::receiver::memory_log_file_t> m_receiver =
      std::make_shared<logging::receiver::memory_log_file_t>();
  std::shared_ptr<log_t> m_log = std::make_shared<log_t>(m_receiver);
  channel_t m_channel{"tst", m_log};
};

TEST_F(TraceScope, NestedScopesIndentTheirLinesAndCloseOkOrFailed) {
  {
    trace_t outer(m_channel, "Opening storage.");
    m_channel.info("header read");
    try {
      trace_t inner(m_channel, "Reading bank.");
      m_channel.trace("page 1");
      // Warnings are written without indentation, although two scopes are open at this point.
      m_channel.warning("bad page");
      // Leaves the inner scope without a finish call, so its destructor writes "Failed." during
      // unwinding.
      throw std::runtime_error("checksum");
    } catch (const std::exception&) {
    }
    {
      trace_t inner(m_channel, "Reading bank again.");
      inner.finish_ok();
      // finish_ok has already given back the inner depth, so this line stands at the level of the
      // outer scope although inner still exists.
      m_channel.info("after finish");
    }
    outer.finish_ok();
  }
  EXPECT_THAT(lines(), ElementsAre("Info     Opening storage.",           //
                                   "Info       header read",              //
                                   "Info       Reading bank.",            //
                                   "Info         page 1",                 //
                                   "Warning  bad page",                   //
                                   "Info       Reading bank. Failed.",    //
                                   "Info       Reading bank again.",      //
                                   "Info       Reading bank again. ok.",  //
                                   "Info       after finish",             //
                                   "Info     Opening storage. ok."));
  EXPECT_EQ(depth(), 0);
}

TEST_F(TraceScope, NestedScopesInStandardLayout) {
  // With the clock fixed, one prefix fits all four lines.
  logtest::pinned_clock_t clock(2024, 3, 5, 14, 7, 9, 42);
  m_log->set_mode(logging::kModeStandard);
  {
    // The outer scope is left unfinished on purpose. It is destroyed after inner, so its "Failed."
    // line comes last and without indentation.
    trace_t outer(m_channel, "outer");
    trace_t inner(m_channel, "inner");
    inner.finish_ok();
  }
  const std::string prefix = "[05.03.2024 14:07:09.042] " + logtest::tid_field() + "tst| ";
  EXPECT_THAT(lines(),
              ElementsAre(prefix + "outer", prefix + "  inner", prefix + "  inner ok.", prefix + "outer Failed."));
}

TEST_F(TraceScope, FinishingTwiceWritesOneClosingLine) {
  {
    trace_t scope(m_channel, "step");
    // The first finish decides the result. The two calls after it, and the destructor, write
    // nothing.
    scope.finish_ok();
    scope.finish_failed();
    scope.finish_with_message("late");
  }
  EXPECT_THAT(lines(), ElementsAre("Info     step", "Info     step ok."));
}

TEST_F(TraceScope, FinishQuietlyRestoresDepthAndWritesNothing) {
  {
    trace_t scope(m_channel, "step");
    EXPECT_EQ(depth(), 1);
    scope.finish_quietly();
    // The depth is given back by the finish call itself, not at the end of the block.
    EXPECT_EQ(depth(), 0);
    scope.finish_failed();
  }
  EXPECT_THAT(lines(), ElementsAre("Info     step"));
}

TEST_F(TraceScope, FinishWithMessageWritesOnlyTheMessage) {
  {
    trace_t scope(m_channel, "Opening patch.");
    // The message replaces the usual closing line, so neither "ok." nor "Failed." is added to the
    // scope's text.
    scope.finish_with_message("Patch [3] opened.");
  }
  EXPECT_THAT(lines(), ElementsAre("Info     Opening patch.", "Info     Patch [3] opened."));
}

TEST_F(TraceScope, SilentScopeIndentsAndClosesWithoutOpeningLine) {
  {
    // The leading true suppresses the opening line. The depth still grows, and the closing line is
    // written as for other scopes.
    trace_t scope(true, m_channel, "quiet");
    m_channel.info("inside");
  }
  EXPECT_THAT(lines(), ElementsAre("Info       inside", "Info     quiet Failed."));
}

TEST_F(TraceScope, FailureOnlyScopeWritesOnlyWhenLeftUnfinished) {
  {
    trace_fail_t ok(m_channel, "fine");
    // Unlike trace_t, this scope does not indent the lines written inside it.
    EXPECT_EQ(depth(), 0);
    ok.finish_ok();
  }
  {
    trace_fail_t quiet(m_channel, "quiet");
    quiet.finish_quietly();
  }
  {
    // Shows that the failure line follows the depth of the channel: this scope accounts for the
    // two spaces before "broken".
    logging::indent_scope_t indent(m_channel);
    trace_fail_t failed(m_channel, "broken");
  }
  {
    trace_fail_t message(m_channel, "unused");
    // Writes the custom text and closes the scope, so the finish_failed call after it has no
    // effect.
    message.finish_with_message("custom");
    message.finish_failed();
  }
  EXPECT_THAT(lines(), ElementsAre("Info       broken Failed.", "Info     custom"));
}

TEST_F(TraceScope, SharedScopeEndsWhenTheLastPointerGoes) {
  auto scope = logging::make_trace(false, m_channel, "shared");
  auto copy = scope;
  // One of two owners lets go. The scope stays open, so the next line is still indented.
  scope.reset();
  m_channel.info("inside");
  copy->finish_ok();
  // The last owner goes, but the scope was already finished, so no "Failed." line is added.
  copy.reset();
  // The first argument chooses the kind: true gives the scope that writes on failure alone, hence
  // no opening line below.
  auto failOnly = logging::make_trace(true, m_channel, "fail only");
  EXPECT_NE(dynamic_cast<trace_fail_t*>(failOnly.get()), nullptr);
  failOnly.reset();
  EXPECT_THAT(lines(),
              ElementsAre("Info     shared", "Info       inside", "Info     shared ok.", "Info     fail only Failed."));
}

TEST_F(TraceScope, ScopeOnAnotherLogDoesNotIndentTheProcessLog) {
  const std::int32_t before = logging::channels::general().get_indent();
  // This channel belongs to a different log than the general channel, and the depth is kept per
  // log.
  trace_t scope(logging::channels::dbg(), "debug only");
  EXPECT_EQ(logging::channels::general().get_indent(), before);
  EXPECT_EQ(logging::channels::dbg().get_indent(), 1);
  // Closes the scope without a line, so the log shared by the process does not end up with a
  // "Failed." entry from this test.
  scope.finish_quietly();
}

TEST_F(TraceScope, RegisteredThreadListsOpenScopesUntilDestroyed) {
  std::vector<std::string> duringOuter, afterFinish, afterAll;
  // Runs in a thread of its own because the registration has to cover the scopes and be gone again
  // afterwards.
  std::thread([&] {
    monitoring::thread_state_scope_t registration("reader", 17);
    auto state = registration.GetState();
    // Copies the texts of the open scopes at the moment of the call, so each snapshot can be
    // checked after the thread has ended.
    auto texts = [&] {
      std::vector<std::string> result;
      for (const auto& f : state->GetFunctions()) result.push_back(f.text);
      return result;
    };
    {
      trace_t outer(m_channel, "outer");
      trace_fail_t inner(m_channel, "inner");
      duringOuter = texts();
      inner.finish_ok();
      outer.finish_ok();
      // Finishing closes the log lines but leaves both scopes in the thread's list. They leave it
      // when they are destroyed at the end of the block.
      afterFinish = texts();
    }
    afterAll = texts();
  }).join();
  EXPECT_THAT(duringOuter, ElementsAre("outer", "inner"));
  EXPECT_THAT(afterFinish, ElementsAre("outer", "inner"));
  EXPECT_TRUE(afterAll.empty());
}

TEST_F(TraceScope, UnregisteredThreadLogsNormallyWithoutState) {
  // Confirms the starting point: the main thread has no record, so the scope below has no state to
  // add itself to.
  EXPECT_EQ(monitoring::CThreadStatesCollection::Instance()->GetCurrentThreadRecord(), nullptr);
  {
    trace_t scope(m_channel, "main thread");
    scope.finish_ok();
  }
  EXPECT_THAT(lines(), ElementsAre("Info     main thread", "Info     main thread ok."));
}

}  // namespace
