// SPDX-License-Identifier: GPL-3.0-or-later
// The module loader over the system's loader and version resources.
#include "core/util/win_module.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/system_error_text.h"
#include "core/win/windows_api.h"
#include "tests/core/core_log_capture.h"
#include "tests/core/win/win_error_code.h"
#include "tests/support/exception_text.h"
#include "tests/support/standin_path.h"

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::what_of;

const std::string kProbe = testsupport::standin_path("module_probe");

using add_t = int (*)(int, int);
using calls_t = int (*)();

TEST(WinModuleHost, LoadsTheStandInAndCallsItsExports) {
  test::core_log_capture_t log;
  {
    const auto module = std::make_shared<win::win_module_t>(util::utf8_to_wstr(kProbe));
    EXPECT_EQ(module->GetProc<add_t>("module_probe_add")(40, 2), 42);
    EXPECT_EQ(module->GetProc<calls_t>("module_probe_calls")(), 1);
  }
  EXPECT_THAT(log.lines(), ElementsAre("Loading module: " + kProbe, "Unloading module: " + kProbe));
  // Unloaded with its holder: a fresh load starts counting again.
  const win::win_module_t again(util::utf8_to_wstr(kProbe));
  EXPECT_EQ(again.GetProc<calls_t>("module_probe_calls")(), 0);
}

TEST(WinModuleHost, MissingLibrariesAndExportsCarryTheSystemsError) {
  const std::string missing = kProbe + ".missing.dll";
  const auto load = [&] { win::win_module_t module(util::utf8_to_wstr(missing)); };
  EXPECT_EQ(test::win_error_code_of(load), ERROR_MOD_NOT_FOUND);
  EXPECT_THAT(what_of(load), StartsWith(win::GetErrorMessage(ERROR_MOD_NOT_FOUND) + "\n"));
  EXPECT_THAT(what_of(load), HasSubstr("\nDynamic library cannot be loaded. Path to library: [" + missing + "]."));

  const win::win_module_t module(util::utf8_to_wstr(kProbe));
  for (const char* name : {"module_probe_absent", "module_probe_hidden"}) {
    EXPECT_EQ(test::win_error_code_of([&] { module.GetProcAddress(name); }), ERROR_PROC_NOT_FOUND) << name;
    EXPECT_THAT(what_of([&] { module.GetProcAddress(name); }),
                HasSubstr(std::string("\nCannot get address to an exported function. Procedure name: [") + name +
                          "]. Path to library: [" + kProbe + "]."));
  }
}

TEST(WinModuleHost, VersionsComeFromVersionResources) {
  win::fixed_file_info_t info;
  win::win_module_t::GetFileVersion(util::utf8_to_wstr(kProbe), info);
  EXPECT_EQ(info.signature, 0xFEEF04BDu);
  EXPECT_EQ(win::FormatFileVersion(info), "9.5.4.2866");

  // The test program has no version resource.
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_EQ(win::GetExecutablePathW(), self);
  EXPECT_THAT(win::GetExecutablePathA(), EndsWith("core_tests.exe"));
  const auto version = [&] { win::GetExecutableFileVersion(info); };
  EXPECT_EQ(test::win_error_code_of(version), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_THAT(what_of(version), HasSubstr("\nSize of the version resource is unknown.\n"));
  EXPECT_THAT(what_of(version), EndsWith("\nCannot retrieve the version of the specified module. Module path: [" +
                                         util::wstr_to_utf8(self) + "]."));
}

}  // namespace
