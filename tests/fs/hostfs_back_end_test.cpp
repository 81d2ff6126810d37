// SPDX-License-Identifier: GPL-3.0-or-later
// The host back-end's streams, items, path joining and backup media, as
// both builds have them.
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/host/hostfs_backup_media.h"
#include "fs/host/hostfs_file_rstream.h"
#include "fs/host/hostfs_operations.h"
#include "io/file/file_io_dev.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace hostfs_back_end_test {

using fslib::hostfs::hostfs_operations_t;
using testing::HasSubstr;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::what_of;
using testsupport::write_file;

// Checks the host back-end on real files in temporary folders: streams and items opened by path,
// joined paths, and extents and storages reached through the backup media. Steps within a test
// build on one another, so a file made by one call is the input of the next and their order
// matters. Streams that write are closed before the file's contents are read back.
TEST(HostFsOperations, StreamsAndItemsFromThePathTable) {
  temp_dir_t dir;
  hostfs_operations_t fs;
  EXPECT_EQ(what_of([&] { fs.OpenDisk4Read("/dev/null"); }),
            "HostFS doesn't support disk operations. Disk path: [/dev/null].");
  auto out = fs.CreateNewFile(dir / "f", 3, false);
  out->Write("abc", 3);
  out->Close(nullptr);
  // With false as the last argument an existing file is refused, not replaced.
  EXPECT_THROW(fs.CreateNewFile(dir / "f", 3, false), exc::CAlreadyExistsExc);
  EXPECT_THAT(what_of([&] { fs.CreateNewFile(dir / "no/f", 3, true); }), HasSubstr("Failed to create file"));
  auto in = fs.OpenFile4Read(dir / "f");
  char buffer[8] = {};
  // Asking for 8 bytes of a 3-byte file is no error; the count tells how many arrived.
  EXPECT_EQ(in->Read(buffer, 8), 3u);
  EXPECT_FALSE(std::dynamic_pointer_cast<fslib::hostfs::hostfs_file_rstream_t>(in)->IsLocked());
  EXPECT_TRUE(
      std::dynamic_pointer_cast<fslib::hostfs::hostfs_file_rstream_t>(fs.OpenFile4ReadWithoutWriteShare(dir / "f"))
          ->IsLocked());
  // A Windows reader keeps writers out; the update below comes after it.
  in.reset();
  EXPECT_THAT(what_of([&] { fs.OpenFile4Write(dir / "none", 1); }), HasSubstr("Failed to open file"));
  // The size is larger than the 3 bytes present, so the file grows to 5 and the two new bytes read
  // as zero.
  auto update = fs.OpenFile4Write(dir / "f", 5);
  update->Close(nullptr);
  EXPECT_EQ(read_file(dir / "f"), std::string("abc") + std::string(2, '\0'));
  EXPECT_THAT(what_of([&] { fs.OpenFileItem4Write(dir / "none"); }), HasSubstr("Failed to open file for writing"));
  EXPECT_EQ(fs.CreateNewFileItem(dir / "item")->GetOpenMode(), 0);
  EXPECT_EQ(fs.OpenFileItem4Read(dir / "item")->GetOpenMode(), 1);
  EXPECT_EQ(fs.GetDelimiter(), '/');
  EXPECT_EQ(fs.GetClusterSize(), 65536u);
  EXPECT_TRUE(fs.IsAvailable());
  EXPECT_TRUE(fs.IsRenameSupported());
}

TEST(HostFsOperations, MergePathJoinsWithOneSeparator) {
  hostfs_operations_t fs;
  struct case_t {
    const char* folder;
    const char* name;
    const char* joined;
  };
  // A folder that is empty or holds nothing but separators adds nothing, not even a leading
  // separator: "//|\" with "|c" gives "c".
  for (const case_t& c : {case_t{"/a/", "/b", "/a/b"}, case_t{"/a", "b", "/a/b"}, case_t{"", "b", "b"},
                          case_t{"//|\\", "|c", "c"}, case_t{"a\\|", "\\/d/e", "a/d/e"}}) {
    EXPECT_EQ(fs.MergePath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
  }
}

TEST(HostBackupMedia, ResizeExtentKeepsTheCommonPart) {
  temp_dir_t dir;
  fslib::hostfs::hostfs_backup_media_t media;
  auto extents = media.GetExtentOperations();
  EXPECT_EQ(extents, media.GetExtentOperations());
  write_file(dir / "e", "0123456789");
  extents->ResizeExtent(dir / "e", 10);
  extents->ResizeExtent(dir / "e", 4);
  EXPECT_EQ(read_file(dir / "e"), "0123");
  // Growing back to 10 must not bring the cut digits back; the six new bytes are zero.
  extents->ResizeExtent(dir / "e", 10);
  EXPECT_EQ(read_file(dir / "e"), std::string("0123") + std::string(6, '\0'));
  EXPECT_EQ(extents->GetExtentSize(dir / "e"), 10u);
  // A missing file is reported with a current size of 0, and sizes in the text are grouped by
  // thousands.
  EXPECT_THAT(what_of([&] { extents->ResizeExtent(dir / "none", 1048576); }),
              HasSubstr("Failed to truncate file [" + dir / "none" + "]. Current size: [0]. New size: [1,048,576]."));
}

TEST(HostBackupMedia, OpensExtentsAndStorages) {
  temp_dir_t dir;
  fslib::hostfs::hostfs_backup_media_t media;
  auto extents = media.GetExtentOperations();
  auto stgs = media.GetStgOperations();
  write_file(dir / "keep", "abc");
  EXPECT_EQ(extents->OpenExtent(100, dir / "keep")->GetSize(), 3u) << "an existing file is opened unchanged";
  EXPECT_EQ(read_file(dir / "keep"), "abc");
  // The size counts when the file is new: "keep" above stayed at 3 bytes despite the same
  // argument.
  EXPECT_EQ(stgs->OpenStg(100, dir / "new")->GetSize(), 100u);
  EXPECT_THROW(extents->OpenExtent4Read(dir / "none"), std::exception);
  EXPECT_EQ(stgs->OpenStg4Read(dir / "keep")->GetSize(), 3u);
  // Unlike OpenExtent, this discards what the file held: "abc" gives way to 8 zero bytes.
  auto created = extents->CreateExtent(dir / "keep", 8);
  created->Close(nullptr);
  EXPECT_EQ(read_file(dir / "keep"), std::string(8, '\0')) << "an existing extent is replaced";
}

}  // namespace hostfs_back_end_test
