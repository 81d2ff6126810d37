// SPDX-License-Identifier: GPL-3.0-or-later
// A "multi://" path whose second link is an "nfs://" disk on a real NFS
// server on 127.0.0.1 (tests/fixtures/nfs/ganesha_fixture.py). The server
// takes port 111 and needs root; elsewhere the test skips.
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/disk_path_dispatcher.h"
#include "disks/multi_path_fs_disk_rstream.h"
#include "disks/multi_path_fs_operations.h"
#include "fs/path_factory.h"
#include "io/throttling.h"
#include "nfs/disks/nfs_disks.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/ganesha_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"

namespace multi_path_ganesha_test {

using testing::ElementsAre;

class MultiPathGanesha : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ganesha_server_t::CanRun()) GTEST_SKIP() << testsupport::ganesha_server_t::kNeedsRoot;
    m_server = std::make_unique<testsupport::ganesha_server_t>(m_dir.path(), std::vector<std::string>{"export"});
    m_export = m_server->Export();
    m_options = std::make_unique<nfstest::options_scope_t>(nfstest::options_scope_t::values_t{});
    m_context = std::make_unique<nfstest::lib_ctx_scope_t>();
    // The real "nfs://" row, with the flag each open asks for written down.
    m_previousRow = disklib::SetDiskBackendMaker(disklib::disk_backend_t::nfs, nullptr);
    nfs::InstallNfsDiskBackend();
    // Setting a maker hands back the one it replaces, so swapping in nullptr is how the freshly
    // installed maker is fetched.
    m_nfsRow = disklib::SetDiskBackendMaker(disklib::disk_backend_t::nfs, nullptr);
    disklib::SetDiskBackendMaker(disklib::disk_backend_t::nfs,
                                 [this](const std::string& path, bool readOnly, const disklib::disk_open_context_t& ctx) {
                                   {
                                     // The lock covers only the push; the real open runs after it
                                     // is released.
                                     std::lock_guard<std::mutex> lock(m_lock);
                                     m_opens.push_back(readOnly ? "read-only" : "read-write");
                                   }
                                   return m_nfsRow(path, readOnly, ctx);
                                 });
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp. m_nfsRow is then still empty, no earlier maker was
    // saved, and the table must be left as it is.
    if (m_nfsRow) disklib::SetDiskBackendMaker(disklib::disk_backend_t::nfs, m_previousRow);
    m_context.reset();
    m_options.reset();
  }

  // Declared before m_server, so it is destroyed after the server that was started on this
  // directory.
  testsupport::temp_dir_t m_dir;
  std::string m_export;
  std::unique_ptr<testsupport::ganesha_server_t> m_server;
  std::unique_ptr<nfstest::options_scope_t> m_options;
  std::unique_ptr<nfstest::lib_ctx_scope_t> m_context;
  disklib::disk_backend_maker_t m_previousRow;
  disklib::disk_backend_maker_t m_nfsRow;
  std::mutex m_lock;
  std::vector<std::string> m_opens;
};

TEST_F(MultiPathGanesha, AFailingFirstLinkFailsOverToTheNfsDiskReadOnly) {
  const auto content = nfstest::Content(3 * 1024 * 1024 + 123, 11);
  nfstest::WriteFile(m_export + "/disk-flat.vmdk", content);
  // The inner path is XML itself, escaped inside its link.
  const std::string nfsLink = "nfs://&lt;nfs host=&quot;127.0.0.1&quot; mount=&quot;" + m_export +
                              "&quot; disk=&quot;disk-flat.vmdk&quot;/&gt;";
  // absent.img is never created, which is what makes the first link fail.
  const std::string text = "multi://<multilinks><speclink>hosted://" + (m_dir / "absent.img") +
                           "</speclink><speclink>" + nfsLink + "</speclink></multilinks>";
  fslib::multi::InstallMultiPathFsBackend();
  const auto fs = fslib::GetFsOperations(text, std::make_shared<io::CNetworkTrottlingCtx>());
  log_capture_t log;
  const auto stream = fs->OpenFile4Read(text);
  const std::string lines = log.text();
  const auto opening = lines.find("Opening file [" + text + "] for reading.");
  const auto cannot = lines.find("Cannot open disk. ");
  const auto notice = lines.find("--wn:Direct NFS connection is not available, failing over to network mode...");
  const auto opened = lines.find("File [" + text + "] was opened.");
  // This one check is enough for all four positions: npos is the largest value, so a missing
  // earlier line fails one of the comparisons below.
  ASSERT_NE(opened, std::string::npos) << lines;
  EXPECT_LT(opening, cannot);
  EXPECT_LT(cannot, notice);
  EXPECT_LT(notice, opened);
  // Exactly one entry: the nfs maker was asked once, with no read-write attempt before it.
  EXPECT_THAT(m_opens, ElementsAre("read-only"));

  EXPECT_EQ(stream->GetSize(), content.size());
  std::vector<std::uint8_t> read(content.size());
  std::uint64_t at = 0;
  // A short read just moves the offset on, and 0 ends the loop early. With full reads the
  // 3,145,851 bytes arrive as three of 1,000,000 and a last one of 145,851.
  for (std::uint64_t n; at < read.size() && (n = stream->Read(read.data() + at, 1000000)) != 0;) at += n;
  EXPECT_EQ(at, content.size());
  EXPECT_TRUE(read == content);
  stream->Close();
  // Compared in the export folder itself, after Close, to show that the failover left the disk's
  // bytes unchanged.
  EXPECT_TRUE(nfstest::ReadFile(m_export + "/disk-flat.vmdk") == content);
}

}  // namespace multi_path_ganesha_test
