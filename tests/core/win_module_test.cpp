// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/win_module.h"

#include <unistd.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/standin_path.h"

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::what_of;

// Loads a real library through win::win_module_t, calls its exports and compares log lines, error
// texts and version strings word for word. The path and version of the running program come from a
// replaceable set of callbacks held outside the tests. facts_scope_t installs such a set and its
// destructor puts the former one back, so a test can check both the system's answers and its own.
// Errors are compared as joined lines, the cause first and the context after it.
const std::string kProbe = testsupport::standin_path("module_probe");

using add_t = int (*)(int, int);
using calls_t = int (*)();

// Puts the facts in place for the test's lifetime.
class facts_scope_t {
 public:
  // SetModuleFacts hands back the set it replaces. Keeping that set, rather than clearing it at
  // the end, lets scopes nest and restores the facts even when a failed ASSERT leaves the test
  // early.
  explicit facts_scope_t(win::module_facts_t facts) : m_previous(win::SetModuleFacts(std::move(facts))) {}
  ~facts_scope_t() { win::SetModuleFacts(std::move(m_previous)); }

 private:
  win::module_facts_t m_previous;
};

TEST(WinModule, LoadsALibraryAndRunsItsExports) {
  test::core_log_capture_t log;
  {
    // The block ends the life of the only holder, so the unloading line is in the log by the time
    // it is compared.
    const auto module = std::make_shared<win::win_module_t>(util::utf8_to_wstr(kProbe));
    const auto add = module->GetProc<add_t>("module_probe_add");
    EXPECT_EQ(add(40, 2), 42);
    EXPECT_EQ(add(-1, 1), 0);
    // The counter lives inside the library and has seen the two add calls above.
    EXPECT_EQ(module->GetProc<calls_t>("module_probe_calls")(), 2);
  }
  EXPECT_THAT(log.lines(), ElementsAre("Loading module: " + kProbe, "Unloading module: " + kProbe));

  // The count starts again: the library really went away with its holder.
  const win::win_module_t again(util::utf8_to_wstr(kProbe));
  EXPECT_EQ(again.GetProc<calls_t>("module_probe_calls")(), 0);
}

TEST(WinModule, MissingLibrariesAndExportsAreNamed) {
  const std::string missing = kProbe + ".missing";
  const std::string load = what_of([&] { win::win_module_t module(util::utf8_to_wstr(missing)); });
  // The loader's own text first, then ours.
  EXPECT_THAT(load, HasSubstr("No such file or directory\n"));
  EXPECT_THAT(load, EndsWith("\nDynamic library cannot be loaded. Path to library: [" + missing + "]."));

  const win::win_module_t module(util::utf8_to_wstr(kProbe));
  // Both names must fail with the same text, and the library's path has to appear next to the
  // procedure name.
  for (const char* name : {"module_probe_absent", "module_probe_hidden"}) {
    EXPECT_THAT(what_of([&] { module.GetProcAddress(name); }),
                EndsWith(std::string("\nCannot get address to an exported function. Procedure name: [") + name +
                         "]. Path to library: [" + kProbe + "]."));
  }
}

TEST(WinModule, ExecutableFactsComeFromTheSystemUnlessSet) {
  char self[4096] = {};
  // readlink writes no terminating null. The zeroed buffer and the one byte held back keep self a
  // proper string even for a path that fills it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  EXPECT_EQ(win::GetExecutablePathA(), self);
  EXPECT_THAT(win::GetExecutablePathA(), EndsWith("/core_tests"));
  // The folder comes without a trailing separator, so adding one and the file name must give the
  // full path again.
  EXPECT_EQ(win::GetExecutableFolderW() + L"/core_tests", win::GetExecutablePathW());
  // No version resources in this build.
  win::fixed_file_info_t info;
  EXPECT_EQ(what_of([&] { win::GetExecutableFileVersion(info); }),
            "Size of the version resource is unknown.\nCannot retrieve the version of the specified module. "
            "Module path: [" +
                std::string(self) + "].");

  {
    win::module_facts_t facts;
    facts.executablePath = [] { return std::wstring(L"C:\\Program Files\\Kolva\\extract.exe"); };
    // The callback answers for one path and throws for others, which shows that GetFileVersion
    // passes its path on and adds its own line after the callback's text.
    facts.fileVersion = [](const std::wstring& path, win::fixed_file_info_t& out) {
      if (path != L"C:\\Program Files\\Kolva\\extract.exe") throw exc::runtime_exc_t("No version resource.");
      // Each 32-bit field packs two 16-bit parts, the high one first: 9 and 5 here, 4 and 2866
      // below, printed as 9.5.4.2866.
      out.fileVersionMS = (9u << 16) | 5u;
      out.fileVersionLS = (4u << 16) | 2866u;
    };
    const facts_scope_t scope(std::move(facts));
    EXPECT_EQ(win::GetExecutablePathA(), "C:\\Program Files\\Kolva\\extract.exe");
    EXPECT_EQ(win::GetExecutableFolderW(), L"C:\\Program Files\\Kolva");
    win::GetExecutableFileVersion(info);
    EXPECT_EQ(win::FormatFileVersion(info), "9.5.4.2866");
    EXPECT_EQ(
        what_of([&] { win::win_module_t::GetFileVersion(L"D:\\other.dll", info); }),
        "No version resource.\nCannot retrieve the version of the specified module. Module path: [D:\\other.dll].");
  }
  // The scope has ended, so the system's answer is back.
  EXPECT_EQ(win::GetExecutablePathA(), self);
}

TEST(WinModule, VersionTextsOfTheFourParts) {
  // The same packing in hexadecimal: 0x0B32 is 2866. The last row shows that parts are read as
  // unsigned, since 0xFFFF prints as 65535 and not -1.
  const struct {
    std::uint32_t ms;
    std::uint32_t ls;
    const char* text;
  } cases[] = {
      {0, 0, "0.0.0.0"},
      {0x00090005, 0x00040B32, "9.5.4.2866"},
      {0xFFFFFFFF, 0xFFFF0001, "65535.65535.65535.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(win::FormatFileVersion(c.ms, c.ls), c.text) << c.text;
}

}  // namespace
