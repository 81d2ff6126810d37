// SPDX-License-Identifier: GPL-3.0-or-later
// Files restored from a backup chain the system's own write side made, with their targets on NFS
// shares: "nfs3://" URLs on the real server's export and "nfs41://" URLs over the version 4.1
// stand-in's folder. Each target holds the same bytes, and has the same size, as a restore of the
// same point to a local file, runs of zeros inside and at the end included, also over a file that
// was there before.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/fs/nfs_operations.h"
#include "nfs/nfs_path.h"
#include "restore/backup_chain.h"
#include "restore/file_restore.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/nfs/nfs41_standin.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/chain_writer.h"
#include "tests/support/ganesha_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::uint64_t kBlock = 65536;

std::string random_bytes(std::uint64_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string zeros(std::uint64_t size) { return std::string(size, '\0'); }

// Two points of one forward chain. The first has a run of zero blocks inside and ends in zeros
// that fill no whole block; the second changes a block, fills part of the run and ends in data.
const std::vector<std::string>& images() {
  static const std::vector<std::string> all = [] {
    const std::string first = random_bytes(kBlock, 1) + zeros(3 * kBlock) + random_bytes(kBlock + 1000, 2) +
                              zeros(2 * kBlock + 500);
    std::string second = first;
    second.replace(0, kBlock, random_bytes(kBlock, 3));
    second.replace(2 * kBlock, kBlock, random_bytes(kBlock, 4));
    second += random_bytes(300, 5);
    return std::vector<std::string>{first, second};
  }();
  return all;
}

stglib::CKolvafsLink chain_item() {
  stglib::CKolvafsLink link;
  link.name = testsupport::chain_writer_t::kFile;
  link.folder = testsupport::chain_writer_t::kFolder;
  return link;
}

void restore_point(const std::string& fromFile, const std::string& target) {
  std::vector<stglib::CStgPath> paths;
  for (const std::string& file : restore::FindBackupChain(fromFile)) paths.emplace_back(file);
  restore::RestoreFileFromLocalBackup(restore::OpenChainRestoreContext(paths), chain_item(), target, nullptr);
}

// Writes the chain into a folder of its own once the library context is the one the test keeps,
// then restores each point locally and to the share, through the prefix given.
class nfs_restore_check_t {
 public:
  nfs_restore_check_t() {
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
    fslib::nfs::InstallNfsFsBackends();
    m_writer = std::make_unique<testsupport::chain_writer_t>(m_chain.path(), "Job",
                                                             testsupport::chain_writer_t::kind_t::forward, kBlock);
    for (const std::string& image : images()) m_writer->Append(image);
  }

  // `url(name)` is the share's URL of a file `folder/name` on disk.
  template <typename url_of_t>
  void RestoresEqual(const url_of_t& url, const std::filesystem::path& folder) {
    for (std::size_t point = 0; point < images().size(); ++point) {
      SCOPED_TRACE("point " + std::to_string(point));
      const std::string name = "restored" + std::to_string(point) + ".img";
      const std::string local = m_out / name;
      restore_point(m_writer->FileOf(point), local);
      ASSERT_TRUE(testsupport::read_file(local) == images()[point]) << "the local restore itself";
      const std::filesystem::path onShare = folder / name;
      restore_point(m_writer->FileOf(point), url(name));
      ASSERT_TRUE(std::filesystem::exists(onShare)) << onShare;
      EXPECT_EQ(std::filesystem::file_size(onShare), images()[point].size());
      EXPECT_TRUE(testsupport::read_file(onShare.string()) == testsupport::read_file(local));
      // Over a longer file of other bytes: neither its tail nor its bytes under the zeros stay.
      testsupport::write_file(onShare.string(), random_bytes(images()[point].size() + 3 * kBlock, 9));
      restore_point(m_writer->FileOf(point), url(name));
      EXPECT_EQ(std::filesystem::file_size(onShare), images()[point].size());
      EXPECT_TRUE(testsupport::read_file(onShare.string()) == images()[point]);
    }
  }

 private:
  testsupport::temp_dir_t m_chain;
  testsupport::temp_dir_t m_out;
  std::unique_ptr<testsupport::chain_writer_t> m_writer;
};

TEST(NfsRestore41, EachPointRestoresOntoTheShareAsItDoesLocally) {
  // The stand-in's scope renews the library context: everything else comes after it.
  nfstest::nfs4_share_t share;
  nfs_restore_check_t check;
  check.RestoresEqual([](const std::string& name) { return "nfs41://h:/m/" + name; }, share.Share());
}

// The real server with one export, registered as a share root.
class NfsGaneshaRestore : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::ganesha_server_t::CanRun()) GTEST_SKIP() << testsupport::ganesha_server_t::kNeedsRoot;
    m_server = std::make_unique<testsupport::ganesha_server_t>(m_dir.path(), std::vector<std::string>{"export"});
    m_export = m_server->Export();
    nfs::CNfsLibCtx::Instance()->GetShareRegister()->Register(
        std::make_shared<nfs::CNfsViPath>("127.0.0.1", m_export, "", nfs::kNfsPrefixNfs3));
  }

  nfstest::options_scope_t m_options{{}};
  nfstest::lib_ctx_scope_t m_context;
  testsupport::temp_dir_t m_dir;
  std::string m_export;
  std::unique_ptr<testsupport::ganesha_server_t> m_server;
};

TEST_F(NfsGaneshaRestore, EachPointRestoresOntoTheExportAsItDoesLocally) {
  nfs_restore_check_t check;
  check.RestoresEqual([&](const std::string& name) { return "nfs3://127.0.0.1:" + m_export + "/" + name; },
                      std::filesystem::path(m_export));
}

}  // namespace
