// SPDX-License-Identifier: GPL-3.0-or-later
// What core reaches through its own interfaces, once the logging library has
// installed itself: the same log records as the channels write, the options
// object, the runtime context's file-access check and the thread-state
// collection.
#include "logging/core_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/log/exc_log.h"
#include "core/log/line_sink.h"
#include "core/security/files_access.h"
#include "core/synch/thread.h"
#include "core/util/core_options.h"
#include "logging/channel.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/options/options.h"
#include "logging/thread_states.h"
#include "logging/trace.h"
#include "tests/logging/log_test_support.h"
#include "tests/support/map_options.h"

namespace {

using testing::ElementsAre;

// Installs the core services before each test, then captures what is written to the process log.
// The level-column mode leaves out time and thread id, which would otherwise make two captures of
// the same message differ.
class CoreServices : public testing::Test {
 protected:
  CoreServices() {
    logging::InstallCoreServices();
    logging::get_process_log()->set_mode(logging::kModeLevelColumn);
  }
  ~CoreServices() override { logging::get_process_log()->set_mode(logging::kModeStandard); }

  // Clearing first means the result holds only what the given function wrote. Both sides of a
  // comparison share one log, so they have to run one after the other through this method.
  std::vector<std::string> lines_of(const std::function<void()>& write) {
    m_log.clear();
    write();
    return m_log.lines();
  }

  logtest::process_log_capture_t m_log;
};

// One message written in two ways, which must give identical log lines; the name identifies the
// row when they differ.
struct same_records_row_t {
  const char* name;
  std::function<void()> throughCore;
  std::function<void()> throughChannels;
};

TEST_F(CoreServices, CoreLinesBecomeTheRecordsTheChannelsWrite) {
  const exc::runtime_exc_t failure("Disk went away.");
  const std::vector<same_records_row_t> rows = {
      {"trace", [] { logging::core_logs::general.trace("t"); }, [] { logging::channels::general().trace("t"); }},
      {"info", [] { logging::core_logs::general.info("i"); }, [] { logging::channels::general().info("i"); }},
      {"warning with arguments", [] { logging::core_logs::general.warning("w %1 %2", 5, "x"); },
       [] { logging::channels::general().warning("w %1 %2", 5, "x"); }},
      {"error on cli", [] { logging::core_logs::cli.error("e %1", 7); },
       [] { logging::channels::cli().error("e %1", 7); }},
      {"error_exc", [&] { logging::core_logs::general.error_exc(failure); },
       [&] { logging::channels::general().error_exc(failure); }},
      {"error_exc with text", [&] { logging::core_logs::general.error_exc("Closing %1.", "f", failure); },
       [&] { logging::channels::general().error_exc("Closing %1.", "f", failure); }},
      {"untagged error_exc", [&] { logging::core_logs::untagged.error_exc("Unlock failed.", failure); },
       [&] { logging::channel_t().error_exc("Unlock failed.", failure); }},
      {"failed trace", [] { logging::core_logs::general.fail_trace("Preallocating.")->finish_failed(); },
       [] { logging::trace_fail_t(logging::channels::general(), "Preallocating.").finish_failed(); }},
      {"trace ended unfinished", [] { logging::core_logs::general.fail_trace("Step."); },
       [] { logging::trace_fail_t(logging::channels::general(), "Step."); }},
      {"finished trace", [] { logging::core_logs::general.fail_trace("Quiet.")->finish_ok(); }, [] {}},
      {"trace scope indents the lines inside it",
       [] {
         // The scope has to be held in a variable. As a temporary it would end at the semicolon,
         // which is what the rows about unfinished traces do on purpose.
         auto scope = logging::core_logs::cli.trace_scope("Starting.");
         logging::core_logs::cli.info("inside");
         scope->finish_ok();
         // Written after finish_ok while the scope object is still alive, so the comparison also
         // covers the state that finishing leaves behind, not just the effect of destruction.
         logging::core_logs::cli.info("after");
       },
       [] {
         logging::trace_t scope(logging::channels::cli(), "Starting.");
         logging::channels::cli().info("inside");
         scope.finish_ok();
         logging::channels::cli().info("after");
       }},
      {"trace scope ended unfinished", [] { logging::core_logs::general.trace_scope("Step."); },
       [] { logging::trace_t(logging::channels::general(), "Step."); }},
      {"indent scope indents the lines while it lives",
       [] {
         logging::core_logs::general.info("{");
         {
           // The inner block ends the indentation before the closing brace is logged; without it
           // the last line would still fall inside the scope.
           const auto indent = logging::core_logs::general.indent_scope();
           logging::core_logs::general.info("inside");
         }
         logging::core_logs::general.info("}");
       },
       [] {
         logging::channels::general().info("{");
         {
           const logging::indent_scope_t indent(logging::channels::general());
           logging::channels::general().info("inside");
         }
         logging::channels::general().info("}");
       }},
  };
  for (const same_records_row_t& row : rows) {
    const std::vector<std::string> expected = lines_of(row.throughChannels);
    EXPECT_EQ(lines_of(row.throughCore), expected) << row.name;
    // Two empty captures would compare equal and prove nothing. Each row must therefore produce
    // output, except the finished trace, which must produce none.
    EXPECT_EQ(expected.empty(), std::string(row.name) == "finished trace") << row.name;
  }
  // The table only shows that both ways agree, so this checks the actual text: two extra blanks
  // while the scope lives, and none once reset has destroyed it, although the variable is still in
  // reach.
  EXPECT_THAT(lines_of([] {
                auto indent = logging::core_logs::general.indent_scope();
                logging::core_logs::general.info("inside");
                indent.reset();
                logging::core_logs::general.info("after");
              }),
              ElementsAre("Info       inside", "Info     after"));
  EXPECT_THAT(lines_of([&] { logging::log_error_exc("Cannot close [%1].", "a.gz", failure); }),
              ElementsAre("Error    Cannot close [a.gz].", "Error    Disk went away."));
}

using testsupport::load_options;

TEST_F(CoreServices, CoreReadsTheOptionsObject) {
  // The numbers are all different, so a getter that reads a neighbouring option gives a wrong
  // value instead of passing by chance.
  load_options({{"BufReaderMaxDataSize", 3},
                {"MaxRwFlushCntr", 9},
                {"MtaThreadMaxIdleDays", 2},
                {"PosixFileWriteRetryCount", 4},
                {"WinFileWriteRetryCount", 7},
                {"WinFileWriteRetryMaxTimeoutMsec", 250},
                {"MiniDumpModeMask", 0x21907},
                {"OutOfProcDumpGen", 0}},
               {{"MiniDumpModeType", "Full"}});
  const auto core = util::get_core_options();
  EXPECT_EQ(core->GetMiniDumpModeMask(), 0x21907u);
  EXPECT_FALSE(core->IsOutOfProcDumpGen());
  EXPECT_EQ(core->GetMiniDumpModeType(), "Full");
  EXPECT_EQ(core->GetBufReaderMaxDataSize(), 3u);
  EXPECT_EQ(core->GetMaxRwFlushCntr(), 9);
  // The option is in days and the getter in milliseconds: 2 days are 172800000. The product here
  // is computed in int, which with 32 bits has room for 24 days but not for 25.
  EXPECT_EQ(core->GetMtaThreadMaxIdleMs(), 2 * 86400000);
  EXPECT_EQ(core->GetPosixFileWriteRetryCount(), 4u);
  EXPECT_EQ(core->GetWinFileWriteRetryCount(), 7u);
  EXPECT_EQ(core->GetWinFileWriteRetryMaxTimeoutMsec(), 250u);
  // The values loaded above would otherwise stay in force for later tests. The checks before this
  // are EXPECTs, which do not end the test, so a mismatch still reaches this line.
  load_options({{"BufReaderMaxDataSize", util::kDefaultBufReaderMaxDataSize},
                {"MaxRwFlushCntr", util::kDefaultMaxRwFlushCntr},
                {"MtaThreadMaxIdleDays", util::kDefaultMtaThreadMaxIdleDays},
                {"PosixFileWriteRetryCount", util::kDefaultPosixFileWriteRetryCount},
                {"WinFileWriteRetryCount", util::kDefaultWinFileWriteRetryCount},
                {"WinFileWriteRetryMaxTimeoutMsec", util::kDefaultWinFileWriteRetryMaxTimeoutMsec},
                {"MiniDumpModeMask", util::kDefaultMiniDumpModeMask},
                {"OutOfProcDumpGen", util::kDefaultOutOfProcDumpGen}},
               {{"MiniDumpModeType", util::kDefaultMiniDumpModeType}});
}

TEST_F(CoreServices, CoreChecksPathsWithTheRuntimeContextsPolicy) {
  // Refuses each path with a recognizable text, so the test can tell this policy's exception from
  // another failure.
  struct refusal_t : security::IFilesAccessPermissions {
    void Check(const std::wstring&) override { throw exc::runtime_exc_t("Refused by the policy."); }
  };
  // Shows that the path is accepted beforehand, so the later refusal can only come from the
  // replaced policy.
  EXPECT_NO_THROW(security::CheckFilesAccess(std::string("/data/x")));
  CCommonLibCtx::Instance()->SetFilesAccessPermissions(std::make_shared<refusal_t>());
  try {
    security::CheckFilesAccess(std::string("/data/x"));
    ADD_FAILURE() << "the context's policy must refuse";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Refused by the policy.");
  }
  // The policy belongs to the shared runtime context, so the refusing one must not stay; the check
  // after this confirms that paths pass again.
  CCommonLibCtx::Instance()->SetFilesAccessPermissions(
      std::make_shared<security::CUnrestrictedFilesAccessPermissions>());
  EXPECT_NO_THROW(security::CheckFilesAccess(std::string("/data/x")));
}

// Thread entry point that takes its work through an untyped pointer. The argument must point to a
// std::function<void()> of exactly this type, and that object must live until the thread has
// finished.
void run_function(void* argument) { (*static_cast<std::function<void()>*>(argument))(); }

TEST_F(CoreServices, CoreThreadsRegisterWithTheThreadStateCollection) {
  std::shared_ptr<monitoring::CThreadState> seen;
  // Runs on the new thread, so the current record is that thread's own. Keeping a shared pointer
  // to it lets the test read the role after the thread has ended.
  std::function<void()> body = [&] {
    seen = monitoring::CThreadStatesCollection::Instance()->GetCurrentThreadRecord();
  };
  m_log.clear();
  // Taken on the test's thread, because the start line must name the creator as parent.
  const std::uint64_t creator = exc::current_thread_id();
  synch::thread_t thread(&run_function, &body, "area reader");
  // Both seen and the log are read only after the join: the thread writes seen without a lock, and
  // the finish line comes at its end.
  thread.join(60000);
  // An ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->GetRole(), "area reader");
  EXPECT_THAT(m_log.lines(), ElementsAre("Info     Thread started. Thread id: " + std::to_string(thread.get_id()) +
                                             ", parent id: " + std::to_string(creator) + ", role: area reader",
                                         "Info     Thread finished. Role: 'area reader'."));
}

}  // namespace
