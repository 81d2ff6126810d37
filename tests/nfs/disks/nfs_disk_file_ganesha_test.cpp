// SPDX-License-Identifier: GPL-3.0-or-later
// The direct NFS session's file against a real NFS server on 127.0.0.1
// (tests/fixtures/nfs/ganesha_fixture.py) with three exports: a plain one,
// one whose preferred transfer sizes are 1 MiB and a read-only one. The
// server takes port 111 and needs root; elsewhere these tests skip.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfs/disks/nfs_disk_file.h"
#include "nfs/nfs_path.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/ganesha_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace diskfileganeshatest {

using testing::HasSubstr;

// The tests use each export from two sides: as a local directory, where they prepare and inspect
// files directly, and as the mount the NFS file is opened through. The same path string serves for
// both. Comparing the two views shows that bytes reached the server at the right offset, which
// reading back through NFS alone would not prove.
constexpr std::uint64_t kMiB = 1024 * 1024;

using nfstest::Content;
using nfstest::ReadFile;
using nfstest::WriteFile;

class NfsGaneshaDiskFile : public testing::Test {
 protected:
  // The skip leaves SetUp before the server is made, so m_server stays null and the test body does
  // not run.
  void SetUp() override {
    if (!testsupport::ganesha_server_t::CanRun()) GTEST_SKIP() << testsupport::ganesha_server_t::kNeedsRoot;
    m_server = std::make_unique<testsupport::ganesha_server_t>(
        m_dir.path(),
        std::vector<std::string>{"plain", "small,PrefRead=1048576,PrefWrite=1048576", "readonly,Access_Type=RO"});
    m_plain = m_server->Export(0);
    m_small = m_server->Export(1);
    m_readOnly = m_server->Export(2);
  }

  static nfs::CNfsViPath Location(const std::string& mount, const std::string& path) {
    return nfs::CNfsViPath("127.0.0.1", mount, path, nfs::kNfsPrefixXml);
  }

  nfstest::options_scope_t m_options{{}};
  // Members are destroyed in reverse order, so the server declared below goes before the directory
  // it exports.
  testsupport::temp_dir_t m_dir;
  std::string m_plain;
  std::string m_small;
  std::string m_readOnly;
  std::unique_ptr<testsupport::ganesha_server_t> m_server;
};

TEST_F(NfsGaneshaDiskFile, ReadsAndWritesAtOddOffsetsEqualTheFileOnTheServer) {
  auto content = Content(20 * kMiB, 7);
  WriteFile(m_plain + "/disk-flat.vmdk", content);
  auto file = nfs::OpenNfsFile(Location(m_plain, "disk-flat.vmdk"), false);
  EXPECT_EQ(file->GetSize(), content.size());

  // The 8 MiB range starts at 1234567, which is 185991 bytes past the first MiB boundary, and ends
  // at 9623175, well inside the file.
  std::vector<std::uint8_t> read(8 * kMiB);
  file->Read(1234567, read.size(), read.data());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), content.begin() + 1234567));

  const auto written = Content(8 * kMiB, 11);
  file->Write(3333333, written.size(), written.data());
  file->Flush(0, 0);
  // The local copy gets the same change, so the whole file can be compared and a stray write
  // outside the range would show as well.
  std::copy(written.begin(), written.end(), content.begin() + 3333333);
  EXPECT_TRUE(ReadFile(m_plain + "/disk-flat.vmdk") == content);
  // Starting 1000 bytes early makes the read cross from untouched bytes into the newly written
  // ones.
  file->Read(3333333 - 1000, read.size(), read.data());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), content.begin() + 3333333 - 1000));
}

TEST_F(NfsGaneshaDiskFile, PreferredSizesAreTheExportsAndAReadOnlyExportRefusesWriting) {
  WriteFile(m_small + "/a.vmdk", Content(4096, 1));
  WriteFile(m_readOnly + "/b.vmdk", Content(4096, 2));
  std::uint32_t readSize = 0;
  std::uint32_t writeSize = 0;
  // The file is a temporary and is closed at the end of this statement; only the two sizes remain.
  nfs::OpenNfsFile(Location(m_small, "a.vmdk"), false)->GetPreferredSizes(readSize, writeSize);
  EXPECT_EQ(readSize, kMiB);
  EXPECT_EQ(writeSize, kMiB);

  auto readOnly = nfs::OpenNfsFile(Location(m_readOnly, "b.vmdk"), true);
  std::vector<std::uint8_t> data(4096);
  readOnly->Read(0, data.size(), data.data());
  EXPECT_EQ(data, Content(4096, 2));
  // The same path has just been opened for reading, so the refusal comes from the read/write
  // access asked for, not from a missing file.
  EXPECT_THAT(testsupport::what_of([&] { nfs::OpenNfsFile(Location(m_readOnly, "b.vmdk"), false); }),
              HasSubstr("Failed to open file [Host: 127.0.0.1, Mount: " + m_readOnly +
                        ", Path: b.vmdk]: access is denied"));
}

}  // namespace diskfileganeshatest
