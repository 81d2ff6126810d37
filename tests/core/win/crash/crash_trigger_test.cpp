// SPDX-License-Identifier: GPL-3.0-or-later
// The crash trigger: dump, handlers and decision, each failure logged and
// none leaving the filter; and a crashing program that leaves a dump.
#include "core/win/crash/crash_trigger.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using crash::win32::crash_trigger_t;
using testing::ElementsAre;
using testing::HasSubstr;

// Drives the crash trigger's filter function directly, with a fake dump generator and fake
// handlers that record their calls and can be told to throw. The trigger first asks for a dump,
// then runs the handlers in key order, and at last returns a decision, which comes from the
// previous filter if one is set. A failure in the first two steps is logged and must not escape.
// One slow test crashes a real child program instead and examines the dump it leaves.
class recording_gen_t : public crash::win32::dump_gen_base_t {
 public:
  explicit recording_gen_t(bool fail) : m_fail(fail) {}
  void Generate(std::int32_t kind, const std::wstring& folder, const std::wstring& prefix,
                EXCEPTION_POINTERS* pointers) override {
    calls.push_back(util::wstr_to_utf8(prefix) + " " + std::to_string(kind) + " " +
                    (pointers != nullptr ? "pointers" : "none"));
    if (m_fail) throw exc::runtime_exc_t("Disk went away.");
  }
  std::vector<std::string> calls;

 private:
  bool m_fail;
};

// The handlers of a test share one list by reference, so it shows their order; the list must
// outlive them. A handler enters its name before it throws, so a failing one is listed too.
class handler_t : public crash::ICrashHandler {
 public:
  handler_t(std::vector<std::string>& ran, std::string name, bool fail) : m_ran(ran), m_name(std::move(name)), m_fail(fail) {}
  void Execute() override {
    m_ran.push_back(m_name);
    if (m_fail) throw exc::runtime_exc_t("Handler " + m_name + " broke.");
  }

 private:
  std::vector<std::string>& m_ran;
  std::string m_name;
  bool m_fail;
};

// Looks for a part of a line, so prefixes and further text around the message don't matter.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(CrashTrigger, ADisabledTriggerDecidesAtOnceWithoutDumpOrLine) {
  const auto generator = std::make_shared<recording_gen_t>(false);
  // The trigger gets a function that supplies the generator; here it returns the fake, which the
  // test keeps hold of to read its calls.
  crash_trigger_t trigger([&] { return generator; });
  trigger.Disable();
  // Capturing starts after Disable, so a line written by that call wouldn't count against the
  // filter.
  test::core_log_capture_t log;
  EXCEPTION_POINTERS pointers = {};
  // With no previous filter set, this is the decision the trigger makes by itself.
  EXPECT_EQ(trigger.OnUnhandledException(&pointers), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_TRUE(generator->calls.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(CrashTrigger, DumpThenHandlersInKeyOrderThenThePreviousFiltersDecision) {
  const auto generator = std::make_shared<recording_gen_t>(false);
  crash_trigger_t trigger([&] { return generator; });
  std::vector<std::string> ran;
  // Key 2 is added before key 1, so the expected order can only come from the keys.
  trigger.GetHandlers()->AddHandler(2, std::make_shared<handler_t>(ran, "second", false));
  trigger.GetHandlers()->AddHandler(1, std::make_shared<handler_t>(ran, "first", false));
  // Returns another value than the trigger's own default, which proves that the decision was
  // passed on.
  trigger.SetPreviousFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; });
  test::core_log_capture_t log;
  EXCEPTION_POINTERS pointers = {};
  EXPECT_EQ(trigger.OnUnhandledException(&pointers), EXCEPTION_CONTINUE_SEARCH);
  // The prefix, the kind 0, and a sign that the exception pointers reached the generator.
  EXPECT_THAT(generator->calls, ElementsAre("KA 0 pointers"));
  EXPECT_THAT(ran, ElementsAre("first", "second"));
  EXPECT_TRUE(Has(log.lines(), "Trying to generate crash dump"));
  EXPECT_TRUE(Has(log.lines(), "Crash handlers were successfully executed."));
}

TEST(CrashTrigger, EmptyHandlerSequenceLogsItsTwoLinesWithNothingBetween) {
  crash::deinit_seq_t handlers;
  test::core_log_capture_t log;
  // Runs the sequence without a trigger around it, so the log holds nothing but its own lines.
  handlers.Execute();
  EXPECT_THAT(log.lines(), ElementsAre("Executing crash handlers.", "Crash handlers were successfully executed."));
}

TEST(CrashTrigger, AThrowingGeneratorStillRunsTheHandlers) {
  const auto generator = std::make_shared<recording_gen_t>(true);
  crash_trigger_t trigger([&] { return generator; });
  std::vector<std::string> ran;
  trigger.GetHandlers()->AddHandler(1, std::make_shared<handler_t>(ran, "first", false));
  test::core_log_capture_t log;
  // Null exception pointers are accepted too, and the generator's exception must not come out of
  // this call.
  EXPECT_EQ(trigger.OnUnhandledException(nullptr), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_THAT(ran, ElementsAre("first"));
  EXPECT_TRUE(Has(log.lines(), "Cannot generate crash dump."));
  // The cause is logged along with the general message.
  EXPECT_TRUE(Has(log.lines(), "Disk went away."));
}

TEST(CrashTrigger, AThrowingHandlerStopsTheLaterOnes) {
  const auto generator = std::make_shared<recording_gen_t>(false);
  crash_trigger_t trigger([&] { return generator; });
  std::vector<std::string> ran;
  trigger.GetHandlers()->AddHandler(1, std::make_shared<handler_t>(ran, "first", true));
  trigger.GetHandlers()->AddHandler(2, std::make_shared<handler_t>(ran, "second", false));
  test::core_log_capture_t log;
  // The handler's exception stays inside as well and leaves the decision as it was.
  EXPECT_EQ(trigger.OnUnhandledException(nullptr), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_THAT(ran, ElementsAre("first"));
  EXPECT_TRUE(Has(log.lines(), "Crash handlers cannot be executed."));
  EXPECT_TRUE(Has(log.lines(), "Handler first broke."));
  // The line that reports success must be missing once a handler has failed.
  EXPECT_FALSE(Has(log.lines(), "Crash handlers were successfully executed."));
}

// Collects the recorder files in the system's temporary folder as a set, so two snapshots compare
// equal whatever order the folder lists them in.
std::set<std::string> RecorderFiles() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(util::filesys::GetTempPath()))) {
    const std::string name = entry.path().filename().string();
    // Finding the text at position 0 means that the name starts with it.
    if (name.rfind("KolvaDumpRecorder", 0) == 0) names.insert(name);
  }
  return names;
}

// A program that crashes with the trigger installed leaves one dump, and
// the recorder file it wrote is gone once it has ended. (A real stack
// overflow cannot be shown here: wine's own exception dispatch runs out of
// the reserved stack pages before any handler is called.)
TEST(CrashTriggerSlow, AProgramThatWritesThroughANullPointerLeavesOneDump) {
  const testsupport::temp_dir_t dir;
  // Taken before the child starts, so recorder files that were already there don't count as left
  // behind.
  const std::set<std::string> recordersBefore = RecorderFiles();
  testsupport::peer_process_t child(
      {std::string(EXTRACT_BINARY_DIR) + "/tests/support/crash_child.exe", dir / "dumps", "null-write"},
      testsupport::until_output_t{"armed", 30});
  ASSERT_TRUE(child.wait_exit(120)) << child.output();
  // 0xC0000005 is the status of an access violation: the child must end with its own crash code
  // and not with a normal exit.
  EXPECT_EQ(static_cast<DWORD>(child.exit_code()), 0xC0000005u);
  std::vector<std::string> dumps;
  // Iterating over a missing folder would throw. This way the size check below fails instead and
  // prints the child's output.
  if (fs::exists(dir / "dumps")) {
    for (const auto& entry : fs::directory_iterator(dir / "dumps")) dumps.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(dumps.size(), 1u) << child.output();
  // The name carries the child's process id, which ties the dump to this run.
  EXPECT_THAT(dumps[0], testing::StartsWith("KA_crash__" + std::to_string(child.pid()) + "_"));
  // Minidump files begin with these four letters, so an empty or foreign file is noticed.
  EXPECT_EQ(testsupport::read_file(dir / "dumps/" + dumps[0]).substr(0, 4), "MDMP");
  EXPECT_EQ(RecorderFiles(), recordersBefore);
}

// After a stack overflow the dump is prepared on a fiber of its own, and
// the thread is a thread again afterwards.
TEST(CrashTrigger, AStackOverflowIsHandledOnAFreshFiber) {
  class fiber_probe_t : public crash::win32::dump_gen_base_t {
   public:
    void Generate(std::int32_t, const std::wstring&, const std::wstring&, EXCEPTION_POINTERS*) override {
      onFiber = IsThreadAFiber() != FALSE;
      char local = 0;
      // The address of a local variable tells which stack the generator is running on.
      stackAddress = reinterpret_cast<std::uintptr_t>(&local);
    }
    bool onFiber = false;
    std::uintptr_t stackAddress = 0;
  };
  const auto probe = std::make_shared<fiber_probe_t>();
  crash_trigger_t trigger([&] { return probe; });
  EXCEPTION_RECORD record = {};
  // The status of a stack overflow. No stack really overflows here; the code in the record alone
  // makes the trigger change to a fiber.
  record.ExceptionCode = 0xC00000FD;
  EXCEPTION_POINTERS pointers = {&record, nullptr};
  test::core_log_capture_t log;
  char here = 0;
  EXPECT_EQ(trigger.OnUnhandledException(&pointers), EXCEPTION_EXECUTE_HANDLER);
  EXPECT_TRUE(probe->onFiber);
  const std::uintptr_t ours = reinterpret_cast<std::uintptr_t>(&here);
  // The fiber's stack may lie above or below this one, and the unsigned subtraction would wrap if
  // taken the wrong way round.
  const std::uintptr_t distance = ours > probe->stackAddress ? ours - probe->stackAddress : probe->stackAddress - ours;
  // Two frames more than 1 MiB (1048576 bytes) apart are taken to be on different stacks.
  EXPECT_GT(distance, 1024u * 1024u) << "the dump ran on this thread's stack";
  // A thread turned into a fiber has to be turned back before the filter returns.
  EXPECT_FALSE(IsThreadAFiber());
  EXPECT_TRUE(Has(log.lines(), "Crash handlers were successfully executed."));
}

}  // namespace
