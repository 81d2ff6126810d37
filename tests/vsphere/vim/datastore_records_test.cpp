// SPDX-License-Identifier: GPL-3.0-or-later
// What the datastore accessor and the tickets make of their inputs, without
// a service: the path rule, the datastore path text and the ticket record.
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/ticket.h"

namespace {

struct split_case_t {
  const char* path;
  const char* folder;
  const char* file;
};

TEST(DatastorePathTest, SplitKeepsTheDirectoryWithItsSlashAndNoBlank) {
  const split_case_t cases[] = {
      {"dir/sub/disk.vmdk", "[ds1]dir/sub/", "disk.vmdk"},
      {"disk.vmdk", "[ds1]", "disk.vmdk"},
      {"dir/", "[ds1]dir/", ""},
      {"", "[ds1]", ""},
      {"/abs.vmdk", "[ds1]/", "abs.vmdk"},
      {"a b/c d.vmdk", "[ds1]a b/", "c d.vmdk"},
  };
  for (const auto& c : cases) {
    std::string folder = "stale";
    std::string file = "stale";
    kolvavi::datastore_t::split_datastore_path("ds1", c.path, folder, file);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
  // Deletion and move put one blank after the bracket.
  EXPECT_EQ((kolvavi::ds_path_t{"ds1", "dir/a.vmdk"}.ToString()), "[ds1] dir/a.vmdk");
}

TEST(ManagedRefTest, MakersSetTypeAndValue) {
  const ns2__ManagedObjectReference instance = kolvavi::make_service_instance_ref();
  EXPECT_EQ(instance.type, "ServiceInstance");
  EXPECT_EQ(instance.__item, "ServiceInstance");
  const std::pair<ns2__ManagedObjectReference, const char*> made[] = {
      {kolvavi::make_host_ref("id"), "HostSystem"},     {kolvavi::make_task_ref("id"), "Task"},
      {kolvavi::make_datastore_ref("id"), "Datastore"}, {kolvavi::make_datacenter_ref("id"), "Datacenter"},
      {kolvavi::make_vm_ref("id"), "VirtualMachine"},   {kolvavi::make_vm_snapshot_ref("id"), "VirtualMachineSnapshot"},
  };
  for (const auto& [ref, type] : made) {
    EXPECT_EQ(ref.type, type);
    EXPECT_EQ(ref.__item, "id");
  }
}

struct ticket_case_t {
  const char* name;
  const char* host;  // null: absent
  int port;
  bool portSpecified;
  const char* expectedHost;
  int expectedPort;
};

class TicketTest : public testing::TestWithParam<ticket_case_t> {};

TEST_P(TicketTest, BuiltFromTheContent) {
  const ticket_case_t& c = GetParam();
  std::string host = c.host ? c.host : "";
  std::string service = "nfc";
  std::string session = "ticket-host-1";
  ns2__NfcFileManagementContent content;
  content.host = c.host ? &host : nullptr;
  content.port = c.port;
  content.portSpecified = c.portSpecified;
  content.service = &service;
  content.sessionId = &session;
  const kolvavi::ticket_t ticket(&content, "vc.example.test");
  EXPECT_EQ(ticket.GetHost(), c.expectedHost);
  EXPECT_EQ(ticket.GetPort(), c.expectedPort);
  EXPECT_EQ(ticket.IsPortSpecified(), c.portSpecified);
  EXPECT_EQ(ticket.GetService(), "nfc");
  EXPECT_EQ(ticket.GetSessionId(), "ticket-host-1");
  EXPECT_EQ(ticket.GetServiceVersion(), "");
  EXPECT_EQ(ticket.GetSslThumbprint(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Contents, TicketTest,
    testing::Values(ticket_case_t{"HostAsSent", "esx1.example.test", 9902, true, "esx1.example.test", 9902},
                    ticket_case_t{"EmptyHostIsTheConnections", "", 902, true, "vc.example.test", 902},
                    ticket_case_t{"AbsentHostIsTheConnections", nullptr, 902, true, "vc.example.test", 902},
                    ticket_case_t{"UnspecifiedPortIsTheNfcDefault", "esx1", 0, false, "esx1", 902},
                    ticket_case_t{"UnspecifiedPortIgnoresWhatWasSent", "esx1", 1234, false, "esx1", 902}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TicketTest, MissingContentIsRefused) {
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([] { kolvavi::ticket_t(nullptr, "vc"); }),
            "Invalid NFC FileManagement contenet.");
}

}  // namespace
