// SPDX-License-Identifier: GPL-3.0-or-later
// The client against the vSphere simulator: login, datastore accessor,
// file questions and changes, and NFC tickets.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/exception_text.h"
#include "tests/vsphere/short_waits.h"
#include "tests/vsphere/vsim_peer.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/ticket.h"
#include "vsphere/wait_seam.h"

namespace simulator_test {

using vspheretest::vsim_peer_t;

using vspheretest::short_waits_t;

class SimulatorTest : public testing::Test {
 protected:
  boost::shared_ptr<kolvavi::IViConnection> Connect() {
    return kolvavi::create_vi_connection("127.0.0.1", sim.port(), "user", "pass");
  }
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(sim.folder() + "/" + name, std::ios::binary) << bytes;
  }

  short_waits_t waits;
  vsim_peer_t sim;
};

TEST_F(SimulatorTest, LoginAndAccessorReadTheDatastoreByName) {
  auto connection = Connect();
  EXPECT_TRUE(connection->GetConnection().IsLoggedIn());
  EXPECT_FALSE(connection->GetConnection().GetSessionKey().empty());
  ns2__InternalServiceInstanceContent* internal = connection->GetConnection().GetInternalContent();
  ASSERT_NE(internal->nfcService, nullptr);
  EXPECT_EQ(internal->nfcService->type, "NfcService");
  // Fetched once per login.
  EXPECT_EQ(connection->GetConnection().GetInternalContent(), internal);
  EXPECT_EQ(sim.calls("RetrieveInternalContent").size(), 1u);

  auto datastore = kolvavi::create_datastore(connection, sim.datastoreId);
  EXPECT_EQ(datastore->GetName(), "nfcds");
  EXPECT_EQ(datastore->GetUrl(), sim.url());
  EXPECT_EQ(datastore->GetMoid(), sim.datastoreId);
  EXPECT_TRUE(datastore->IsThinProvisioningSupported());
  EXPECT_TRUE(dynamic_cast<kolvavi::datastore_t&>(*datastore).HasBrowser());
  std::vector<std::string> hosts = datastore->EnumLinkedHosts();
  std::vector<std::string> expected = sim.hosts;
  std::sort(hosts.begin(), hosts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(hosts, expected);
}

}  // namespace simulator_test

namespace simulator_test {

struct refused_certificate_case_t {
  const char* name;
  const char* commonName;
  bool trustServerCa;
};

class SimulatorCertificateTest : public testing::TestWithParam<refused_certificate_case_t> {};

TEST_P(SimulatorCertificateTest, LoginFailsBeforeAnyRequest) {
  short_waits_t waits;
  vsim_peer_t::options_t options;
  options.certCommonName = GetParam().commonName;
  options.trustServerCa = GetParam().trustServerCa;
  vsim_peer_t sim(options);
  const std::string text = testsupport::what_of<kolvavi::IViSoapExc>(
      [&] { kolvavi::create_vi_connection("127.0.0.1", sim.port(), "user", "pass"); });
  EXPECT_EQ(text.rfind("Cannot get service content.\nSoap fault. ", 0), 0u) << text;
  EXPECT_NE(text.find("Detail: '"), std::string::npos) << text;
  EXPECT_NE(text.find("endpoint: 'https://127.0.0.1:" + std::to_string(sim.port()) + "/sdk'"), std::string::npos)
      << text;
  EXPECT_EQ(sim.call_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Refused, SimulatorCertificateTest,
                         testing::Values(refused_certificate_case_t{"OtherCa", "127.0.0.1", false},
                                         refused_certificate_case_t{"OtherHostName", "other.example.test", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct existence_case_t {
  const char* path;
  bool exists;
};

TEST_F(SimulatorTest, FileQuestionsMatchNamesExactly) {
  std::filesystem::create_directories(sim.folder() + "/dir");
  WriteFile("dir/a.vmdk", std::string(1234, 'x'));
  WriteFile("top.vmdk", "abc");
  auto datastore = kolvavi::create_datastore(Connect(), sim.datastoreId);
  const existence_case_t cases[] = {
      {"dir/a.vmdk", true}, {"top.vmdk", true}, {"dir/A.vmdk", false}, {"dir/a.vmd", false},
      {"dir/", false},      {"dir", true},      {"a.vmdk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(datastore->IsFileExist(c.path), c.exists) << c.path;
  // A search that fails is no answer: a missing folder is not a missing file.
  EXPECT_NE(testsupport::what_of([&] { datastore->IsFileExist("nodir/a.vmdk"); }), testsupport::kNoException);
  EXPECT_NE(testsupport::what_of([&] {
              datastore->GetFileInfo("nodir/a.vmdk");
            }).find("Unable to get file details. File path: [[nfcds]nodir/a.vmdk]."),
            std::string::npos);

  auto info = datastore->GetFileInfo("dir/a.vmdk");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get_name(), "a.vmdk");
  EXPECT_EQ(info->get_size(), 1234u);
  EXPECT_GT(info->get_mtime(), 0);
  EXPECT_FALSE(datastore->GetFileInfo("dir/missing.vmdk"));
  EXPECT_FALSE(datastore->GetFileInfo("dir/"));
  // The folder and the root are sent without a blank after the bracket.
  const auto searches = sim.calls("SearchDatastore_Task");
  ASSERT_FALSE(searches.empty());
  EXPECT_NE(searches.front().find("[nfcds]dir/<"), std::string::npos) << searches.front();
}

TEST_F(SimulatorTest, DeleteSendsThePathWithABlankAndTheFileIsGone) {
  std::filesystem::create_directories(sim.folder() + "/dir");
  WriteFile("dir/a.vmdk", "abc");
  auto datastore = kolvavi::create_datastore(Connect(), sim.datastoreId);
  datastore->DeleteFile("dir/a.vmdk");
  EXPECT_FALSE(std::filesystem::exists(sim.folder() + "/dir/a.vmdk"));
  const auto deletes = sim.calls("DeleteFile");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_NE(deletes.front().find(">[nfcds] dir/a.vmdk<"), std::string::npos) << deletes.front();

  const std::string text = testsupport::what_of([&] { datastore->DeleteFile("dir/a.vmdk"); });
  EXPECT_EQ(text.rfind("Cannot delete '[nfcds] dir/a.vmdk'.\nSoap fault. ", 0), 0u) << text;
  EXPECT_NE(text.find("SOAP: Failed to delete file using datastore browser. File: [[nfcds] dir/a.vmdk]."),
            std::string::npos)
      << text;
}

TEST_F(SimulatorTest, CreateVmdkSendsTheDiskPathWithoutABlank) {
  std::filesystem::create_directories(sim.folder() + "/dir");
  auto datastore = kolvavi::create_datastore(Connect(), sim.datastoreId);
  datastore->CreateVmdk("dir/a.vmdk", 1024, sim.datacenterId.c_str());
  EXPECT_TRUE(std::filesystem::exists(sim.folder() + "/dir/a.vmdk"));
  EXPECT_TRUE(datastore->IsFileExist("dir/a.vmdk"));
  const auto creates = sim.calls("CreateVirtualDisk_Task");
  ASSERT_EQ(creates.size(), 1u);
  for (const char* part : {">[nfcds]dir/a.vmdk<", ">thin<", ">lsiLogic<", ">1024<", sim.datacenterId.c_str()})
    EXPECT_NE(creates.front().find(part), std::string::npos) << part << " in " << creates.front();
}

TEST_F(SimulatorTest, MoveFileMovesWithinTheDatastore) {
  std::filesystem::create_directories(sim.folder() + "/dir");
  WriteFile("dir/a.vmdk", "abc");
  WriteFile("dir/b.vmdk", "old");
  auto datastore = kolvavi::create_datastore(Connect(), sim.datastoreId);
  datastore->MoveFile("dir/a.vmdk", "dir/b.vmdk");
  EXPECT_FALSE(std::filesystem::exists(sim.folder() + "/dir/a.vmdk"));
  EXPECT_EQ(testsupport::read_file(sim.folder() + "/dir/b.vmdk"), "abc");
  const auto moves = sim.calls("MoveDatastoreFile_Task");
  ASSERT_EQ(moves.size(), 1u);
  for (const char* part : {">[nfcds] dir/a.vmdk<", ">[nfcds] dir/b.vmdk<", ">true<"})
    EXPECT_NE(moves.front().find(part), std::string::npos) << part << " in " << moves.front();

  const std::string text = testsupport::what_of([&] { datastore->MoveFile("dir/a.vmdk", "dir/c.vmdk"); });
  EXPECT_NE(text.find("SOAP: Failed to move file using datastore browser. Source path: [[nfcds] dir/a.vmdk]. "
                      "Target path: [[nfcds] dir/c.vmdk]."),
            std::string::npos)
      << text;
}

TEST_F(SimulatorTest, TicketsCarryWhatTheServiceSent) {
  auto connection = Connect();
  auto datastore = kolvavi::create_datastore(connection, sim.datastoreId);
  ASSERT_FALSE(sim.hosts.empty());
  auto ticket = kolvavi::retrieve_ticket(datastore, sim.hosts.front());
  EXPECT_EQ(ticket->GetHost(), "nfc.example.test");
  EXPECT_EQ(ticket->GetPort(), 9902);
  EXPECT_TRUE(ticket->IsPortSpecified());
  EXPECT_EQ(ticket->GetService(), "nfc");
  EXPECT_EQ(ticket->GetSessionId(), "ticket-" + sim.hosts.front());
  EXPECT_EQ(ticket->GetSslThumbprint(), "AA:BB:CC");

  const std::string text =
      testsupport::what_of([&] { kolvavi::retrieve_ticket(connection, "datastore-999", sim.hosts.front()); });
  EXPECT_EQ(
      text.rfind("Cannot retrieve nfc ticket for 'datastore-999' on '" + sim.hosts.front() + "'.\nSoap fault. ", 0), 0u)
      << text;
}

TEST(SimulatorTicketTest, EmptyTicketHostGivesTheConnectionsHost) {
  short_waits_t waits;
  vsim_peer_t::options_t options;
  options.nfcHost = "";
  vsim_peer_t sim(options);
  auto connection = kolvavi::create_vi_connection("127.0.0.1", sim.port(), "user", "pass");
  auto ticket = kolvavi::retrieve_ticket(connection, sim.datastoreId, sim.hosts.front());
  EXPECT_EQ(ticket->GetHost(), "127.0.0.1");
}

}  // namespace simulator_test
