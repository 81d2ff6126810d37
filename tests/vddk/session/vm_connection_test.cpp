// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/vm_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "tests/logging/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/vddk/vddk_standin_control.h"
#include "vddk/api/vddk_api_factory.h"
#include "vddk/disk_lib_context.h"
#include "vddk/session/vm_temp_folders.h"

namespace disklib::vddk::session {
namespace {

using testsupport::vddk::standin_control_t;

spec::vm_logon_spec_ptr_t Spec(std::vector<std::string> transports, const std::string& vm = "vm-7") {
  auto spec = std::make_shared<spec::vm_logon_spec_t>();
  spec->transports = std::move(transports);
  spec->params.vmxSpec = "moref=" + vm;
  spec->params.serverName = "vc.local";
  spec->params.userName = "backup";
  spec->params.password = "secret";
  spec->params.port = 443;
  return spec;
}

// The stand-in library loaded from a temporary folder, the connection's
// temporary folders under the same folder, an empty pool before and after.
class VmConnectionTest : public ::testing::Test {
 protected:
  // The module facts and the library must be in place before CreateApi, which is to find the 6.7
  // library under the temporary folder and not beside the real test program.
  void SetUp() override {
    win::module_facts_t facts;
    const std::wstring executable = util::utf8_to_wstr(m_dir / "extract");
    facts.executablePath = [executable] { return executable; };
    m_previousFacts = win::SetModuleFacts(std::move(facts));
    m_control = std::make_unique<standin_control_t>(testsupport::vddk::InstallStandin(m_dir.path(), "vddk_6_7"));
    m_control->Reset(m_dir.path());
    m_api = api::CVddkApiFactory(6, 7).CreateApi(false);
    m_previousFolders = SetVmTempFolders(CreateFolderTempFolders(util::utf8_to_wstr(m_dir / "tmp")));
    // Connections pooled by an earlier test would otherwise satisfy a lookup here and change the
    // counts.
    GetVmConnectionPool()->RemoveAll();
  }
  // The pool goes first, because ending a connection calls the library and cleans its temporary
  // folder, so both must still be there. The folders and the facts are put back after that.
  void TearDown() override {
    GetVmConnectionPool()->RemoveAll();
    m_api.reset();
    SetVmTempFolders(std::move(m_previousFolders));
    win::SetModuleFacts(std::move(m_previousFacts));
  }

  // Counts the calls recorded since the last Reset, so a loop that resets the control starts each
  // case from zero.
  std::size_t Count(const std::string& name) { return m_control->CallsOf(name).size(); }

  // Declared first and so destroyed last, after the control whose library was installed in this
  // folder.
  testsupport::temp_dir_t m_dir;
  win::module_facts_t m_previousFacts;
  std::unique_ptr<standin_control_t> m_control;
  std::shared_ptr<api::IVddkApi> m_api;
  std::shared_ptr<vm_temp_folders_t> m_previousFolders;
};

TEST_F(VmConnectionTest, HotAddConnectionsAreSharedOnlyWhenRegistered) {
  // A connection is pooled when its transports include hotadd, in either letter case, and the
  // caller asks for registration. Two requests then cost one connect. Without registration the
  // pool is still searched but nothing is put in it, hence 2 connects and 0 pooled, and nbd alone
  // does not even reach the lookup.
  const struct {
    std::vector<std::string> transports;
    bool registered;
    std::size_t connects;
    std::size_t pooled;
    bool found;
    bool lookedUp;
  } cases[] = {
      {{"hotadd", "nbd"}, true, 1, 1, true, true},
      {{"HotAdd"}, true, 1, 1, true, true},
      {{"hotadd", "nbd"}, false, 2, 0, false, true},
      {{"nbd"}, true, 2, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transports.front() + (c.registered ? " registered" : " not registered"));
    m_control->Reset(m_dir.path());
    log_capture_t capture;
    const auto spec = Spec(c.transports);
    const auto first = GetVmConnection(spec, true, c.registered, m_api);
    const auto second = GetVmConnection(spec, true, c.registered, m_api);
    EXPECT_EQ(Count("VixDiskLib_ConnectEx"), c.connects);
    // Handles compare equal when both requests got the same connection object, which must go
    // together with a single connect.
    EXPECT_EQ(first == second, c.connects == 1);
    EXPECT_EQ(GetVmConnectionPool()->Size(), c.pooled);
    EXPECT_EQ(capture.text().find("Appropriate VM connection was found in the connections pool.") != std::string::npos,
              c.found)
        << capture.text();
    EXPECT_EQ(capture.text().find("Opening VM connection") != std::string::npos, c.lookedUp);
    // Counted while both handles are alive: a shared connection is registered under its cookie
    // once, two separate ones twice.
    EXPECT_EQ(CDiskLibContext::Get()->CountDiskConnections(spec->GetConnectionCookie()), c.connects);
    // Empties the pool so that the next case cannot find this case's connection.
    GetVmConnectionPool()->RemoveAll();
  }
}

TEST_F(VmConnectionTest, RemoveAllEmptiesThePoolAndTheLastHandleDisconnects) {
  std::filesystem::create_directories(std::filesystem::path(m_dir / "ds"));
  std::ofstream(std::filesystem::path(m_dir / "ds") / "vm.vmdk") << std::string(4096, 'd');
  const auto spec = Spec({"hotadd", "nbd"});
  auto connection = GetVmConnection(spec, false, true, m_api);
  // The disk handle keeps its own reference to the connection. After the reset and RemoveAll below
  // it is the last owner, which is why no disconnect has happened yet.
  auto disk = std::make_unique<disk_handle_t>(connection, m_api->Open(connection->GetHandle(), "[ds] vm.vmdk", 0));
  connection.reset();
  GetVmConnectionPool()->RemoveAll();
  EXPECT_EQ(GetVmConnectionPool()->Size(), 0u);
  EXPECT_EQ(Count("VixDiskLib_Disconnect"), 0u);
  disk.reset();
  const auto calls = m_control->Calls();
  std::vector<std::string> tail;
  for (const auto& call : calls) {
    // A recorded call is the function name followed by its arguments, so the text up to the first
    // space is the name.
    const std::string name = call.text.substr(0, call.text.find(' '));
    if (name == "VixDiskLib_Close" || name == "VixDiskLib_Cleanup" || name == "VixDiskLib_Disconnect")
      tail.push_back(name);
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"VixDiskLib_Close", "VixDiskLib_Cleanup", "VixDiskLib_Disconnect"}));
  EXPECT_EQ(CDiskLibContext::Get()->CountDiskConnections(spec->GetConnectionCookie()), 0u);
}

// The context's count is kept by cookie, and ending one connection clears the whole entry. The
// count goes from 2 to 0 although the second connection is still open, and both are still
// disconnected in the end.
TEST_F(VmConnectionTest, OneUnregisterRemovesEveryConnectionOfTheCookie) {
  const auto spec = Spec({"nbd"});
  auto first = GetVmConnection(spec, true, false, m_api);
  auto second = GetVmConnection(spec, false, false, m_api);
  EXPECT_EQ(CDiskLibContext::Get()->CountDiskConnections(spec->GetConnectionCookie()), 2u);
  first.reset();
  EXPECT_EQ(CDiskLibContext::Get()->CountDiskConnections(spec->GetConnectionCookie()), 0u);
  second.reset();
  EXPECT_EQ(Count("VixDiskLib_Disconnect"), 2u);
}

TEST_F(VmConnectionTest, TemporaryFolderIsMadeAndEmptiedAtCreationAndEnd) {
  const auto spec = Spec({"nbd"});
  // The folder of a connection is the root joined with its cookie and the suffix .533am. Making it
  // beforehand imitates what an earlier run left behind.
  const std::filesystem::path tagged = std::filesystem::path(m_dir / "tmp") / (spec->GetConnectionCookie() + ".533am");
  std::filesystem::create_directories(tagged / "vmware-left");
  std::ofstream(tagged / "vmware-left" / "lock") << "stale";
  auto connection = GetVmConnection(spec, true, false, m_api);
  EXPECT_FALSE(std::filesystem::exists(tagged / "vmware-left" / "lock"));
  bool hasLibraryFolder = false;
  for (const auto& entry : std::filesystem::directory_iterator(tagged)) {
    // The rfind from position 0 tests for a prefix. The folder made above is left out, so a match
    // must be one created with the connection.
    if (entry.path().filename() != "vmware-left" && entry.path().filename().string().rfind("vmware-", 0) == 0)
      hasLibraryFolder = true;
  }
  EXPECT_TRUE(hasLibraryFolder);
  std::ofstream(tagged / "vmware-left" / "lock") << "new";
  connection.reset();
  EXPECT_FALSE(std::filesystem::exists(tagged / "vmware-left" / "lock"));
}

// The Windows build's narrow paths are not UTF-8: a folder name beyond ASCII
// must reach the file system unchanged on both builds.
TEST_F(VmConnectionTest, FoldersUnderARootBeyondAsciiKeepTheirNames) {
  // The bytes are UTF-8 for a two-byte and a three-byte letter. The r after \xBC is no hexadecimal
  // digit, so it ends that escape.
  const std::string root = (m_dir / "tmp") + "-Z\xC3\xBCrich-\xE2\x82\xAC";
  SetVmTempFolders(CreateFolderTempFolders(util::utf8_to_wstr(root)));
  const auto spec = Spec({"nbd"});
  const std::filesystem::path tagged = util::fs_path_from_utf8(root + "/" + spec->GetConnectionCookie() + ".533am");
  std::filesystem::create_directories(tagged / "vmware-left");
  std::ofstream(tagged / "vmware-left" / "lock") << "stale";
  auto connection = GetVmConnection(spec, true, false, m_api);
  EXPECT_FALSE(std::filesystem::exists(tagged / "vmware-left" / "lock"));
  EXPECT_TRUE(
      std::filesystem::is_directory(tagged / util::fs_path_from_wstr(GetVmTempFolders()->GetLibraryFolderName())));
}

TEST_F(VmConnectionTest, AFailedCleanupStillDisconnectsAndIsLogged) {
  const auto spec = Spec({"nbd"});
  auto connection = GetVmConnection(spec, true, false, m_api);
  // Makes the first cleanup call return error 3. Opening a connection makes no such call, so the
  // one at the end is hit.
  m_control->Fail("VixDiskLib_Cleanup", 1, 3);
  m_control->SetErrorText(3, "cleanup refused");
  // Capturing starts after the connection is open, so the text holds just what its end logs. The
  // end has no caller to throw to, and the log is where the failure shows.
  log_capture_t capture;
  connection.reset();
  EXPECT_EQ(Count("VixDiskLib_ConnectEx"), 1u);
  EXPECT_EQ(Count("VixDiskLib_Disconnect"), 1u);
  EXPECT_NE(capture.text().find("Failed to close VM connection. Connection parameters: ["), std::string::npos)
      << capture.text();
  EXPECT_NE(capture.text().find("cleanup refused"), std::string::npos) << capture.text();
  EXPECT_EQ(CDiskLibContext::Get()->CountDiskConnections(spec->GetConnectionCookie()), 0u);
}

TEST_F(VmConnectionTest, FailedConnectRegistersNothingAndSaysSo) {
  const auto spec = Spec({"hotadd"});
  // With hotadd and registration this connection would have been pooled, so the empty pool below
  // shows that registering comes after a successful connect.
  m_control->Fail("VixDiskLib_ConnectEx", 1, 3);
  try {
    GetVmConnection(spec, true, true, m_api);
    FAIL() << "no failure";
  } catch (const std::exception& e) {
    // The text carries both the outer message and the one from the failed open, so a reader of the
    // error sees the whole chain.
    const std::string what = e.what();
    EXPECT_NE(what.find("Failed to create VM connection."), std::string::npos) << what;
    EXPECT_NE(what.find("Failed to open VM connection ("), std::string::npos) << what;
  }
  EXPECT_EQ(GetVmConnectionPool()->Size(), 0u);
  EXPECT_EQ(CDiskLibContext::Get()->CountDiskConnections(spec->GetConnectionCookie()), 0u);
  EXPECT_EQ(Count("VixDiskLib_Disconnect"), 0u);
}

// Folders whose cleaning fails once armed.
class failing_clean_folders_t : public vm_temp_folders_t {
 public:
  explicit failing_clean_folders_t(std::shared_ptr<vm_temp_folders_t> inner) : m_inner(std::move(inner)) {}
  void SetTag(const std::wstring& tag) override { m_inner->SetTag(tag); }
  std::wstring GetRoot() const override { return m_inner->GetRoot(); }
  std::wstring GetLibraryFolderName() const override { return m_inner->GetLibraryFolderName(); }
  // Forwards to the real folders until armed, then throws before anything is deleted.
  void CleanTaggedFolder(const std::wstring& tag) override {
    if (armed) throw std::runtime_error("cleaning refused");
    m_inner->CleanTaggedFolder(tag);
  }
  // Starts off because cleaning also runs when a connection is created, and that one has to
  // succeed.
  bool armed = false;

 private:
  std::shared_ptr<vm_temp_folders_t> m_inner;
};

TEST_F(VmConnectionTest, FailedCleaningAtTheEndIsLoggedAndTheConnectionStillEnds) {
  auto folders = std::make_shared<failing_clean_folders_t>(CreateFolderTempFolders(util::utf8_to_wstr(m_dir / "tmp")));
  const auto previous = SetVmTempFolders(folders);
  const auto spec = Spec({"nbd"});
  auto connection = GetVmConnection(spec, true, false, m_api);
  folders->armed = true;
  log_capture_t capture;
  connection.reset();
  // Done after the connection has ended, when the failing folders have served their purpose.
  SetVmTempFolders(previous);
  EXPECT_EQ(Count("VixDiskLib_Disconnect"), 1u);
  EXPECT_EQ(CDiskLibContext::Get()->CountDiskConnections(spec->GetConnectionCookie()), 0u);
  EXPECT_NE(capture.text().find("cleaning refused"), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace disklib::vddk::session
