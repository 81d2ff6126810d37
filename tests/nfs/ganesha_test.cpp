// SPDX-License-Identifier: GPL-3.0-or-later
// The port mapper and MOUNT clients against a real NFS server on 127.0.0.1
// (tests/fixtures/nfs/ganesha_fixture.py). The server takes port 111 and
// needs root; elsewhere these tests skip.
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "nfs/mount_client.h"
#include "nfs/port_mapper.h"
#include "nfs/rpc_session.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;

// The server with one export, a folder of the test's own.
class NfsGanesha : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the NFS server tests need root (port 111, the server's capabilities)";
    m_export = m_dir / "export";
    testsupport::run("mkdir -p '" + m_export + "'");
    m_server = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/nfs/ganesha_fixture.py", "--dir",
                                 m_dir.path(), m_export},
        R"(PORTS nfs=(\d+))", 90);
    std::smatch match;
    const std::string output = m_server->output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex(R"(mount=(\d+))"))) << output;
    m_mountPort = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  }

  // The TCP port rpcinfo lists for a program at version 3.
  static int RpcinfoPort(const std::string& program) {
    const std::string listing = testsupport::run("rpcinfo -p 127.0.0.1");
    std::smatch match;
    return std::regex_search(listing, match, std::regex(program + R"(\s+3\s+tcp\s+(\d+))")) ? std::stoi(match[1])
                                                                                            : -1;
  }

  nfstest::options_scope_t m_options{{}};
  testsupport::temp_dir_t m_dir;
  std::string m_export;
  std::unique_ptr<testsupport::peer_process_t> m_server;
  std::uint16_t m_mountPort = 0;
};

TEST_F(NfsGanesha, PortMapperFindsMountAndNfs3AsRpcinfoListsThem) {
  const auto mapper = nfs::CPortMapper::Create("127.0.0.1");
  EXPECT_EQ(mapper->GetPort(100005, 3), RpcinfoPort("100005"));
  EXPECT_EQ(mapper->GetPort(100005, 3), m_mountPort);
  EXPECT_EQ(mapper->GetPort(100003, 3), RpcinfoPort("100003"));
  EXPECT_EQ(mapper->GetPort(100003, 3), m_server->port());
  const auto ports = mapper->Dump()->GetPorts();
  ASSERT_EQ(ports.count("100003:3:6"), 1u);
  EXPECT_EQ(ports.at("100003:3:6"), m_server->port());

  const auto withDefaults = nfs::CreateNfsPortMapperWithRetries("127.0.0.1");
  EXPECT_EQ(withDefaults->GetMount3TcpPort(), m_mountPort);
  EXPECT_EQ(withDefaults->GetNfs3Port(), m_server->port());
}

TEST_F(NfsGanesha, MountGivesTheSameRootHandleEachTimeAndRefusesAnUnexportedPath) {
  const auto handle = nfs::MountNfsDatastoreWithRetries("127.0.0.1", m_mountPort, m_export);
  EXPECT_GE(handle.size(), 1u);
  EXPECT_LE(handle.size(), 64u);
  EXPECT_EQ(nfs::MountNfsDatastore("127.0.0.1", m_mountPort, m_export), handle);

  // This server refuses every path it does not export with MNT3ERR_ACCES,
  // an existing folder or not.
  for (const std::string& other : {m_export + "/missing", m_dir.path()})
    EXPECT_EQ(testsupport::what_of([&] { nfs::MountNfsDatastore("127.0.0.1", m_mountPort, other); }),
              "Permission denied\n--tr:Failed to mount NFS datastore. Host: 127.0.0.1:" + std::to_string(m_mountPort) +
                  ", Mount path: " + other)
        << other;

  // Calls leave from the privileged range of the defaults.
  const auto connection = nfs::MakeNfsConnectionParams("127.0.0.1", m_mountPort).Connect();
  EXPECT_GE(connection.local_port, 300);
  EXPECT_LE(connection.local_port, 999);

  // A restarted server serves the same export under the same handle.
  m_server->write_stdin("restart\n");
  ASSERT_TRUE(m_server->wait_for("RESTARTED", 90)) << m_server->output();
  EXPECT_EQ(nfs::MountNfsDatastoreWithRetries("127.0.0.1", m_mountPort, m_export), handle);
}

}  // namespace
