// SPDX-License-Identifier: GPL-3.0-or-later
// A "vddk://" path read as a file through the path factory, against the
// virtual disk library's stand-in; what the back-end answers for any path
// and each refusal's text.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fs/path_factory.h"
#include "tests/fs/back_end_checks.h"
#include "tests/support/exception_text.h"
#include "tests/vddk/vddk_disk_fixture.h"
#include "vddk/fs/vddkfs_disk_rstream.h"
#include "vddk/fs/vddkfs_operations.h"

namespace vddkfs_operations_test {

using testing::HasSubstr;

constexpr const char* kVddk = "vddk://<vddkConnSpec/>";

fslib::fs_operations_ptr_t Backend(const std::string& path) {
  fslib::vddkfs::InstallVddkFsBackend();
  return fslib::GetFsOperations(path, nullptr);
}

std::string PathText(const std::string& disk) {
  return std::string("vddk://<vddkConnSpec><viConn name=\"") + disklib::vddk::test::kConnectionName +
         "\" authdPort=\"902\" vicPort=\"443\" />"
         "<vmxPath datacenterRef=\"dc-1\" datacenterInventoryPath=\"/DC\" snapshotRef=\"\" datastoreName=\"ds\" "
         "path=\"vm.vmx\" vmRef=\"vm-42\" biosUuid=\"4211-aa\" />"
         "<vmdkPath datastoreName=\"ds\" path=\"" +
         disk + "\" /><transports seq=\"nbd\" /><readBuffer size=\"1048576\" /></vddkConnSpec>";
}

class VddkFsOperations : public disklib::vddk::test::VddkDiskTestBase {};

TEST_F(VddkFsOperations, AVddkPathReadsAsItsBackingFile) {
  fslib::vddkfs::InstallVddkFsBackend();
  const std::string content = MakeDisk("whole.vmdk", (3 << 19) + 1536);
  const std::string path = PathText("whole.vmdk");
  const auto fs = fslib::GetFsOperations(path, nullptr);
  for (const auto& stream : {fs->OpenFile4Read(path), fs->OpenDisk4Read(path)}) {
    ASSERT_NE(dynamic_cast<fslib::vddkfs::vddkfs_disk_rstream_t*>(stream.get()), nullptr);
    EXPECT_EQ(stream->GetSize(), content.size());
    std::string read;
    std::vector<char> buffer(1 << 19);
    for (std::uint64_t n; (n = stream->Read(buffer.data(), buffer.size())) != 0;) read.append(buffer.data(), n);
    EXPECT_EQ(read.size(), content.size());
    EXPECT_TRUE(read == DiskFile("whole.vmdk"));
    stream->Close();
  }
  // A disk that cannot be opened fails the open itself.
  EXPECT_THAT(testsupport::what_of([&] { fs->OpenFile4ReadWithoutWriteShare(PathText("missing.vmdk")); }),
              HasSubstr("Failed to open VDDK file. Disk: [vddk://[ds] missing.vmdk]."));
}

TEST(VddkFsBackEnd, TheVddkPrefixInAnyCaseGetsTheBackEnd) {
  for (const char* path : {kVddk, "VDDK://x"}) {
    EXPECT_NE(dynamic_cast<fslib::vddkfs::vddkfs_operations_t*>(Backend(path).get()), nullptr) << path;
  }
}

TEST(VddkFsBackEnd, AnswersForAnyPathAndHasEmptyBackupMedia) {
  fstest::ExpectDiskFileAnswers(*Backend(kVddk), kVddk, "vddk://anything at all");
}

TEST(VddkFsBackEnd, RefusalsNameTheBackEndAndThePaths) {
  const std::vector<fstest::refusal_t> rows = {
      {"OpenFile4Write", [](auto& fs) { fs.OpenFile4Write("vddk://w", 1); },
       "Failed to open VDDK write stream: operation is not supported. File path: [vddk://w]."},
      {"CreateNewFile", [](auto& fs) { fs.CreateNewFile("vddk://w", 1, true); },
       "Failed to open VDDK write stream: operation is not supported. File path: [vddk://w]."},
      {"CreateDir", [](auto& fs) { fs.CreateDir("vddk://d"); }, "VDDKFS doesn't support 'CreateDir'."},
      {"DeleteFile", [](auto& fs) { fs.DeleteFile("vddk://f"); },
       "Failed to delete VDDK file: operation is not supported. File path: [vddk://f]."},
      {"RemoveDir", [](auto& fs) { fs.RemoveDir("vddk://d", false); },
       "Failed to delete VDDK file: operation is not supported. File path: [vddk://d]."},
      {"RenameFile", [](auto& fs) { fs.RenameFile("vddk://a", "vddk://b"); },
       "Failed to rename VDDK file: operation is not supported. Current file path: [vddk://a]. New file path: "
       "[vddk://b]."},
      {"CreateSymLink", [](auto& fs) { fs.CreateSymLink("vddk://a", "vddk://b"); },
       "VDDKFS does not support 'CreateSymLink'."},
  };
  fstest::ExpectRefusals(*Backend(kVddk), rows, kVddk);
}

}  // namespace vddkfs_operations_test
