// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/options_registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/options/options.h"
#include "tests/logging/options/options_test_util.h"

namespace {

using options_test::Error;
using options_test::Info;
using options_test::record_t;
using options_test::Trace;
using options_test::Warning;
using ::testing::StartsWith;

const std::wstring kKey = L"SOFTWARE\\Kolva\\Kolva Kolvadesk";

class RegistryOptions : public ::testing::Test {
 protected:
  void Load() {
    options.Load([&](const std::wstring& location) { return win::CreateOptionsSource(registry, location); });
  }
  std::string ThreadLine() const {
    return util::str_format("\nAn exception was thrown from thread [%1].", util::to_str(exc::current_thread_id()));
  }

  win::memory_registry_t registry;
  CAgentOptions options;
  options_test::log_recorder_t log;
};

TEST_F(RegistryOptions, HeldValueIsLoggedUnderItsLabel) {
  registry.SetDword(kKey, L"CollectBackupStat", 1);
  Load();
  EXPECT_EQ(log.records, (std::vector<record_t>{Trace(0, "Loading options."), Info(1, "COLLECT BACKUP STAT: 1")}));
  EXPECT_TRUE(options.IsCollectBackupStat());
}

TEST_F(RegistryOptions, DwordBitsReadAsSignedOrUnsignedByOptionType) {
  registry.SetDword(kKey, L"MtaThreadMaxIdleDays", 0xFFFFFFFF);
  registry.SetDword(kKey, L"PipelineMaxSparseSizeMb", 0xFFFFFFFF);
  registry.SetDword(kKey, L"CheckLZ4", 2);
  registry.SetQword(kKey, L"MaxQuotaAllocationSize", 0x100000000ull);
  Load();
  EXPECT_EQ(options.GetMtaThreadMaxIdleMs(), -86400000);
  EXPECT_EQ(options.GetPipelineMaxSparseSizeMb(), 4294967295u);
  EXPECT_TRUE(options.IsCheckLZ4());
  EXPECT_EQ(options.GetMaxQuotaAllocationSize(), 0x100000000ull);
  EXPECT_THAT(log.Texts(),
              ::testing::ElementsAre("Loading options.", "LZ4 DECOMPRESSION TEST: 1", "MTA THREAD MAX IDLE,DAYS: -1",
                                     "Pipeline Max Sparse Size, MiB: 4294967295",
                                     "Maximum quota allocation size in bytes: 4294967296"));
}

TEST_F(RegistryOptions, ValueOfTheWrongTypeKeepsTheDefaultAndNamesTheOption) {
  registry.SetDword(kKey, L"MaxQuotaAllocationSize", 5);
  registry.SetString(kKey, L"PipelineTimeoutSecs", L"3600");
  Load();
  EXPECT_EQ(options.GetMaxQuotaAllocationSize(), 2147483648u);
  EXPECT_EQ(options.GetPipelineTimeoutSecs(), 1800);
  EXPECT_EQ(log.records, (std::vector<record_t>{
                             Trace(0, "Loading options."),
                             Error("Unable to retrieve registry option 'PipelineTimeoutSecs'\n"
                                   "Unexpected registry type: [1].\n"
                                   "--tr:Cannot retrieve a registry value. Value name: [PipelineTimeoutSecs]." +
                                   ThreadLine()),
                             Error("Unable to retrieve registry option 'MaxQuotaAllocationSize'\n"
                                   "Unexpected registry type: [4].\n"
                                   "--tr:Cannot retrieve a registry value. Value name: [MaxQuotaAllocationSize]." +
                                   ThreadLine())}));
}

TEST_F(RegistryOptions, FailedQueryKeepsTheDefaultAndLoadGoesOn) {
  registry.FailQuery(kKey, L"PerfBufSize", "Access is denied.");
  registry.SetDword(kKey, L"MaxRwFlushCntr", 7);
  Load();
  EXPECT_EQ(options.GetPerfBufSize(), 20971520u);
  EXPECT_EQ(options.GetMaxRwFlushCntr(), 7);
  ASSERT_EQ(log.records.size(), 3u);
  EXPECT_EQ(log.records[1], Error("Unable to retrieve registry option 'PerfBufSize'\nAccess is denied.\n"
                                  "--tr:Cannot retrieve a registry value. Value name: [PerfBufSize]." +
                                  ThreadLine()));
  EXPECT_EQ(log.records[2], Info(1, "Non-default option 'MaxRwFlushCntr': 7"));
}

TEST_F(RegistryOptions, StringsAreTakenLiterallyUpToTheirTerminator) {
  registry.SetString(kKey, L"MiniDumpModeType", L"%TEMP%\\dumps", win::kRegExpandSz);
  registry.SetString(kKey, L"VddkConfigPath", std::wstring(L"C:\\vddk.ini\0junk", 16));
  registry.SetString(kKey, L"CustomTempDirPath", L"D:\\\u00E9t\u00E9");
  Load();
  EXPECT_EQ(options.GetMiniDumpModeType(), "%TEMP%\\dumps");
  EXPECT_EQ(options.GetVddkConfigPath(), "C:\\vddk.ini");
  EXPECT_EQ(options.GetCustomTempDirPath(), "D:\\\xC3\xA9t\xC3\xA9");
}

TEST_F(RegistryOptions, NamesAreMatchedWithoutRegardToCase) {
  registry.SetDword(L"software\\kolva\\KOLVA KOLVADESK", L"pipelinetimeoutsecs", 60);
  Load();
  EXPECT_EQ(options.GetPipelineTimeoutSecs(), 60);
}

TEST_F(RegistryOptions, MissingKeyIsAWarningAndEveryDefaultStays) {
  registry.FailOpen(kKey, "Access is denied.");
  Load();
  EXPECT_EQ(log.records,
            (std::vector<record_t>{Trace(0, "Loading options."),
                                   Warning("Unable to open registry key with product options. Registry path: "
                                           "SOFTWARE\\Kolva\\Kolva Kolvadesk\nAccess is denied.")}));
  EXPECT_EQ(options.GetPipelineTimeoutSecs(), 1800);
}

TEST_F(RegistryOptions, MissingValuesAreSilent) {
  registry.AddKey(kKey);
  Load();
  EXPECT_EQ(log.records, (std::vector<record_t>{Trace(0, "Loading options.")}));
}

TEST(RegistryQueries, AbsentIsEmptyAndTypesAreChecked) {
  win::memory_registry_t registry;
  registry.SetQword(kKey, L"Big", 1);
  registry.SetValue(kKey, L"Blob", win::reg_value_t{win::kRegBinary, 0, L""});
  const auto key = registry.OpenKey(kKey);
  EXPECT_FALSE(win::QueryDword(*key, L"None").has_value());
  EXPECT_EQ(win::QueryQword(*key, L"Big"), std::optional<std::uint64_t>(1));
  try {
    win::QueryString(*key, L"Blob");
    FAIL() << "binary read as text";
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unexpected registry type: [3].\n--tr:Cannot retrieve a registry value. Value name: [Blob].");
  }
}

}  // namespace
