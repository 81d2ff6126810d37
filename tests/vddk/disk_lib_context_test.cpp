// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/disk_lib_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/options/options.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"
#include "tests/support/temp_dir.h"
#include "tests/vddk/vddk_standin_control.h"

namespace disklib {
namespace {

using testsupport::first_msg_of;
using testsupport::what_of;
using testsupport::vddk::standin_control_t;

constexpr std::uint32_t Version(std::uint32_t major, std::uint32_t minor) { return major << 16 | minor; }

// Loading keeps every option the source does not give as it was: the
// release word and the configuration file, when given, nothing else.
void LoadOptions(std::optional<std::uint32_t> version, std::optional<std::string> config = std::nullopt) {
  testsupport::map_options_source_t::numbers_t numbers;
  testsupport::map_options_source_t::texts_t texts;
  if (version) numbers["VddkVersion"] = *version;
  if (config) texts["VddkConfigPath"] = *config;
  testsupport::load_options(numbers, texts);
}

// The executable "lives" in a temporary folder, and the options are put back afterwards.
class DiskLibContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::module_facts_t facts;
    const std::wstring executable = util::utf8_to_wstr(m_dir / "extract");
    facts.executablePath = [executable] { return executable; };
    m_previousFacts = win::SetModuleFacts(std::move(facts));
  }
  void TearDown() override {
    win::SetModuleFacts(std::move(m_previousFacts));
    // Both options back at their defaults, or the next test (or the next
    // round of a repeated run) starts from this one's.
    const CAgentOptions defaults;
    LoadOptions(defaults.GetVddkVersion(), defaults.GetVddkConfigPath());
  }

  std::unique_ptr<standin_control_t> Install(const std::string& folder) {
    auto control = std::make_unique<standin_control_t>(testsupport::vddk::InstallStandin(m_dir.path(), folder));
    control->Reset(m_dir.path());
    return control;
  }

  testsupport::temp_dir_t m_dir;
  win::module_facts_t m_previousFacts;
};

TEST_F(DiskLibContextTest, NoVersionSetWarnsAndLoadsTheDefaultRelease) {
  auto control = Install("vddk_6_0");
  log_capture_t capture;
  CDiskLibContext context;
  const auto api = context.GetVddkApi();
  EXPECT_EQ(context.GetVddkApi(), api);
  EXPECT_NE(capture.text().find("VDDK API version is not specified. Using default configuration: 6.0"),
            std::string::npos)
      << capture.text();
  const auto init = control->CallsOf("VixDiskLib_InitEx");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].text, "VixDiskLib_InitEx 6.0 '" + m_dir / "vddk_6_0" + "' <null>");
  EXPECT_EQ(first_msg_of([&] { context.SetVddkApiVersion(6, 5); }), "VDDK API version is already set");
}

TEST_F(DiskLibContextTest, VersionOptionPicksFolderAndBinding) {
  const struct {
    std::uint32_t major, minor;
    const char* folder;
  } cases[] = {{6, 7, "vddk_6_7"}, {5, 5, "vddk_5_5"}, {5, 0, "vddk_5_0"}, {6, 5, "vddk_6_5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto control = Install(c.folder);
    LoadOptions(Version(c.major, c.minor));
    CDiskLibContext context;
    context.GetVddkApi();
    const auto init = control->CallsOf("VixDiskLib_InitEx");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].text, "VixDiskLib_InitEx " + std::to_string(c.major) + "." + std::to_string(c.minor) + " '" +
                                m_dir / c.folder + "' <null>");
  }
}

TEST_F(DiskLibContextTest, SetVersionBeforeTheFirstRequestAndConfigurationFile) {
  auto control = Install("vddk_6_5");
  LoadOptions(std::nullopt, "/etc/vddk.conf");
  log_capture_t capture;
  CDiskLibContext context;
  context.SetVddkApiVersion(6, 5);
  EXPECT_EQ(first_msg_of([&] { context.SetVddkApiVersion(6, 7); }), "VDDK API version is already set");
  context.GetVddkApi();
  EXPECT_EQ(capture.text().find("VDDK API version is not specified"), std::string::npos);
  EXPECT_EQ(control->CallsOf("VixDiskLib_InitEx").at(0).text,
            "VixDiskLib_InitEx 6.5 '" + m_dir / "vddk_6_5" + "' '/etc/vddk.conf'");
}

TEST_F(DiskLibContextTest, UnsupportedReleaseFailsEveryTime) {
  LoadOptions(Version(6, 1));
  CDiskLibContext context;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(first_msg_of([&] { context.GetVddkApi(); }), "Unsupported VDDK version: 6.1");
  }
}

TEST_F(DiskLibContextTest, FailedLoadCachesNothingAndTheNextRequestTriesAgain) {
  CDiskLibContext context;
  context.SetVddkApiVersion(6, 7);
  const std::string what = what_of([&] { context.GetVddkApi(); });
#ifdef _WIN32
  // The process is adapted to the library first: the missing folder fails
  // at its current-folder step, before the binding is made.
  EXPECT_NE(what.find("SetCurrentDirectory(" + m_dir / "vddk_6_7" + ") function call failed."), std::string::npos)
      << what;
#else
  EXPECT_NE(what.find("Failed to load VDDK library. Version: 6.7, directory: '" + m_dir / "vddk_6_7" + "'"),
            std::string::npos)
      << what;
#endif
  EXPECT_NE(what.find("Failed to initialize MTA VDDK apartment"), std::string::npos) << what;
  auto control = Install("vddk_6_7");
  EXPECT_NE(context.GetVddkApi(), nullptr);
  EXPECT_EQ(control->CallsOf("VixDiskLib_InitEx").size(), 1u);
}

}  // namespace
}  // namespace disklib
