// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/startup_report.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "core/win/os_facts.h"
#include "core/win/win_reg_key.h"
#include "core/win/windows_api.h"
#include "tests/core/core_log_capture.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::StartsWith;

// Puts the module facts in place for the test's lifetime.
class facts_scope_t {
 public:
  // Checks the startup report as the exact lines it logs about program, system, processors, memory
  // and process. ThisMachine asks the system for the same values, and the tests build their
  // expected lines from them. The first test supplies a file version through facts_scope_t, which
  // puts the previous facts back when it ends; the second leaves the version lookup to fail and
  // makes one processor name fail as well. Both read the machine before they start capturing the
  // log, so that messages from the first lookup stay out of it.
  explicit facts_scope_t(win::module_facts_t facts) : m_previous(win::SetModuleFacts(std::move(facts))) {}
  ~facts_scope_t() { win::SetModuleFacts(std::move(m_previous)); }

 private:
  win::module_facts_t m_previous;
};

struct machine_t {
  std::string path;
  DWORD processors = 0;
  std::uint32_t mask = 0;
  std::vector<std::string> names;
  std::string memory;
  std::string pid;
  std::string osText;
};

machine_t ThisMachine() {
  machine_t m;
  m.path = win::GetExecutablePathA();
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  m.processors = system.dwNumberOfProcessors;
  // The system gives the mask in pointer width; the cast keeps the lower 32 bits, the form the
  // report's line is compared with.
  m.mask = static_cast<std::uint32_t>(system.dwActiveProcessorMask);
  for (DWORD n = 0; n < m.processors; ++n) {
    const auto key =
        win::TryOpenLocalMachineKey(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_wstring(n), KEY_READ);
    m.names.push_back(key->GetString(std::string("ProcessorNameString")));
  }
  MEMORYSTATUSEX memory = {};
  // GlobalMemoryStatusEx fails unless the length is set beforehand.
  memory.dwLength = sizeof(memory);
  GlobalMemoryStatusEx(&memory);
  // Whole megabytes with the rest dropped: 4294967296 bytes give 4096.
  m.memory = util::to_str(memory.ullTotalPhys / 1048576);
  m.pid = util::to_str(GetCurrentProcessId());
  // Asked before the report: the first use loads a library and says so.
  m.osText = win::GetOsVersionText();
  return m;
}

TEST(StartupReport, TheBlockNamesProgramSystemProcessorsMemoryAndProcess) {
  const machine_t m = ThisMachine();
  ASSERT_GT(m.processors, 0u);
  win::module_facts_t facts;
  facts.fileVersion = [&](const std::wstring& path, win::fixed_file_info_t& info) {
    // Refuses other paths, so the version line appears only if the report asks about its own
    // executable.
    if (util::wstr_to_utf8(path) != m.path) throw exc::runtime_exc_t("Another file.");
    // Each 32-bit word holds two parts, the higher one first: 9 and 5 here, 4 and 2866 below,
    // printed as 9.5.4.2866.
    info.fileVersionMS = (9u << 16) | 5u;
    info.fileVersionLS = (4u << 16) | 2866u;
  };
  const facts_scope_t scope(std::move(facts));
  test::core_log_capture_t log;
  int indents = 0;
  win::startup_report_seams_t seams;
  seams.indent = [&] {
    ++indents;
    // An empty pointer is enough, as the test only counts the calls.
    return std::shared_ptr<void>();
  };
  win::WriteStartupReport(seams);

  std::vector<std::string> expected = {"{",
                                       "Extract.",
                                       "Path to the executable module:" + m.path,
                                       "Extract version:9.5.4.2866",
                                       "OS version: " + m.osText,
                                       "Processors num: " + util::to_str(m.processors),
                                       "Active processors mask: " + util::to_str(m.mask)};
  for (std::size_t n = 0; n < m.names.size(); ++n) expected.push_back(util::str_format("Processor %1: %2", n, m.names[n]));
  expected.push_back("Installed memory, Mb: " + m.memory);
  expected.push_back("PID: " + m.pid);
  expected.push_back("}");
  // Compares the whole log, so an extra, missing or misplaced line fails.
  EXPECT_THAT(log.lines(), ElementsAreArray(expected));
  EXPECT_EQ(indents, 1);
  EXPECT_THAT(log.lines()[4], HasSubstr("Microsoft Windows 10 (1903, 64-bit) (10.0.18362)"));
}

TEST(StartupReport, AMissingVersionOrProcessorNameLeavesTheRestOfTheBlock) {
  const machine_t m = ThisMachine();
  test::core_log_capture_t log;
  win::startup_report_seams_t seams;
  // Only processor 0 fails; the others answer with a made-up name that carries their number.
  seams.processorName = [&](std::uint32_t n) -> std::string {
    if (n == 0) throw exc::runtime_exc_t("No ProcessorNameString.");
    return "named " + util::to_str(n);
  };
  // The test program has no version resource.
  win::WriteStartupReport(seams);
  const std::vector<std::string> lines = log.lines();
  // Guards the fixed indexes used below.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2], "Path to the executable module:" + m.path);
  EXPECT_THAT(lines[3], StartsWith("ERR |"));
  EXPECT_THAT(lines[3], HasSubstr("Size of the version resource is unknown."));
  EXPECT_THAT(lines[3], HasSubstr("Cannot retrieve the version of the specified module. Module path: [" + m.path + "]."));
  EXPECT_THAT(lines[4], StartsWith("OS version: "));
  std::vector<std::string> processorLines;
  for (const std::string& line : lines) {
    // The space after the word keeps "Processors num" out of the list.
    if (line.rfind("Processor ", 0) == 0) processorLines.push_back(line);
  }
  std::vector<std::string> expected;
  // Starts at 1, because the failed processor 0 must leave no line of this form. With a single
  // processor the list stays empty.
  for (DWORD n = 1; n < m.processors; ++n) expected.push_back(util::str_format("Processor %1: named %1", n));
  EXPECT_EQ(processorLines, expected);
  // Counted from the end, since the number of lines before it depends on the machine.
  EXPECT_EQ(lines[lines.size() - 2], "PID: " + m.pid);
  EXPECT_EQ(lines.back(), "}");
}

}  // namespace
