// SPDX-License-Identifier: GPL-3.0-or-later
// The restore snapshot: files found by name without regard to case, one standard block size.
#include "restore/restore_snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/exception_text.h"

namespace restore {
namespace {

using testsupport::what_of;

// Pins how CRestoreSnapshot answers lookups and refuses files. AddFile returns the restore point
// that a later FindFile must give back, and the files of one snapshot share a block size, which a
// refused file must not alter. This first test covers the state before a file is added, where the
// 77 shows that a failed TryGetStdBlockSize leaves its output argument alone.
TEST(RestoreSnapshot, EmptySnapshotFindsNothingAndHasNoBlockSize) {
  CRestoreSnapshot snapshot;
  EXPECT_FALSE(snapshot.FindFile("disk.vmdk"));
  std::uint64_t blockSize = 77;
  EXPECT_FALSE(snapshot.TryGetStdBlockSize(blockSize));
  EXPECT_EQ(blockSize, 77u);
}

TEST(RestoreSnapshot, FilesAreFoundByWholeNameInAnyCase) {
  CRestoreSnapshot snapshot;
  const auto disk = snapshot.AddFile("vm1/Disk.vmdk", 10000, 4096);
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->GetFileName(), "vm1/Disk.vmdk");
  EXPECT_EQ(disk->GetFileSize(), 10000u);
  // 10000 bytes in blocks of 4096 are two whole blocks and a tail of 1808 bytes, which counts as a
  // third.
  EXPECT_EQ(disk->GetTotalBlocksNum(), 3u);
  EXPECT_FALSE(disk->IsBlockInitialized(0));
  const auto config = snapshot.AddFile("vm1/vm.cfg", 10, 4096);

  EXPECT_EQ(snapshot.FindFile("VM1/DISK.VMDK"), disk);
  EXPECT_EQ(snapshot.FindFile("vm1/disk.vmdk"), disk);
  EXPECT_EQ(snapshot.FindFile("vm1/VM.CFG"), config);
  // Near misses: the name without its folder, a prefix of the name, and the name with one
  // character more.
  EXPECT_FALSE(snapshot.FindFile("disk.vmdk"));
  EXPECT_FALSE(snapshot.FindFile("vm1/Disk"));
  EXPECT_FALSE(snapshot.FindFile("vm1/Disk.vmdk2"));
  std::uint64_t blockSize = 0;
  EXPECT_TRUE(snapshot.TryGetStdBlockSize(blockSize));
  EXPECT_EQ(blockSize, 4096u);
}

TEST(RestoreSnapshot, DuplicatesAndOtherBlockSizesAreRefusedAndChangeNothing) {
  CRestoreSnapshot snapshot;
  const auto first = snapshot.AddFile("b.vmdk", 100, 4096);
  // The different size shows that the refused call did not overwrite the first entry, which must
  // still report 100 bytes.
  EXPECT_EQ(what_of([&] { snapshot.AddFile("B.VMDK", 5, 4096); }),
            "Restore snapshot already contains the specified file: [B.VMDK].");
  EXPECT_EQ(snapshot.FindFile("b.vmdk"), first);
  EXPECT_EQ(snapshot.FindFile("b.vmdk")->GetFileSize(), 100u);

  // "a.vmdk" would come first in key order: it is refused and the reference stays 4096.
  EXPECT_EQ(what_of([&] { snapshot.AddFile("a.vmdk", 100, 8192); }),
            "The standard block size of the restore snapshot [4096] differs from the standard block of the file "
            "[8192]. File: [a.vmdk].");
  EXPECT_FALSE(snapshot.FindFile("a.vmdk"));
  // The same name is accepted once its block size fits, so the refusal left nothing behind that
  // would count as a duplicate.
  snapshot.AddFile("a.vmdk", 100, 4096);
  std::uint64_t blockSize = 0;
  ASSERT_TRUE(snapshot.TryGetStdBlockSize(blockSize));
  EXPECT_EQ(blockSize, 4096u);

  // A restore point that cannot be made leaves no entry.
  EXPECT_NE(what_of([&] {
              // The largest 64-bit value, used as a file size for which no restore point can be
              // made.
              snapshot.AddFile("c.vmdk", ~std::uint64_t{0}, 4096);
            }).find("--tr:Failed to initialize restore point. File: [c.vmdk]."),
            std::string::npos);
  EXPECT_FALSE(snapshot.FindFile("c.vmdk"));
}

}  // namespace
}  // namespace restore
