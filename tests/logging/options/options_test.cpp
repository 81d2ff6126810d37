// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/options.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/registry.h"
#include "core/util/text_conv.h"
#include "logging/options/config_file.h"
#include "logging/options/options_source.h"
#include "tests/logging/options/options_test_util.h"

namespace {

using options_test::Error;
using options_test::Info;
using options_test::record_t;
using options_test::Trace;
using options_test::Warning;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(std::int32_t v) { return std::to_string(v); }
std::string Text(std::uint32_t v) { return std::to_string(v); }
std::string Text(std::uint64_t v) { return std::to_string(v); }
std::string Text(const std::string& v) { return "\"" + v + "\""; }
std::string Text(double v) { return util::to_str(v, 2); }

// A source that holds every key (but those it is told to leave out) and
// records which typed read asked for which key.
class recording_source_t : public options_source_t {
 public:
  struct call_t {
    std::string key;
    std::string type;
    bool operator==(const call_t&) const = default;
  };

  explicit recording_source_t(std::vector<call_t>& calls, std::vector<std::string> absent = {})
      : m_calls(calls), m_absent(std::move(absent)) {}

  bool TryGetBool(const std::string& key, bool& value) override { return Answer(key, "bool", value, true); }
  bool TryGetInt(const std::string& key, std::int32_t& value) override { return Answer(key, "int32", value, -7); }
  bool TryGetDword(const std::string& key, std::uint32_t& value) override { return Answer(key, "uint32", value, 7u); }
  bool TryGetQword(const std::string& key, std::uint64_t& value) override {
    return Answer(key, "uint64", value, std::uint64_t{7});
  }
  bool TryGetString(const std::string& key, std::string& value) override {
    return Answer(key, "string", value, std::string("s"));
  }
  bool TryGetWString(const std::string& key, std::wstring& value) override {
    return Answer(key, "wstring", value, std::wstring(L"s"));
  }

 private:
  template <class T>
  bool Answer(const std::string& key, const char* type, T& field, T value) {
    m_calls.push_back({key, type});
    for (const std::string& absent : m_absent) {
      if (absent == key) return false;
    }
    field = value;
    return true;
  }

  std::vector<call_t>& m_calls;
  std::vector<std::string> m_absent;
};

// Rows of the options table written out by hand: position, key, type, log
// label (empty: logged under the key) and the default as the getter gives it.
struct sample_row_t {
  int row;
  const char* key;
  const char* type;
  const char* label;
  const char* defaultText;
  std::function<std::string(const CAgentOptions&)> get;
};

const std::vector<sample_row_t>& SampleRows() {
  using O = CAgentOptions;
  static const std::vector<sample_row_t> rows = {
      {1, "CollectRestoreStat", "bool", "COLLECT RESTORE STAT", "false",
       [](const O& o) { return Text(o.IsCollectRestoreStat()); }},
      {2, "CollectBackupStat", "bool", "COLLECT BACKUP STAT", "false",
       [](const O& o) { return Text(o.IsCollectBackupStat()); }},
      {12, "WanLiveTargetRedirectRead", "bool", "Wan live target redirect read", "false",
       [](const O& o) { return Text(o.IsWanLiveTargetRedirectRead()); }},
      {17, "PerfBufSize", "uint32", "", "20971520", [](const O& o) { return Text(o.GetPerfBufSize()); }},
      {18, "BufReaderMaxDataSize", "uint32", "BufReader MAX DATA SIZE", "524288000",
       [](const O& o) { return Text(o.GetBufReaderMaxDataSize()); }},
      {21, "MaxRwFlushCntr", "int32", "", "1000", [](const O& o) { return Text(o.GetMaxRwFlushCntr()); }},
      {24, "EnableTrafficControl", "bool", "TRAFFIC CONTROL", "true",
       [](const O& o) { return Text(o.IsEnableTrafficControl()); }},
      {25, "MiniDumpModeType", "string", "MINIDUMP MODE TYPE", "\"Normal\"",
       [](const O& o) { return Text(o.GetMiniDumpModeType()); }},
      {28, "MtaThreadMaxIdleDays", "int32", "MTA THREAD MAX IDLE,DAYS", "1209600000",  // 14 days in ms
       [](const O& o) { return Text(o.GetMtaThreadMaxIdleMs()); }},
      {29, "PipelineTimeoutSecs", "int32", "PIPELINE TIMEOUT, SEC", "1800",
       [](const O& o) { return Text(o.GetPipelineTimeoutSecs()); }},
      {31, "PipelineMaxSparseSizeMb", "uint32", "Pipeline Max Sparse Size, MiB", "10240",
       [](const O& o) { return Text(o.GetPipelineMaxSparseSizeMb()); }},
      {35, "WorkaroundPollDefaultCallbackWorkCrash", "bool", "", "true",
       [](const O& o) { return Text(o.IsWorkaroundPollDefaultCallbackWorkCrash()); }},
      {45, "VhdDiskPreReadQueueDepth", "uint32", "VHD DDISK PREREAD QUEUE DEPTH", "8",
       [](const O& o) { return Text(o.GetVhdDiskPreReadQueueDepth()); }},
      {56, "TapeCheckBlockHeaderCrc", "bool", "TAPE VERIFY CommonBlockHeader CHECKSUM", "true",
       [](const O& o) { return Text(o.IsTapeCheckBlockHeaderCrc()); }},
      {63, "TapeAgentIORetries", "bool", "TAPE RETRY COUNT PER OPERATION", "false",
       [](const O& o) { return Text(o.IsTapeAgentIORetries()); }},
      {66, "NdmpBackupSocketTimeoutInMin", "uint64", "Timeout for ndmp backup socket in min", "600",  // seconds
       [](const O& o) { return Text(o.GetNdmpBackupSocketTimeoutSec()); }},
      {74, "RpcFileHandleIdleHours", "uint32", "Installer keep file handle timeout, HOUR", "1",
       [](const O& o) { return Text(o.GetRpcFileHandleIdleHours()); }},
      {81, "XDRBufInitialSize", "int32", "XDR Buffer initial size", "128",
       [](const O& o) { return Text(o.GetXDRBufInitialSize()); }},
      {84, "VddkConfigPath", "string", "VDDK configuration path", "\"\"",
       [](const O& o) { return Text(o.GetVddkConfigPath()); }},
      {90, "VddkVersion", "uint32", "", "393216", [](const O& o) { return Text(o.GetVddkVersion()); }},
      {102, "FsAwareItemToDeleteMinSize", "uint64", "", "0",
       [](const O& o) { return Text(o.GetFsAwareItemToDeleteMinSize()); }},
      {106, "UseTLSv12ForNfc", "uint32", "", "1", [](const O& o) { return Text(o.GetUseTLSv12ForNfc()); }},
      {112, "AzureReconnectsCount", "int32", "", "100", [](const O& o) { return Text(o.GetAzureReconnectsCount()); }},
      {116, "StgOversizeMbLimit", "int32", "", "15728640", [](const O& o) { return Text(o.GetStgOversizeLimitMb()); }},
      {118, "MaxUploadStopTimeoutMs", "int32", "MAX UPLOAD TIMEOUT (ms)", "7200000",
       [](const O& o) { return Text(o.GetMaxUploadStopTimeoutMs()); }},
      {119, "SrvSessionConnAwaitTimeoutMs", "int32", "SERVER SESSIONS AWAIT TIMEOUT (ms)", "3600000",
       [](const O& o) { return Text(o.GetSrvSessionConnAwaitTimeoutMs()); }},
      {120, "IscsiMountTimeoutMs", "uint32", "", nullptr, nullptr},
      {132, "IRReadCachePerDiskMB", "uint32", "Restore cache size, MB", "4294967295",
       [](const O& o) { return Text(o.GetIRReadCachePerDiskMB()); }},
      {137, "DiskMakeWritableCompareControllerInquery", "bool",
       "In MakeWriteableDiskInquery command compare controller inquery", "false",
       [](const O& o) { return Text(o.IsDiskMakeWritableCompareControllerInquery()); }},
      {139, "ThrottlingAsyncSyncPercent", "int32", "", "0.45",
       [](const O& o) { return Text(o.GetThrottlingAsyncSyncRatio()); }},
      {140, "ThrottlingMaxPercent", "int32", "", "0.90", [](const O& o) { return Text(o.GetThrottlingMaxRatio()); }},
      {141, "TempDrvCacheDir", "string", "", "\"\"", [](const O& o) { return Text(o.GetTempDrvCacheDir()); }},
      {142, "WriteCacheDirectory", "string", "", "\"\"", [](const O& o) { return Text(o.GetWriteCacheDirectory()); }},
      {143, "IscsiForceBindAny", "bool",
       "Force iSCSI target to bind to ANY interface in addition to resolved IP addresses", "false",
       [](const O& o) { return Text(o.IsIscsiForceBindAny()); }},
      {149, "S3ConcurrentTaskLimit", "uint32", "", "64", [](const O& o) { return Text(o.GetS3ConcurrentTaskLimit()); }},
      {157, "NfcMaxSizeForRewritingRetry", "uint32", "", "33554432",
       [](const O& o) { return Text(o.GetNfcMaxSizeForRewritingRetry()); }},
      {163, "IsSparseWriteDisabled", "bool", "", "false", [](const O& o) { return Text(o.IsSparseWriteDisabled()); }},
      {166, "CustomTempDirPath", "string", "", "\"\"", [](const O& o) { return Text(o.GetCustomTempDirPath()); }},
      {170, "S3ListObjectsCompatibility", "bool", "", "true",
       [](const O& o) { return Text(o.IsS3ListObjectsCompatibility()); }},
      {171, "SharedMemBufferSizeKb", "uint32", "", "524288",  // bytes
       [](const O& o) { return Text(o.GetSharedMemBufferSize()); }},
      {175, "IRReadCacheBlockSize", "uint32", "", "524288",
       [](const O& o) { return Text(o.GetIRReadCacheBlockSize()); }},
      {176, "IRReadCachePerDiskMB", "uint32", "", "4294967295",
       [](const O& o) { return Text(o.GetIRReadCachePerDiskMB()); }},
      {178, "DevicePreReadBufSize", "uint32", "Device preread buffer size", "4194304",
       [](const O& o) { return Text(o.GetDevicePreReadBufSize()); }},
      {180, "MaxQuotaAllocationSize", "uint64", "Maximum quota allocation size in bytes", "2147483648",
       [](const O& o) { return Text(o.GetMaxQuotaAllocationSize()); }},
  };
  return rows;
}

// Every sampled getter, and the settings Load sets beside the fields, as on a new object.
void ExpectDefaults(const CAgentOptions& options) {
  const CAgentOptions defaults;
  for (const sample_row_t& row : SampleRows()) {
    if (row.get) {
      EXPECT_EQ(row.get(options), row.get(defaults)) << row.key;
    }
  }
  EXPECT_FALSE(options.IsTapeBlockSizeSet());
  EXPECT_FALSE(options.GetWaitForSequenceReaderCreationSec().has_value());
}

std::string ExpectedLine(const sample_row_t& row, const std::string& value) {
  return std::string(row.label).empty() ? "Non-default option '" + std::string(row.key) + "': " + value
                                        : std::string(row.label) + ": " + value;
}

std::string ValueOfRecordingSource(const std::string& type) {
  if (type == "bool") return "1";
  if (type == "int32") return "-7";
  if (type == "string") return "s";
  return "7";
}

TEST(AgentOptionsTable, SampledRowsHaveTheirDefaults) {
  const CAgentOptions options;
  for (const sample_row_t& row : SampleRows()) {
    if (!row.get) continue;
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.get(options), row.defaultText);
  }
  EXPECT_FALSE(options.GetWaitForSequenceReaderCreationSec().has_value());
  EXPECT_FALSE(options.IsTapeBlockSizeSet());
  EXPECT_EQ(options.GetNetworkIdleTimeoutHours(), 24);
  EXPECT_FALSE(options.IsNumaForceClientsUseSameNode());
  EXPECT_TRUE(options.IsS3CertificateValidationEnabled());
  EXPECT_EQ(options.GetSettingsLocation(), L"SOFTWARE\\Kolva\\Kolva Kolvadesk");
}

// Where the first call at or after `from` that read `key` stands among the
// calls; calls.size() when none did. Rows are found by key, so a new row in
// the table moves positions without breaking anything (one key has two rows,
// hence the start).
std::size_t PositionOf(const std::vector<recording_source_t::call_t>& calls, const std::string& key,
                       std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i].key == key) return i;
  return calls.size();
}

TEST(AgentOptionsTable, LoadReadsEveryRowInOrderWithItsTypeAndLogsItsLabel) {
  std::vector<recording_source_t::call_t> calls;
  CAgentOptions options;
  options_test::log_recorder_t log;
  options.Load([&](const std::wstring&) { return std::make_unique<recording_source_t>(calls); });

#define EXTRACT_COUNT_ROW(...) +1
  constexpr std::size_t kTableRows = 0 EXTRACT_AGENT_OPTIONS(EXTRACT_COUNT_ROW);
#undef EXTRACT_COUNT_ROW
  // StgOversizeGbLimit is not read once StgOversizeMbLimit was held.
  ASSERT_EQ(calls.size(), kTableRows - 1);
  EXPECT_EQ(PositionOf(calls, "StgOversizeGbLimit"), calls.size());
  ASSERT_EQ(log.records.size(), 1u + calls.size()) << "one line per row read";
  EXPECT_EQ(log.records.front(), Trace(0, "Loading options."));

  // SampleRows lists its rows in table order: they are read in that order.
  std::size_t from = 0;
  for (const sample_row_t& row : SampleRows()) {
    SCOPED_TRACE(row.key);
    const std::size_t at = PositionOf(calls, row.key, from);
    ASSERT_LT(at, calls.size()) << "not read, or read out of table order";
    EXPECT_EQ(calls[at].type, row.type);
    EXPECT_EQ(log.records[1 + at], Info(1, ExpectedLine(row, ValueOfRecordingSource(row.type))));
    from = at + 1;
  }
  const std::size_t wait = PositionOf(calls, "WaitForSequenceReaderCreationSec");
  ASSERT_LT(wait, calls.size());
  EXPECT_EQ(log.records[1 + wait].text, "WAIT FOR SEQUENCE READER CREATION (SEC): 7");
}

TEST(AgentOptionsTable, OversizeGigabytesAreReadOnlyWithoutTheMegabytes) {
  std::vector<recording_source_t::call_t> held;
  std::vector<recording_source_t::call_t> calls;
  CAgentOptions options;
  options.Load([&](const std::wstring&) { return std::make_unique<recording_source_t>(held); });
  options_test::log_recorder_t log;
  options.Load([&](const std::wstring&) {
    return std::make_unique<recording_source_t>(calls, std::vector<std::string>{"StgOversizeMbLimit"});
  });
  ASSERT_EQ(calls.size(), held.size() + 1);
  const std::size_t megabytes = PositionOf(calls, "StgOversizeMbLimit");
  ASSERT_LT(megabytes + 1, calls.size());
  EXPECT_EQ(calls[megabytes + 1], (recording_source_t::call_t{"StgOversizeGbLimit", "int32"}));
  EXPECT_THAT(log.Texts(), ::testing::Contains("Non-default option 'StgOversizeGbLimit': -7"));
  EXPECT_EQ(options.GetStgOversizeLimitMb(), -7 * 1024);
}

class AgentOptionsFile : public ::testing::Test {
 protected:
  // Loads from a configuration file holding the text.
  void LoadFile(const std::string& content) {
    m_path = m_dir.File("KolvaAgentConfig", content);
    LoadPath(m_path);
  }
  void LoadPath(const std::string& path) {
    options.Load([&](const std::wstring& location) { return lin::CreateOptionsSource(location, path); });
  }
  // What a file source logs before its option lines.
  std::vector<record_t> Opening() const { return {Trace(0, "Loading options."), Trace(1, m_path + " was found.")}; }
  std::string ThreadLine() const {
    return util::str_format("\nAn exception was thrown from thread [%1].", util::to_str(exc::current_thread_id()));
  }

  options_test::temp_dir_t m_dir;
  std::string m_path;
  CAgentOptions options;
  options_test::log_recorder_t log;
};

TEST_F(AgentOptionsFile, OneHeldOptionLogsExactlyItsLabelledLine) {
  LoadFile("CollectBackupStat = yes\n");
  std::vector<record_t> expected = Opening();
  expected.push_back(Info(1, "COLLECT BACKUP STAT: 1"));
  EXPECT_EQ(log.records, expected);
  EXPECT_TRUE(options.IsCollectBackupStat());
}

TEST_F(AgentOptionsFile, RepeatedKeyRejectsTheWholeFileAndKeepsEveryDefault) {
  LoadFile(
      "CollectBackupStat = yes\n"
      "collectbackupstat = no\n");
  std::vector<record_t> expected = Opening();
  expected.push_back(Info(0, "Loading options. Failed."));
  expected.push_back(
      Error("Failed to load registry options.\n"
            "Option is duplicated at line 2: 'collectbackupstat = no'\n"
            "--tr:Failed to parse configuration file" +
            ThreadLine()));
  EXPECT_EQ(log.records, expected);
  EXPECT_FALSE(options.IsCollectBackupStat());
  ExpectDefaults(options);
}

TEST_F(AgentOptionsFile, FaultyLineDropsTheValidLinesBeforeIt) {
  LoadFile(
      "PipelineTimeoutSecs = 60\n"
      "MiniDumpModeType = Full\n"
      "MaxQuotaAllocationSize = 5\n"
      "PerfBufSize = 1\n"
      "TapeBlockSize = 512\n"
      "no equals sign here\n");
  ASSERT_FALSE(log.records.empty());
  EXPECT_THAT(log.records.back().text, StartsWith("Failed to load registry options.\nIncorrect string at line 6: "
                                                  "'no equals sign here'\n"));
  ExpectDefaults(options);
  EXPECT_EQ(options.GetTapeBlockSize(), 65536u);
}

TEST_F(AgentOptionsFile, NoFileLogsOnlyTheOpeningLine) {
  LoadPath(m_dir.Path("absent"));
  EXPECT_EQ(log.records, (std::vector<record_t>{Trace(0, "Loading options.")}));
  ExpectDefaults(options);
}

// A link to itself is a Linux build's way to make a file that cannot be opened.
#ifndef _WIN32
TEST_F(AgentOptionsFile, UnopenableFileIsReportedAndKeepsTheDefaults) {
  const std::string path = m_dir.Path("loop");
  ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
  LoadPath(path);
  ASSERT_EQ(log.records.size(), 3u);
  EXPECT_EQ(log.records[1], Info(0, "Loading options. Failed."));
  EXPECT_THAT(log.records[2].text, StartsWith("Failed to load registry options.\n"));
  EXPECT_THAT(log.records[2].text, HasSubstr("Cannot open configuration file [" + path + "]."));
}
#endif

TEST_F(AgentOptionsFile, HeldKeyIsLoggedWhateverItsValueAndTwiceForTheDoubleRow) {
  LoadFile(
      "perfbufsize = 20971520\n"
      "IRReadCachePerDiskMB = 5\n");
  std::vector<record_t> expected = Opening();
  expected.push_back(Info(1, "Non-default option 'PerfBufSize': 20971520"));
  expected.push_back(Info(1, "Restore cache size, MB: 5"));
  expected.push_back(Info(1, "Non-default option 'IRReadCachePerDiskMB': 5"));
  EXPECT_EQ(log.records, expected);
  EXPECT_EQ(options.GetIRReadCachePerDiskMB(), 5u);
}

TEST_F(AgentOptionsFile, RulesOfSingleRowsApplyAfterTheLineShowsTheConfiguredValue) {
  LoadFile(
      "MaxUploadStopTimeoutMs = 5\n"
      "SrvSessionConnAwaitTimeoutMs = 1000\n"
      "MtaThreadMaxIdleDays = -1\n"
      "StgOversizeGbLimit = 3\n"
      "WaitForSequenceReaderCreationSec = 0\n"
      "TapeBlockSize = 65536\n");
  std::vector<record_t> expected = Opening();
  expected.push_back(Info(1, "MTA THREAD MAX IDLE,DAYS: -1"));
  expected.push_back(Info(1, "TAPE BLOCK SIZE: 65536"));
  expected.push_back(Info(1, "WAIT FOR SEQUENCE READER CREATION (SEC): 0"));
  expected.push_back(Info(1, "Non-default option 'StgOversizeGbLimit': 3"));
  expected.push_back(Info(1, "MAX UPLOAD TIMEOUT (ms): 5"));
  expected.push_back(Info(1, "SERVER SESSIONS AWAIT TIMEOUT (ms): 1000"));
  EXPECT_EQ(log.records, expected);
  EXPECT_EQ(options.GetMaxUploadStopTimeoutMs(), 10000);
  EXPECT_EQ(options.GetSrvSessionConnAwaitTimeoutMs(), 600000);
  EXPECT_EQ(options.GetMtaThreadMaxIdleMs(), -86400000);
  EXPECT_EQ(options.GetStgOversizeLimitMb(), 3072);
  EXPECT_EQ(options.GetWaitForSequenceReaderCreationSec(), std::optional<std::uint32_t>(0));
  EXPECT_TRUE(options.IsTapeBlockSizeSet());
}

TEST_F(AgentOptionsFile, TimeoutsAtOrAboveTheirMinimumStay) {
  LoadFile("MaxUploadStopTimeoutMs = 20000\nSrvSessionConnAwaitTimeoutMs = 600000\n");
  EXPECT_EQ(options.GetMaxUploadStopTimeoutMs(), 20000);
  EXPECT_EQ(options.GetSrvSessionConnAwaitTimeoutMs(), 600000);
}

TEST_F(AgentOptionsFile, OversizeMegabytesWinOverGigabytes) {
  LoadFile("StgOversizeGbLimit = 2\nStgOversizeMbLimit = 100\n");
  EXPECT_EQ(options.GetStgOversizeLimitMb(), 100);
  EXPECT_THAT(log.Texts(),
              ElementsAre("Loading options.", m_path + " was found.", "Non-default option 'StgOversizeMbLimit': 100"));
}

TEST_F(AgentOptionsFile, OversizeGigabytesBeyondThirtyTwoBitsOfMegabytesAreRefused) {
  // 4194304 GiB shifted left by 10 bits in 32 bits would be a limit of 0.
  LoadFile("StgOversizeGbLimit = 4194304\n");
  EXPECT_EQ(options.GetStgOversizeLimitMb(), 15728640);
  ASSERT_EQ(log.records.size(), 4u);
  EXPECT_EQ(log.records[2], Info(1, "Non-default option 'StgOversizeGbLimit': 4194304"));
  EXPECT_EQ(log.records[3],
            Error("Unable to retrieve registry option 'StgOversizeGbLimit'\n"
                  "Storage oversize limit of 4194304 GiB is out of range: the limit in MiB must lie within "
                  "-2147483648..2147482624." +
                  ThreadLine()));
}

TEST_F(AgentOptionsFile, LargestOversizeGigabytesStillFit) {
  LoadFile("StgOversizeGbLimit = 2097151\n");
  EXPECT_EQ(options.GetStgOversizeLimitMb(), 2097151 * 1024);
}

TEST_F(AgentOptionsFile, ValueThatIsNotANumberKeepsItsDefaultAndTheRestLoads) {
  LoadFile(
      "PipelineTimeoutSecs = 12abc\nPipelineMaxSparseSizeMb = 4294967296\nCollectBackupStat = true # on\n"
      "CollectRestoreStat = on\n");
  EXPECT_EQ(options.GetPipelineTimeoutSecs(), 1800);
  EXPECT_EQ(options.GetPipelineMaxSparseSizeMb(), 10240u);
  EXPECT_FALSE(options.IsCollectBackupStat());
  EXPECT_TRUE(options.IsCollectRestoreStat());
  std::vector<record_t> expected = Opening();
  expected.push_back(Info(1, "COLLECT RESTORE STAT: 1"));
  expected.push_back(
      Error("Unable to retrieve registry option 'CollectBackupStat'\n"
            "Value 'true # on' is neither yes, no, true, false, on, off nor an unsigned 32-bit decimal "
            "number." +
            ThreadLine()));
  expected.push_back(
      Error("Unable to retrieve registry option 'PipelineTimeoutSecs'\n"
            "Value '12abc' is not a signed 32-bit decimal number." +
            ThreadLine()));
  expected.push_back(
      Error("Unable to retrieve registry option 'PipelineMaxSparseSizeMb'\n"
            "Value '4294967296' is not an unsigned 32-bit decimal number." +
            ThreadLine()));
  EXPECT_EQ(log.records, expected);
}

TEST_F(AgentOptionsFile, StringValuesKeepTheirText) {
  LoadFile("MiniDumpModeType = Full Memory\nVddkConfigPath = /etc/vddk conf=1\n");
  EXPECT_EQ(options.GetMiniDumpModeType(), "Full Memory");
  EXPECT_EQ(options.GetVddkConfigPath(), "/etc/vddk conf=1");
  EXPECT_THAT(log.Texts(), ::testing::Contains("VDDK configuration path: /etc/vddk conf=1"));
}

TEST(AgentOptionsGetters, MtaIdleTimeIsCappedAtTwentyFourDaysWithAWarningOnEveryCall) {
  struct case_t {
    const char* days;
    std::int32_t ms;
    int warnings;
  };
  for (const case_t& c : {case_t{"24", 2073600000, 0}, case_t{"25", 2073600000, 2}, case_t{"0", 0, 0},
                          case_t{"-1", -86400000, 0}, case_t{"-30", std::numeric_limits<std::int32_t>::min(), 0}}) {
    SCOPED_TRACE(c.days);
    CAgentOptions options;
    options_test::temp_dir_t dir;
    const std::string path = dir.File("config", std::string("MtaThreadMaxIdleDays = ") + c.days);
    options.Load([&](const std::wstring& location) { return lin::CreateOptionsSource(location, path); });
    options_test::log_recorder_t log;
    EXPECT_EQ(options.GetMtaThreadMaxIdleMs(), c.ms);
    EXPECT_EQ(options.GetMtaThreadMaxIdleMs(), c.ms);
    std::vector<record_t> expected(
        c.warnings,
        Warning(std::string("MtaThreadMaxIdleDays cannot be bigger then 24. MtaThreadMaxIdleDays value: ") + c.days));
    EXPECT_EQ(log.records, expected);
  }
}

TEST(AgentOptionsGetters, ConversionsSaturateInsteadOfWrapping) {
  CAgentOptions options;
  options_test::temp_dir_t dir;
  const std::string path = dir.File("config",
                                    "RepoBusyTimeoutSec = 3000000\n"
                                    "SharedMemBufferSizeKb = 4194304\n"
                                    "NdmpBackupSocketTimeoutInMin = 18446744073709551615\n"
                                    "ThrottlingMaxPercent = 150\n");
  options.Load([&](const std::wstring& location) { return lin::CreateOptionsSource(location, path); });
  EXPECT_EQ(options.GetRepoBusyTimeoutMs(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(options.GetSharedMemBufferSize(), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(options.GetNdmpBackupSocketTimeoutSec(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_DOUBLE_EQ(options.GetThrottlingMaxRatio(), 1.5);
}

TEST(AgentOptionsInstance, IsOneObject) { EXPECT_EQ(&CAgentOptions::Instance(), &CAgentOptions::Instance()); }

class AgentOptionsByName : public ::testing::Test {
 protected:
  CAgentOptions options;
  options_test::log_recorder_t log;
};

TEST_F(AgentOptionsByName, MatchesNamesWithoutRegardToCaseAndLogsTheChange) {
  options.SetOptionByName("networkidletimeout", "12");
  EXPECT_EQ(options.GetNetworkIdleTimeoutHours(), 12);
  EXPECT_EQ(log.records, (std::vector<record_t>{
                             Info(0, "Defined non-default option value : option 'networkidletimeout', value '12'."),
                             Info(0, "Traffic control timeout, hours: '12'.")}));
}

TEST_F(AgentOptionsByName, UnknownNameIsAWarning) {
  options.SetOptionByName("NoSuchOption", "1");
  EXPECT_EQ(log.records,
            (std::vector<record_t>{Info(0, "Defined non-default option value : option 'NoSuchOption', value '1'."),
                                   Warning("Unknown agent option: 'NoSuchOption'.")}));
}

TEST_F(AgentOptionsByName, EachNameSetsItsOptionAndWritesItsLine) {
  struct case_t {
    const char* name;
    const char* value;
    const char* line;  // after the first line; nullptr: none
    std::function<std::string(const CAgentOptions&)> get;
    const char* expected;
  };
  using O = CAgentOptions;
  const case_t cases[] = {
      {"DumpCorruptedTraffic", "TRUE", nullptr, [](const O& o) { return Text(o.IsDumpCorruptedTraffic()); }, "true"},
      {"EnableTrafficControl", "0", nullptr, [](const O& o) { return Text(o.IsEnableTrafficControl()); }, "false"},
      {"RepoBusyTimeoutSec", " 42xyz", "Repository busy timeout, seconds: '42'.",
       [](const O& o) { return Text(o.GetRepoBusyTimeoutMs()); }, "42000"},
      {"CollectBackupStat", "yes", "Perflog: collecting backup statistics: enabled.",
       [](const O& o) { return Text(o.IsCollectBackupStat()); }, "true"},
      {"CollectBackupStat", "false", nullptr, [](const O& o) { return Text(o.IsCollectBackupStat()); }, "false"},
      {"StgOversizeGbLimit", "2", "Storage oversize limit: '2048' MiB.",
       [](const O& o) { return Text(o.GetStgOversizeLimitMb()); }, "2048"},
      {"DisableStgKeyValidation", "1", nullptr, [](const O& o) { return Text(o.IsDisableStgKeyValidation()); }, "true"},
      {"NotificationTimeoutSec", "-5", "Notification timeout, seconds: '-5'.",
       [](const O& o) { return Text(o.GetNotificationTimeoutSec()); }, "-5"},
      {"VddkVmSearchPatch", "false", "VDDK VmSearch patch: disabled",
       [](const O& o) { return Text(o.IsVddkVmSearchPatch()); }, "false"},
      {"VddkNonUniqueUuidPatch", "x", "VddkNonUniqueUuidPatch: enabled",
       [](const O& o) { return Text(o.IsVddkNonUniqueUuidPatch()); }, "true"},
      {"VddkAsyncNfcBlocked", "true", "VddkAsyncNfcBlocked: enabled",
       [](const O& o) { return Text(o.IsVddkAsyncNfcBlocked()); }, "true"},
      {"VddkGlobalUuidPatch", "true", "VddkUuidInitPatch: enabled",
       [](const O& o) { return Text(o.IsVddkGlobalUuidPatch()); }, "true"},
      {"FsAwareItemToDeleteMinSize", "+8589934592", "FsAware file size limit: +8589934592",
       [](const O& o) { return Text(o.GetFsAwareItemToDeleteMinSize()); }, "8589934592"},
      {"S3MultipartUploadMinParts", "+3", "S3MultipartUploadMinParts: +3",
       [](const O& o) { return Text(o.GetS3MultipartUploadMinParts()); }, "3"},
      {"S3ConcurrentTaskLimit", "+16", "S3ConcurrentTaskLimit: 16",
       [](const O& o) { return Text(o.GetS3ConcurrentTaskLimit()); }, "16"},
      {"S3RequestRetryTotalTimeoutSec", "60", "S3RequestRetryTotalTimeoutSec: 60",
       [](const O& o) { return Text(o.GetS3RequestRetryTotalTimeoutSec()); }, "60"},
      {"AzureConcurrentTaskLimit", "9", "AzureConcurrentTaskLimit: 9",
       [](const O& o) { return Text(o.GetAzureConcurrentTaskLimit()); }, "9"},
      {"NfcMaxSizeForRewritingRetry", "1024", "NfcMaxSizeForRewritingRetry: 1024",
       [](const O& o) { return Text(o.GetNfcMaxSizeForRewritingRetry()); }, "1024"},
      {"NfcWritingRetryCount", "6", nullptr, [](const O& o) { return Text(o.GetNfcWritingRetryCount()); }, "6"},
      {"NfcWritingRetryTimeoutMs", "50", nullptr, [](const O& o) { return Text(o.GetNfcWritingRetryTimeoutMs()); },
       "50"},
      {"NfcRewritingRetryCount", "3", "NfcRewritingRetryCount: 3",
       [](const O& o) { return Text(o.GetNfcRewritingRetryCount()); }, "3"},
      {"NfcRewritingRetryTimeoutMs", "250", "NfcRewritingRetryTimeoutMs: 250",
       [](const O& o) { return Text(o.GetNfcRewritingRetryTimeoutMs()); }, "250"},
      {"NumaForceClientsUseSameNode", "True", "NumaForceClientsUseSameNode: True",
       [](const O& o) { return Text(o.IsNumaForceClientsUseSameNode()); }, "true"},
      {"DisableStgDelayLoading", "1", "DisableStgDelayLoading: 1",
       [](const O& o) { return Text(o.IsDisableStgDelayLoading()); }, "true"},
      {"MaxQuotaAllocationSize", "4294967296", "MaxQuotaAllocationSize: 4294967296",
       [](const O& o) { return Text(o.GetMaxQuotaAllocationSize()); }, "4294967296"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    CAgentOptions fresh;
    options_test::log_recorder_t local;
    fresh.SetOptionByName(c.name, c.value);
    EXPECT_EQ(c.get(fresh), c.expected);
    std::vector<std::string> lines{util::str_format("Defined non-default option value : option '%1', value '%2'.",
                                                    std::string(c.name), std::string(c.value))};
    if (c.line != nullptr) lines.push_back(c.line);
    EXPECT_EQ(local.Texts(), lines);
  }
}

// The names SetOptionByName takes, in the order of the rows: no other row is
// set by name (a test that needs another option loads it through a source).
TEST(AgentOptionsNamesSetByName, AreTheseRowsAlone) {
  EXPECT_EQ(CAgentOptions::NamesSetByName(),
            (std::vector<std::string>{"CollectBackupStat", "DumpCorruptedTraffic", "EnableTrafficControl",
                                      "RepoBusyTimeoutSec", "NotificationTimeoutSec", "VddkNonUniqueUuidPatch",
                                      "VddkVmSearchPatch", "VddkAsyncNfcBlocked", "VddkGlobalUuidPatch",
                                      "FsAwareItemToDeleteMinSize", "StgOversizeGbLimit", "DisableStgKeyValidation",
                                      "DisableStgDelayLoading", "S3MultipartUploadMinParts", "S3ConcurrentTaskLimit",
                                      "S3RequestRetryTotalTimeoutSec", "AzureConcurrentTaskLimit",
                                      "NfcMaxSizeForRewritingRetry", "NfcRewritingRetryCount",
                                      "NfcRewritingRetryTimeoutMs", "NfcWritingRetryCount", "NfcWritingRetryTimeoutMs",
                                      "MaxQuotaAllocationSize", "NetworkIdleTimeout", "NumaForceClientsUseSameNode"}));
}

// Only the rows that name a way to be set are set by name; the others are
// unknown names, whatever Load reads for them.
TEST_F(AgentOptionsByName, RowsWithoutAWayToBeSetAreUnknownNames) {
  for (const char* name : {"MaxUploadStopTimeoutMs", "PipelineTimeoutSecs", "StgOversizeMbLimit", "MiniDumpModeType",
                           "WaitForSequenceReaderCreationSec", "S3CertificateValidation"}) {
    SCOPED_TRACE(name);
    CAgentOptions fresh;
    options_test::log_recorder_t local;
    fresh.SetOptionByName(name, "20000");
    ExpectDefaults(fresh);
    const CAgentOptions defaults;
    EXPECT_EQ(fresh.GetMaxUploadStopTimeoutMs(), defaults.GetMaxUploadStopTimeoutMs());
    EXPECT_EQ(fresh.GetPipelineTimeoutSecs(), defaults.GetPipelineTimeoutSecs());
    EXPECT_EQ(fresh.GetStgOversizeLimitMb(), defaults.GetStgOversizeLimitMb());
    EXPECT_EQ(fresh.GetMiniDumpModeType(), defaults.GetMiniDumpModeType());
    EXPECT_TRUE(fresh.IsS3CertificateValidationEnabled());
    EXPECT_EQ(local.Texts(),
              (std::vector<std::string>{
                  util::str_format("Defined non-default option value : option '%1', value '20000'.", std::string(name)),
                  util::str_format("Unknown agent option: '%1'.", std::string(name))}));
  }
}

TEST_F(AgentOptionsByName, ValuesThatDoNotConvertThrowAndLeaveTheOption) {
  struct case_t {
    const char* name;
    const char* value;
    const char* message;
  };
  const case_t cases[] = {
      {"NetworkIdleTimeout", "abc", "Cannot convert string value to signed integer. Given string: [abc]."},
      {"NetworkIdleTimeout", "4294967297", "Unable to cast value from"},
      {"StgOversizeGbLimit", "3000000", "Storage oversize limit of 3000000 GiB is out of range"},
      {"S3ConcurrentTaskLimit", "12abc", "Value '12abc' is not an unsigned 32-bit decimal number."},
      {"MaxQuotaAllocationSize", "-1", "Value '-1' is not an unsigned 64-bit decimal number."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    try {
      options.SetOptionByName(c.name, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const exc::exc_base_t& e) {
      EXPECT_THAT(std::string(e.what()), StartsWith(c.message));
    }
  }
  ExpectDefaults(options);
  EXPECT_EQ(options.GetNetworkIdleTimeoutHours(), CAgentOptions().GetNetworkIdleTimeoutHours());
}

}  // namespace

namespace {

#ifdef _WIN32
// The Windows build reads the product key of the host registry; without it
// the warning comes once and nothing else changes.
TEST(AgentOptionsDefaultSource, WithoutTheProductKeyTheWarningComesOnceAndEveryDefaultStays) {
  CAgentOptions options;
  bool keyExists = false;
  try {
    keyExists = win::GetProductRegistry().OpenKey(options.GetSettingsLocation()) != nullptr;
  } catch (const std::exception&) {
  }
  if (keyExists) GTEST_SKIP() << "this machine has the product key";
  options_test::log_recorder_t log;
  options.Load();
  ASSERT_EQ(log.records.size(), 2u) << ::testing::PrintToString(log.records);
  EXPECT_EQ(log.records[0], Trace(0, "Loading options."));
  EXPECT_EQ(log.records[1].level, logging::options_log_level_t::warning);
  EXPECT_EQ(log.records[1].depth, 0);
  EXPECT_THAT(log.records[1].text,
              StartsWith("Unable to open registry key with product options. Registry path: " +
                         util::wstr_to_utf8(options.GetSettingsLocation()) + "\n"));
  EXPECT_THAT(log.records[1].text, HasSubstr("Error code: 2"));
  ExpectDefaults(options);
  EXPECT_EQ(options.GetNetworkIdleTimeoutHours(), CAgentOptions().GetNetworkIdleTimeoutHours());
}
#else
TEST(AgentOptionsDefaultSource, WithoutTheSystemConfigurationFileEveryDefaultStays) {
  if (std::filesystem::exists(lin::kEtcConfigPath)) GTEST_SKIP() << "this machine has a configuration file";
  CAgentOptions options;
  options_test::log_recorder_t log;
  options.Load();
  EXPECT_EQ(log.records, (std::vector<record_t>{Trace(0, "Loading options.")}));
  EXPECT_EQ(options.GetPipelineTimeoutSecs(), 1800);
}
#endif

}  // namespace
