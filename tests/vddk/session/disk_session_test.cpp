// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/disk_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <chrono>
#include <optional>
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"
#include "tests/support/temp_dir.h"
#include "tests/vddk/vddk_standin_control.h"
#include "vddk/api/vddk_api_factory.h"
#include "vddk/disk_lib_context.h"
#include "vddk/fail/vddk_fails.h"
#include "vddk/ops/disk_operation.h"
#include "vddk/session/vddk_pause.h"
#include "vddk/session/vm_temp_folders.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace disklib::vddk::session {
namespace {

using testsupport::first_msg_of;
using testsupport::what_of;
using testsupport::vddk::standin_control_t;

spec::vm_logon_spec_ptr_t LogonSpec(std::vector<std::string> transports) {
  auto spec = std::make_shared<spec::vm_logon_spec_t>();
  spec->transports = std::move(transports);
  spec->params.vmxSpec = "moref=vm-7";
  spec->params.serverName = "vc.local";
  spec->params.userName = "backup";
  spec->params.password = "secret";
  spec->params.port = 443;
  return spec;
}

vddk_path_spec_t DiskPath(std::vector<std::string> transports, const std::string& compression = "") {
  vddk_path_spec_t path;
  path.name = "disk-session-test";
  path.vmdk_datastore_name = "ds";
  path.vmdk_path = "vm.vmdk";
  path.vmx_path.datastoreName = "ds";
  path.vmx_path.path = "vm.vmx";
  path.transports = std::move(transports);
  path.nbdCompressionType = compression;
  return path;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The stand-in loaded as the process's interface, a 1 MiB disk "[ds] vm.vmdk" behind it.
class DiskSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::module_facts_t facts;
    const std::wstring executable = util::utf8_to_wstr(m_dir / "extract");
    facts.executablePath = [executable] { return executable; };
    m_previousFacts = win::SetModuleFacts(std::move(facts));
    UseRelease(6, 7);
    m_previousFolders = SetVmTempFolders(CreateFolderTempFolders(util::utf8_to_wstr(m_dir / "tmp")));
    std::filesystem::create_directories(std::filesystem::path(m_dir / "ds"));
    std::ofstream(std::filesystem::path(m_dir / "ds") / "vm.vmdk") << std::string(1 << 20, 'v');
    GetVmConnectionPool()->RemoveAll();
  }
  void TearDown() override {
    GetVmConnectionPool()->RemoveAll();
    CDiskLibContext::Get()->SetVddkApiForTests(std::move(m_previousApi));
    SetVmTempFolders(std::move(m_previousFolders));
    win::SetModuleFacts(std::move(m_previousFacts));
  }

  void UseRelease(int major, int minor) {
    const std::string folder = "vddk_" + std::to_string(major) + "_" + std::to_string(minor);
    // The release in use goes first: while the Windows program's
    // redirection is in, a load of the library's file name from another
    // folder is sent to the folder of the release in use.
    auto previous = CDiskLibContext::Get()->SetVddkApiForTests(nullptr);
    if (!m_previousSet) {
      m_previousApi = std::move(previous);
      m_previousSet = true;
    }
    previous.reset();
    m_control = std::make_unique<standin_control_t>(testsupport::vddk::InstallStandin(m_dir.path(), folder));
    m_control->Reset(m_dir.path());
    CDiskLibContext::Get()->SetVddkApiForTests(api::CVddkApiFactory(major, minor).CreateApi(false));
  }

  disk_session_ptr_t Logon(const vddk_path_spec_t& path, spec::vm_logon_specs_t specs, bool read_only = true) {
    return disk_logon_t(path, read_only, std::move(specs)).Logon(true, false);
  }

  testsupport::temp_dir_t m_dir;
  win::module_facts_t m_previousFacts;
  std::unique_ptr<standin_control_t> m_control;
  std::shared_ptr<api::IVddkApi> m_previousApi;
  bool m_previousSet = false;
  std::shared_ptr<vm_temp_folders_t> m_previousFolders;
};

TEST_F(DiskSessionTest, SpecificationsAreTriedInOrderUntilOneOpens) {
  const struct {
    const char* name;
    const char* mode;
    std::vector<std::vector<std::string>> specs;
    std::vector<std::string> transports;
    const char* compression;
    int failConnect;  // 0: none
    // Empty: opens.
    std::string failure;
    std::uint32_t maxSectors;
    std::size_t warnings;
  } cases[] = {
      {"second opens after the first failed", "nbd", {{"nbd"}, {"nbd"}}, {"nbd"}, "", 1, "", 2048, 1},
      {"san then nbd opened in nbd", "nbd", {{"san", "nbd"}}, {"san", "nbd"}, "", 0, "", 2048, 0},
      {"upper-case mode takes the NFC limit", "NBDSSL", {{"nbdssl"}}, {"nbdssl"}, "", 0, "", 2048, 0},
      {"hot-add moves the larger pieces", "hotadd", {{"hotadd"}}, {"hotadd"}, "", 0, "", 8192, 0},
      {"any mode for no transports", "san", {{}}, {}, "", 0, "", 8192, 0},
      {"compression word ignored with hot-add",
       "hotadd",
       {{"hotadd", "nbd"}},
       {"hotadd", "nbd"},
       "ZLIB",
       0,
       "",
       8192,
       0},
      {"compression word exact with nbd", "nbd", {{"nbd"}}, {"nbd"}, "zlib", 0, "", 2048, 0},
      {"upper-case compression word refused with nbd",
       "nbd",
       {{"nbd"}},
       {"nbd"},
       "ZLIB",
       0,
       "Unknown NBD compression type: 'ZLIB'",
       0,
       1},
      {"san alone opened in nbd",
       "nbd",
       {{"san"}},
       {"san"},
       "",
       0,
       "The specified transports are not available. Available transports: [nbd]. Specified transports: [san]. "
       "VMDK path: [[ds] vm.vmdk].",
       0,
       1},
      {"two refusals merged",
       "nbd",
       {{"san"}, {"hotadd"}},
       {"san", "hotadd"},
       "",
       0,
       "The specified transports are not available. Available transports: [nbd]. Specified transports: "
       "[hotadd:san]. VMDK path: [[ds] vm.vmdk].",
       0,
       2},
      {"no specifications", "nbd", {}, {}, "", 0, "There was no attempts to open VMDK. Logon specification: [", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_control->Reset(m_dir.path());
    m_control->SetTransport(c.mode);
    if (c.failConnect) m_control->Fail("VixDiskLib_ConnectEx", c.failConnect, 1);
    spec::vm_logon_specs_t specs;
    for (const auto& transports : c.specs) specs.push_back(LogonSpec(transports));
    log_capture_t capture;
    const vddk_path_spec_t path = DiskPath(c.transports, c.compression);
    if (c.failure.empty()) {
      const disk_session_ptr_t session = Logon(path, specs);
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->GetMaxSectors(), c.maxSectors);
      EXPECT_EQ(session->GetSize(), 1u << 20);
      EXPECT_EQ(session->GetTransportMode(), c.mode);
      EXPECT_EQ(session->GetLocation(), "[ds] vm.vmdk");
    } else {
      try {
        Logon(path, specs);
        ADD_FAILURE() << "opened";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
        const bool missing = dynamic_cast<const fail::vddk_no_transport_t*>(&e) != nullptr;
        EXPECT_EQ(missing, c.failure.rfind("The specified", 0) == 0);
        EXPECT_EQ(fail::IsRetryable(e), !missing);
      }
    }
    EXPECT_EQ(CountOf(capture.text(), "VDDK logon has failed."), c.warnings) << capture.text();
    GetVmConnectionPool()->RemoveAll();
  }
}

TEST_F(DiskSessionTest, FailedSpecificationReleasesItsDiskAndConnection) {
  m_control->SetTransport("nbd");
  EXPECT_THROW(Logon(DiskPath({"san"}), {LogonSpec({"san"})}), fail::vddk_no_transport_t);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Open").size(), 1u);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Close").size(), 1u);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Disconnect").size(), 1u);
}

TEST_F(DiskSessionTest, OpenFlagsFollowReadOnlyCompressionAndExtraFlags) {
  m_control->SetTransport("nbd");
  Logon(DiskPath({"nbd"}, "fastlz"), {LogonSpec({"nbd"})}, true);
  Logon(DiskPath({"nbd"}, "skipz"), {LogonSpec({"nbd"})}, false);
  Logon(DiskPath({"nbd"}, "none"), {LogonSpec({"nbd"})}, true);
  const auto opens = m_control->CallsOf("VixDiskLib_Open");
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0].text, "VixDiskLib_Open '[ds] vm.vmdk' 36");
  EXPECT_EQ(opens[1].text, "VixDiskLib_Open '[ds] vm.vmdk' 64");
  EXPECT_EQ(opens[2].text, "VixDiskLib_Open '[ds] vm.vmdk' 4");
}

TEST_F(DiskSessionTest, AsynchronousReadsWantedButNotOfferedAreUnsupported) {
  UseRelease(6, 0);
  m_control->SetTransport("nbd");
  vddk_path_spec_t path = DiskPath({"nbd"});
  path.asyncIo = true;
  log_capture_t capture;
  const disk_session_ptr_t session = Logon(path, {LogonSpec({"nbd"})});
  EXPECT_FALSE(session->IsAsyncIoEnabled());
  EXPECT_NE(capture.text().find("Disk size: [1,048,576], transport mode: [nbd], max sectors to read/write: [2048], "
                                "async I/O: [unsupported]"),
            std::string::npos)
      << capture.text();
}

// Only "VddkLogonRetryLimit", when given.
void LoadRetryLimit(std::optional<std::uint32_t> limit) {
  testsupport::load_options(limit ? testsupport::map_options_source_t::numbers_t{{"VddkLogonRetryLimit", *limit}}
                                  : testsupport::map_options_source_t::numbers_t{});
}

TEST_F(DiskSessionTest, LogonIsRetriedUpToTheLimitWithPausesUnlessAnotherLogonCannotHelp) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> limit;
    const char* mode;
    std::size_t logons;
  } cases[] = {{"limit 0", 0u, "nbd", 1},
               {"limit 5, the default", 5u, "nbd", 6},
               {"limit 2", 2u, "nbd", 3},
               {"transport missing", 5u, "hotadd-only", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_control->Reset(m_dir.path());
    LoadRetryLimit(c.limit);
    std::vector<std::chrono::milliseconds> pauses;
    const auto previous = SetPauseForTests([&](std::chrono::milliseconds ms) { pauses.push_back(ms); });
    const bool missing = std::string(c.mode) == "hotadd-only";
    m_control->SetTransport("nbd");
    if (!missing) {
      for (int n = 1; n <= 10; ++n) m_control->Fail("VixDiskLib_ConnectEx", n, 1);
    }
    const disk_logon_t logon(DiskPath({"nbd"}), true, {LogonSpec({missing ? "hotadd" : "nbd"})});
    EXPECT_ANY_THROW(logon.LogonWithRetries(true, false));
    SetPauseForTests(previous);
    // A missing key keeps the value loaded before: put the default back.
    LoadRetryLimit(5u);
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), c.logons);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.logons - 1, std::chrono::milliseconds(10000)));
    GetVmConnectionPool()->RemoveAll();
  }
}

TEST_F(DiskSessionTest, LogonRetryEndsWithTheFirstSuccess) {
  const auto previous = SetPauseForTests([](std::chrono::milliseconds) {});
  m_control->SetTransport("nbd");
  m_control->Fail("VixDiskLib_ConnectEx", 1, 1);
  m_control->Fail("VixDiskLib_ConnectEx", 2, 1);
  const disk_logon_t logon(DiskPath({"nbd"}), true, {LogonSpec({"nbd"})});
  EXPECT_NE(logon.LogonWithRetries(true, false), nullptr);
  SetPauseForTests(previous);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 3u);
}

TEST_F(DiskSessionTest, OperationsMoveAtMostTheSessionsSectorLimitPerCall) {
  const std::filesystem::path file = std::filesystem::path(m_dir / "ds") / "big.vmdk";
  std::string content(10 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 9);
  std::ofstream(file, std::ios::binary) << content;
  m_control->SetTransport("nbd");
  vddk_path_spec_t path = DiskPath({"nbd"});
  path.vmdk_path = "big.vmdk";
  const disk_session_ptr_t session = Logon(path, {LogonSpec({"nbd"})}, false);
  std::vector<std::uint8_t> buffer(content.size());
  ops::disk_read_operation_t(0, buffer.size(), buffer.data()).Execute(session);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), content.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  std::vector<std::string> reads;
  for (const auto& call : m_control->CallsOf("VixDiskLib_Read")) reads.push_back(call.text);
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("VixDiskLib_Read " + std::to_string(i * 2048) + " 2048");
  EXPECT_EQ(reads, expected);

  std::vector<std::uint8_t> data(2500 * 512, 0x5A);
  ops::disk_write_operation_t(512, data.size(), data.data()).Execute(session);
  ops::disk_write_operation_t(1024, 0, data.data()).Execute(session);
  std::vector<std::string> writes;
  for (const auto& call : m_control->CallsOf("VixDiskLib_Write")) writes.push_back(call.text);
  EXPECT_EQ(writes, (std::vector<std::string>{"VixDiskLib_Write 1 2048", "VixDiskLib_Write 2049 452"}));
  std::ifstream in(file, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after.substr(512, data.size()), std::string(data.size(), 0x5A));
  EXPECT_EQ(after.substr(0, 512), content.substr(0, 512));
  EXPECT_EQ(after.substr(512 + data.size()), content.substr(512 + data.size()));
  EXPECT_THROW(ops::disk_read_operation_t(content.size() - 512, 1024, buffer.data()).Execute(session),
               fail::vddk_disk_av_t);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Read").size(), 10u);
}

TEST(DiskLogonTransports, DroppingAdvancedModesKeepsTheNetworkOnes) {
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> before;
    bool dropped;
    std::vector<std::vector<std::string>> after;
  } cases[] = {
      {"hot-add then nbd", {{"hotadd", "nbd"}}, true, {{"nbd"}}},
      {"san apart", {{"SAN"}, {"HotAdd", "nbdssl", "nbd"}}, true, {{"nbdssl", "nbd"}}},
      {"advanced only", {{"san"}, {"hotadd"}}, false, {{"san"}, {"hotadd"}}},
      {"nothing", {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spec::vm_logon_specs_t specs;
    for (const auto& transports : c.before) specs.push_back(LogonSpec(transports));
    disk_logon_t logon(DiskPath({}), false, specs);
    EXPECT_EQ(logon.DropAdvancedTransports(), c.dropped);
    std::vector<std::vector<std::string>> after;
    for (const auto& spec : logon.GetSpecs()) after.push_back(spec->transports);
    EXPECT_EQ(after, c.after);
  }
}

TEST(DiskSessionRange, RequestsOutsideTheDiskOrOffSectorBoundsAreRefused) {
  auto stat = std::make_shared<disk_stat_t>();
  stat->size = 1536;
  const disk_session_t session(nullptr, nullptr, stat, "[ds] d.vmdk", true, false, 2048);
  const struct {
    std::uint64_t offset, size;
    bool passes;
  } cases[] = {{512, 1024, true}, {1536, 0, true},  {1, 512, false},          {1024, 1024, false},
               {0, 1, false},     {2048, 0, false}, {512, ~0ull - 511, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    if (c.passes) {
      EXPECT_NO_THROW(session.CheckRange(c.offset, c.size, "Read"));
    } else {
      EXPECT_THROW(session.CheckRange(c.offset, c.size, "Read"), fail::vddk_disk_av_t);
    }
  }
  EXPECT_EQ(first_msg_of([&] { session.CheckRange(1024, 1024, "Write"); }),
            "Performed attempt to access the data outside disk boundary. Operation type: [Write]. Disk path: [[ds] "
            "d.vmdk]. Offset: [1,024]. Data size: [1024]. Disk size: [1,536].");
}

TEST(DiskSessionRange, AsynchronousReadOutsideTheDiskTellsItsTaskAndThrowsNothing) {
  struct task_t : io::disk::IAsyncIoTask {
    void OnCompleted() override { told.push_back("completed"); }
    void OnFailed(const std::exception& e) override { told.push_back(e.what()); }
    std::vector<std::string> told;
  };
  auto stat = std::make_shared<disk_stat_t>();
  stat->size = 1536;
  const disk_session_t session(nullptr, nullptr, stat, "[ds] d.vmdk", true, true, 2048);
  auto task = std::make_shared<task_t>();
  std::vector<std::uint8_t> buffer(1024);
  log_capture_t capture;
  EXPECT_NO_THROW(session.ReadAsync(1024, 1024, buffer.data(), task));
  ASSERT_EQ(task->told.size(), 1u);
  EXPECT_NE(task->told[0].find("Operation type: [ReadAsync]"), std::string::npos) << task->told[0];
  EXPECT_NE(capture.text().find("Failed to read VDDK disk asynchronously. Offset: 1024, length: 1024"),
            std::string::npos)
      << capture.text();
}

TEST(DiskLogonText, ShowsTheRegisteredConnectionButNeverItsPassword) {
  vddk_path_spec_t path = DiskPath({"hotadd", "nbd"});
  path.vmx_path.datacenterInventoryPath = "/dc1";
  path.vmx_path.datacenterRef = "datacenter-2";
  path.vmx_path.snapshotRef = "snapshot-9";
  const std::string tail =
      "Authd port: 902;VIC port: 443;Datacenter: /dc1;Datacenter (mor): datacenter-2;Snapshot: snapshot-9;"
      "VMX: [ds] vm.vmx;VMDK: [ds] vm.vmdk;Transports: " +
      JoinTransports(path.transports);
  EXPECT_EQ(disk_logon_t(path, true, {}).ToString(), "viConnRef: disk-session-test;" + tail);
  kolvavi::get_vi_connections_pool()->AllocateConnection(std::make_shared<kolvavi::vi_connection_spec_t>(
      "disk-session-text", "vc.example", 8443, "administrator", "hidden-password", "AA:BB"));
  path.name = "disk-session-text";
  const std::string text = disk_logon_t(path, true, {}).ToString();
  EXPECT_EQ(text, "viConnRef: disk-session-text;host: vc.example;login: " +
                      logging::channels::vdl().mask_sensitive("administrator") + ";SOAP port: 8443;" + tail);
  EXPECT_EQ(text.find("hidden-password"), std::string::npos);
}

TEST(LogonFailures, TimeOutsStandAloneOnlyWhenEveryAttemptTimedOut) {
  {
    fail::logon::logon_fails_collector_t collector("[ds] d.vmdk", true);
    collector.Add("first", fail::vddk_op_timeout_t("Open"));
    collector.Add("second", fail::vddk_op_timeout_t("ConnectEx"));
    try {
      collector.Raise("logon");
      ADD_FAILURE();
    } catch (const fail::vddk_op_timeout_t& e) {
      EXPECT_STREQ(e.what(), "VDDK operation timed out: Open");
    }
  }
  {
    fail::logon::logon_fails_collector_t collector("[ds] d.vmdk", false);
    collector.Add("first", fail::vddk_op_timeout_t("Open"));
    collector.Add("second", std::runtime_error("refused"));
    const std::string what = what_of([&] { collector.Raise("logon"); });
    EXPECT_EQ(what.rfind("Failed to open VDDK disk [[ds] d.vmdk] ( is read-only mode - [false] )", 0), 0u) << what;
    for (const char* part :
         {"Logon attempt with parameters [first] failed because of the following errors:",
          "VDDK operation timed out: Open",
          "Logon attempt with parameters [second] failed because of the following errors:", "refused"}) {
      EXPECT_NE(what.find(part), std::string::npos) << part << "\n" << what;
    }
    try {
      collector.Raise("logon");
    } catch (const std::exception& e) {
      EXPECT_EQ(dynamic_cast<const fail::vddk_op_timeout_t*>(&e), nullptr);
      EXPECT_TRUE(fail::IsRetryable(e));
    }
  }
}

}  // namespace
}  // namespace disklib::vddk::session
