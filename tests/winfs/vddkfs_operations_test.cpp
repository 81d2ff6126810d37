// SPDX-License-Identifier: GPL-3.0-or-later
// A "vddk://" path read as a file through the path factory, against the
// virtual disk library's stand-in.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fs/path_factory.h"
#include "tests/support/exception_text.h"
#include "tests/vddk/vddk_disk_fixture.h"
#include "vddk/fs/vddkfs_disk_rstream.h"
#include "winfs/winfs_backends.h"

namespace vddkfs_operations_test {

using testing::HasSubstr;

// Builds a small disk, reads it back through a path that carries the connection, machine and disk
// as XML, and compares the bytes with the backing file. PathText changes only the disk name, so
// one back-end object can be asked for an existing disk and then for a missing one. The file open
// and the disk open go through the same checks, because both have to give the same stream type.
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
  fslib::winfs::InstallWinFsBackends();
  // The size is 3 * 524288 + 1536 = 1574400 bytes, not a multiple of the read buffer below, so the
  // tail has to be read correctly too.
  const std::string content = MakeDisk("whole.vmdk", (3 << 19) + 1536);
  const std::string path = PathText("whole.vmdk");
  const auto fs = fslib::GetFsOperations(path, nullptr);
  for (const auto& stream : {fs->OpenFile4Read(path), fs->OpenDisk4Read(path)}) {
    ASSERT_NE(dynamic_cast<fslib::vddkfs::vddkfs_disk_rstream_t*>(stream.get()), nullptr);
    EXPECT_EQ(stream->GetSize(), content.size());
    std::string read;
    std::vector<char> buffer(1 << 19);
    // A read of zero bytes ends the loop. Only the n bytes just returned are appended, since the
    // rest of the buffer may hold an earlier read.
    for (std::uint64_t n; (n = stream->Read(buffer.data(), buffer.size())) != 0;) read.append(buffer.data(), n);
    EXPECT_EQ(read.size(), content.size());
    EXPECT_TRUE(read == DiskFile("whole.vmdk"));
    stream->Close();
  }
  // A disk that cannot be opened fails the open itself.
  EXPECT_THAT(testsupport::what_of([&] { fs->OpenFile4ReadWithoutWriteShare(PathText("missing.vmdk")); }),
              HasSubstr("Failed to open VDDK file. Disk: [vddk://[ds] missing.vmdk]."));
}

}  // namespace vddkfs_operations_test
