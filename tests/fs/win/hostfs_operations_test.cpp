// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_operations.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/io/filetime.h"
#include "core/util/date_time.h"
#include "core/util/file_info.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/windows_api.h"
#include "fs/backup_media.h"
#include "fs/file_item.h"
#include "fs/host/retryable_hostfs_rstream.h"
#include "fs/host/win/path_fix_wrap.h"
#include "fs/path_factory.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace win_hostfs_test {

using fslib::hostfs::hostfs_operations_t;
using testing::HasSubstr;
using testsupport::temp_dir_t;
using testsupport::what_of;

// For tests that call hostfs_operations_t directly; the factory's back-end is handed unconverted
// paths instead.
std::string Fixed(const std::string& path) { return util::filesys::FixPath(path); }

// Binary mode keeps line ends untranslated, so the size on disk equals content.size(). The
// temporary stream closes at the end of the statement, which lets the next line reopen or rename
// the file.
void Write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

void SetTimes(const std::string& path, std::int64_t created, std::int64_t accessed, std::int64_t modified) {
  // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs, and the backup-semantics flag would let
  // the same call open a folder.
  const HANDLE handle = CreateFileW(util::utf8_to_wstr(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // ASSERT needs a void function and leaves only this helper: the calling test carries on after a
  // failure here.
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const FILETIME c = util::CDateTime(created).ToFileTime();
  const FILETIME a = util::CDateTime(accessed).ToFileTime();
  const FILETIME m = util::CDateTime(modified).ToFileTime();
  // SetFileTime takes creation, access and write time in that order. EXPECT rather than ASSERT
  // lets the handle be closed even when the call fails.
  EXPECT_TRUE(SetFileTime(handle, &c, &a, &m));
  CloseHandle(handle);
}

// A file restored through the host back-end gets the source's times and attributes.
TEST(WinHostFs, ARestoredFileGetsTheSourcesTimesAndAttributes) {
  temp_dir_t dir;
  hostfs_operations_t host;
  const std::string source = Fixed(dir / "source.txt");
  Write(source, "backed up");
  // Three different values, so times swapped on the way through the record would be noticed.
  SetTimes(source, 1705320000, 1721044800, 1705323600);
  ASSERT_TRUE(SetFileAttributesW(util::utf8_to_wstr(source).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  const util::file_info_t info = host.GetFileMetadata(source);
  EXPECT_TRUE(info.IsFile());
  EXPECT_EQ(info.name.value, "source.txt");

  const std::string target = Fixed(dir / "restored.txt");
  auto stream = host.CreateNewFile(target, 9, false);
  stream->Write("backed up", 9);
  // Closed before the metadata is set, so no later write through this stream can move the
  // modification time.
  stream->Close(nullptr);
  const fslib::metadata_status_t status = host.SetFileMetadata(info, target);
  // Security descriptors cannot be read here, so the record carries none.
  EXPECT_TRUE(status.IsComplete()) << status.GetWarnings().size();
  const util::file_info_t restored = host.GetFileMetadata(target);
  EXPECT_EQ(restored.meta.access_time.GetTime(), 1721044800);
  EXPECT_EQ(restored.meta.modification_time.GetTime(), 1705323600);
  EXPECT_EQ(restored.meta.creation_time, info.meta.creation_time);
  // Compared for equality, not by mask: an attribute added during the restore fails the test as
  // well.
  EXPECT_EQ(restored.meta.attributes.value.GetAttributes(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(restored.size.value, 9u);
}

TEST(WinHostFs, ARecordWithoutValidTimesIsAWarningAndChangesNothing) {
  temp_dir_t dir;
  hostfs_operations_t host;
  const std::string target = Fixed(dir / "t");
  Write(target, "x");
  const util::file_info_t before = host.GetFileMetadata(target);
  util::file_info_t record = before;
  // Only the access time is replaced, by a default-constructed one; the other times stay as read,
  // which shows that one bad time is enough to refuse the whole record.
  record.meta.access_time = util::CDateTime();
  // A change that would be visible on the target if the record were applied in part.
  record.meta.attributes.value = CFileAttributes(FILE_ATTRIBUTE_HIDDEN);
  const fslib::metadata_status_t status = host.SetFileMetadata(record, target);
  // ASSERT, because the next line indexes the first warning.
  ASSERT_EQ(status.GetWarnings().size(), 1u);
  EXPECT_THAT(status.GetWarnings()[0], HasSubstr("FileMeta is not valid."));
  EXPECT_EQ(host.GetFileMetadata(target).meta.attributes.value.GetAttributes(),
            before.meta.attributes.value.GetAttributes());
}

TEST(WinHostFs, FolderListingsDescribeEveryEntry) {
  temp_dir_t dir;
  hostfs_operations_t host;
  Write(dir / "a.bin", "12345");
  host.CreateDir(Fixed(dir / "sub"));
  std::vector<util::file_info_t> entries = host.EnumerateDirectoryContent(Fixed(dir.path()));
  // Sorted by name, so the checks do not depend on the order in which the folder is listed.
  std::sort(entries.begin(), entries.end(),
            [](const util::file_info_t& l, const util::file_info_t& r) { return l.name.value < r.name.value; });
  // Exactly two: entries for the folder itself or its parent would raise the count. It also guards
  // the indexing below.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name.value, "a.bin");
  EXPECT_EQ(entries[0].size.value, 5u);
  EXPECT_TRUE(entries[0].meta.IsValid());
  EXPECT_EQ(entries[1].name.value, "sub");
  EXPECT_TRUE(entries[1].IsDirectory());
  // A missing folder is an error, not an empty listing.
  EXPECT_THAT(what_of([&] { host.EnumerateDirectoryContent(Fixed(dir / "missing")); }),
              HasSubstr("Failed to enumerate directory content"));
}

TEST(WinHostFs, LinksAreNotSupportedAndMissingPathsAreNotFound) {
  temp_dir_t dir;
  hostfs_operations_t host;
  const std::string file = Fixed(dir / "f");
  Write(file, "x");
  // A marker value: the call must leave the output string alone when it returns false.
  std::string target = "<untouched>";
  EXPECT_FALSE(host.TryGetSymLinkInfo(file, target));
  EXPECT_EQ(target, "<untouched>");
  EXPECT_EQ(testsupport::first_msg_of([&] { host.CreateSymLink(Fixed(dir / "l"), file); }), "Not supported.");
  const std::string missing = Fixed(dir / "missing");
  const std::string text = what_of([&] { host.GetFileMetadata(missing); });
  // One exception text carries both the cause and the context naming the path.
  EXPECT_THAT(text, HasSubstr("File not found"));
  EXPECT_THAT(text, HasSubstr("Can't get info for file [" + missing + "]."));
}

TEST(WinHostFs, RenameRefusesAMissingSourceAndAnExistingTarget) {
  temp_dir_t dir;
  hostfs_operations_t host;
  const std::string from = Fixed(dir / "from");
  const std::string to = Fixed(dir / "to");
  Write(from, "x");
  host.RenameFile(from, to);
  EXPECT_FALSE(host.IsFileExist(from));
  EXPECT_TRUE(host.IsFileExist(to));
  EXPECT_THAT(what_of([&] { host.RenameFile(from, Fixed(dir / "other")); }), HasSubstr("from"));
  // The source is made again, so the existing target is the only thing left to refuse the rename.
  Write(from, "y");
  EXPECT_THAT(what_of([&] { host.RenameFile(from, to); }), HasSubstr("to"));
}

// Folders as the factory's back-end sees them: paths with "/" reach the
// host in the long-path form, and every folder operation works on that form.
TEST(WinHostFs, FoldersAreMadeTestedAndRemovedThroughTheFactorysBackEnd) {
  temp_dir_t dir;
  const auto fs = fslib::GetFsOperations(dir.path(), nullptr);
  // Missing parents are made along the way, and the repeated call shows that an existing folder is
  // accepted.
  fs->CreateDir(dir / "tree/a/b");
  fs->CreateDir(dir / "tree/a/b");
  EXPECT_TRUE(fs->IsDirExist(dir / "tree/a/b"));
  // IsFileExist answers true for a folder too, so the later checks with it also prove that folders
  // are gone.
  EXPECT_TRUE(fs->IsFileExist(dir / "tree/a"));
  Write(Fixed(dir / "tree/a/file"), "keep");
  // With false a folder that has content is refused and left intact. The message shows the
  // converted path although the caller passed the plain one.
  EXPECT_EQ(what_of([&] { fs->RemoveDir(dir / "tree/a", false); }),
            "Folder [" + Fixed(dir / "tree/a") + "] is not empty");
  EXPECT_TRUE(fs->IsFileExist(dir / "tree/a/file"));
  fs->RemoveDir(dir / "tree/a/b", false);
  EXPECT_FALSE(fs->IsDirExist(dir / "tree/a/b"));
  // The folder still holds "file", so it takes the true argument to remove it along with its
  // content.
  fs->RemoveDir(dir / "tree/a", true);
  EXPECT_FALSE(fs->IsFileExist(dir / "tree/a"));
  fs->CreateDir(dir / "tree/c/d");
  Write(Fixed(dir / "tree/c/d/f"), "f");
  // The earlier removals left "tree" itself in place; it now goes together with the nested c/d/f.
  fs->RemoveDirRecursive(dir / "tree");
  EXPECT_FALSE(fs->IsFileExist(dir / "tree"));
  Write(Fixed(dir / "gone"), "g");
  fs->DeleteFile(dir / "gone");
  EXPECT_FALSE(fs->IsFileExist(dir / "gone"));
}

// Every slot that takes a path, through the factory's back-end with "/"
// paths, and the backup media with both path forms.
TEST(WinHostFs, FilesItemsAndExtentsThroughTheFactorysBackEnd) {
  temp_dir_t dir;
  const auto fs = fslib::GetFsOperations(dir.path(), nullptr);
  {
    auto out = fs->CreateNewFile(dir / "new", 5, false);
    out->Write("hello", 5);
    out->Close(nullptr);
  }
  {
    // Opening for write keeps the existing bytes and starts at offset 0, so writing one byte turns
    // "hello" into "Jello".
    auto update = fs->OpenFile4Write(dir / "new", 5);
    update->Write("J", 1);
    update->Close(nullptr);
  }
  auto in = fs->OpenFile4Read(dir / "new");
  char buffer[8] = {};
  // The buffer has room for 8 bytes but the file ends after 5, so the read returns the shorter
  // count.
  EXPECT_EQ(in->Read(buffer, sizeof(buffer)), 5u);
  EXPECT_EQ(std::string(buffer, 5), "Jello");
  // The stream variable lives until the end of the test, so the file is closed by hand before it
  // is renamed below.
  in->Close();
  const util::file_info_t info = fs->GetFileMetadata(dir / "new");
  EXPECT_EQ(info.size.value, 5u);
  EXPECT_EQ(info.name.value, "new");
  EXPECT_TRUE(fs->SetFileMetadata(info, dir / "new").GetWarnings().empty());
  fs->RenameFile(dir / "new", dir / "renamed");
  EXPECT_TRUE(fs->IsFileExist(dir / "renamed"));
  EXPECT_FALSE(fs->IsFileExist(dir / "new"));
  const auto listed = fs->EnumerateDirectoryContent(dir.path());
  // One entry shows that the rename left nothing under the old name; it also guards the index
  // below.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name.value, "renamed");
  {
    // The items are not closed explicitly: each block's end releases one before the next open of
    // the same file.
    auto item = fs->CreateNewFileItem(dir / "item");
    item->Write({3, "abc", 0, fslib::WriteData});
    item->Flush();
  }
  {
    auto item = fs->OpenFileItem4Write(dir / "item");
    // Opening for write keeps "abc"; the seek to 3 places "de" behind it, which gives the 5 bytes
    // "abcde" read back below.
    item->Seek(3);
    item->Write({2, "de", 0, fslib::WriteData});
  }
  {
    auto item = fs->OpenFileItem4Read(dir / "item");
    EXPECT_EQ(item->GetSize(), 5u);
    EXPECT_EQ(item->Read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
  }
  const auto extents = fs->GetBackupMedia()->GetExtentOperations();
  // The first path is plain and the second already converted; the extent operations must accept
  // both.
  for (const std::string& path : {dir / "extent-a", Fixed(dir / "extent-b")}) {
    extents->CreateExtent(path, 100)->Close(nullptr);
    EXPECT_EQ(extents->GetExtentSize(path), 100u) << path;
    // Grows the extent from 100 to 4096 bytes; the size is asked for again by path, not taken from
    // a stream.
    extents->ResizeExtent(path, 4096);
    EXPECT_EQ(extents->GetExtentSize(path), 4096u) << path;
    EXPECT_NE(extents->OpenExtent4Read(path), nullptr) << path;
  }
}

// The long-path form is read through the retrying stream, so every absolute
// path the factory's back-end reads is; a relative one through the plain stream.
TEST(WinHostFs, AbsolutePathsAreReadThroughTheRetryingStream) {
  temp_dir_t dir;
  Write(Fixed(dir / "f"), "abc");
  const auto fs = fslib::GetFsOperations(dir.path(), nullptr);
  auto stream = fs->OpenFile4Read(dir / "f");
  EXPECT_NE(std::dynamic_pointer_cast<fslib::hostfs::retryable_hostfs_file_rstream_t>(stream), nullptr);
  char buffer[8] = {};
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer)), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // This file lands in the working directory, outside the temporary folder. The process id keeps
  // test processes running at the same time apart.
  const std::string relative = "extract-plain-" + std::to_string(GetCurrentProcessId());
  Write(relative, "r");
  auto plain = fs->OpenFile4Read(relative);
  EXPECT_EQ(std::dynamic_pointer_cast<fslib::hostfs::retryable_hostfs_file_rstream_t>(plain), nullptr);
  // Released first, since Windows can refuse to delete a file that is still open; no temporary
  // folder cleans this one up.
  plain.reset();
  DeleteFileA(relative.c_str());
}

// Without write share the system's share mode keeps writers out while the
// stream lives; other readers may still open the file.
TEST(WinHostFs, AReadWithoutWriteShareKeepsWritersOut) {
  temp_dir_t dir;
  hostfs_operations_t host;
  const std::string path = Fixed(dir / "held");
  Write(path, "held content");
  {
    auto held = host.OpenFile4ReadWithoutWriteShare(path);
    // Fails while held is alive, so the file is not cut to 4 bytes here.
    EXPECT_THAT(what_of([&] { host.OpenFile4Write(path, 4); }), HasSubstr("Failed to open file [" + path + "]."));
    auto reader = host.OpenFile4Read(path);
    char first[4] = {};
    EXPECT_EQ(reader->Read(first, 4), 4u);
  }
  // Both streams are gone at the end of the block, so the same open now succeeds. The size
  // argument cuts the 12 bytes of "held content" down to 4.
  host.OpenFile4Write(path, 4)->Close(nullptr);
  EXPECT_EQ(host.GetFileMetadata(path).size.value, 4u);
}

TEST(WinHostFs, TheClusterSizeComesFromThePathsVolume) {
  temp_dir_t dir;
  hostfs_operations_t host;
  // Holds only where the temporary folder's volume uses 4096-byte clusters.
  EXPECT_EQ(host.GetClusterSizeOf(Fixed(dir.path())), 4096u);
  // A volume that cannot be found yields the default constant instead of an exception.
  EXPECT_EQ(host.GetClusterSizeOf("Q:\\no\\such\\volume"), hostfs_operations_t::kClusterSize);
  // As the factory hands the back-end out: behind the wrapper, which fixes the path first.
  const auto handed = fslib::GetFsOperations(dir.path(), nullptr);
  // GetClusterSizeOf is called on the concrete wrapper type. The raw pointer is valid only as long
  // as handed lives.
  auto* wrap = dynamic_cast<fslib::hostfs::CWinPathFixWrap*>(handed.get());
  ASSERT_NE(wrap, nullptr);
  // No such file was made in the folder: the lookup needs the volume, not an existing file.
  EXPECT_EQ(wrap->GetClusterSizeOf(dir.path() + "/file"), 4096u);
  EXPECT_EQ(wrap->GetClusterSizeOf("Q:/no/such/volume"), hostfs_operations_t::kClusterSize);
}

}  // namespace win_hostfs_test
