// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/fs_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exc/exceptions.h"

namespace {

// A back-end that supplies only what the interface requires, recording the
// calls the base bodies make on it.
class minimal_fs_t : public fslib::fs_operations_t {
 public:
  // Paths in call order, so that a test can compare which calls reached the back-end and with what
  // argument.
  std::vector<std::string> deleted;
  std::vector<std::string> existQueries;
  // The answer IsFileExist gives; a test flips it to see both values passed on.
  bool exists = false;

  // The null and empty results here merely make the class concrete; no test uses them.
  fslib::file_rstream_ptr_t OpenFile4Read(const std::string&) override { return nullptr; }
  fslib::file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string&) override { return nullptr; }
  fslib::file_rstream_ptr_t OpenDisk4Read(const std::string&) override { return nullptr; }
  fslib::file_wstream_ptr_t OpenFile4Write(const std::string&, std::uint64_t) override { return nullptr; }
  fslib::file_wstream_ptr_t CreateNewFile(const std::string&, std::uint64_t, bool) override { return nullptr; }
  void CreateDir(const std::string&) override {}
  bool IsFileExist(const std::string& path) override {
    existQueries.push_back(path);
    return exists;
  }
  void DeleteFile(const std::string& path) override { deleted.push_back(path); }
  bool IsRenameSupported() override { return false; }
  void RenameFile(const std::string&, const std::string&) override {}
  fslib::backup_media_ptr_t GetBackupMedia() override { return nullptr; }
  util::file_info_t GetFileMetadata(const std::string&) override { return {}; }
  fslib::metadata_status_t SetFileMetadata(const util::file_info_t&, const std::string&) override { return {}; }
  bool TryGetSymLinkInfo(const std::string&, std::string&) override { return false; }
  bool CreateSymLink(const std::string&, const std::string&) override { return false; }
};

TEST(FsOperationsBase, RemoveDirGoesThroughTheBackEndsDeleteFile) {
  minimal_fs_t fs;
  fs.RemoveDir("/a/empty", false);
  fs.RemoveDir("/a/other", true);
  // The base body passes the path on unchanged whether the flag is false or true, so a check for a
  // non-empty folder is left to the back-end.
  EXPECT_EQ(fs.deleted, (std::vector<std::string>{"/a/empty", "/a/other"}));
}

TEST(FsOperationsBase, IsDirExistAnswersAsIsFileExist) {
  minimal_fs_t fs;
  EXPECT_FALSE(fs.IsDirExist("/x"));
  fs.exists = true;
  EXPECT_TRUE(fs.IsDirExist("/y"));
  // One query for each call, with the path unchanged: the base class cannot tell a folder from a
  // file.
  EXPECT_EQ(fs.existQueries, (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(fs.IsAvailable());
}

TEST(FsOperationsBase, UnimplementedOperationsNameTheBaseClassAndOperation) {
  minimal_fs_t fs;
  // The text must name fs_operations_t although the object is a minimal_fs_t, as in "Method
  // fs_operations_t::MergePath is not implemented." An exception of another type is not caught
  // here and fails the test.
  auto expectNotImpl = [](const char* op, auto&& call) {
    try {
      call();
      // Reached only when the call returned. The failure is recorded and the remaining operations
      // are still checked.
      ADD_FAILURE() << op << " did not throw";
    } catch (const exc::CNotImplExc& e) {
      EXPECT_EQ(e.get_plain_text(), std::string("Method fs_operations_t::") + op + " is not implemented.");
    }
  };
  expectNotImpl("MergePath", [&] { fs.MergePath("/a", "b"); });
  expectNotImpl("RemoveDirRecursive", [&] { fs.RemoveDirRecursive("/a"); });
  expectNotImpl("GetDelimiter", [&] { fs.GetDelimiter(); });
  expectNotImpl("GetClusterSize", [&] { fs.GetClusterSize(); });
  expectNotImpl("EnumerateDirectoryContent", [&] { fs.EnumerateDirectoryContent("/a"); });
  expectNotImpl("CreateNewFileItem", [&] { fs.CreateNewFileItem("/a"); });
  expectNotImpl("OpenFileItem4Read", [&] { fs.OpenFileItem4Read("/a"); });
  expectNotImpl("OpenFileItem4Write", [&] { fs.OpenFileItem4Write("/a"); });
}

TEST(MergePathWith, StripsSeparatorsAtTheSeamAndJoinsWithOne) {
  struct case_t {
    const char* folder;
    const char* name;
    const char* merged;
  };
  // Slashes, backslashes and bars are stripped at the end of the folder and the start of the name,
  // but kept elsewhere: "a//b" and "c//d" give "a//b/c//d". The separator is added even when a
  // side is empty, so "" with "c" gives "/c" and "/a" with "" gives "/a/".
  const case_t cases[] = {
      {"/a/b", "c", "/a/b/c"}, {"/a/b/", "/c", "/a/b/c"}, {"/a/b\\|/", "|\\/c/d", "/a/b/c/d"}, {"", "c", "/c"},
      {"/", "c", "/c"},        {"/a", "", "/a/"},         {"a//b", "c//d", "a//b/c//d"},
  };
  for (const case_t& c : cases) EXPECT_EQ(fslib::MergePathWith(c.folder, c.name, '/'), c.merged) << c.folder;
}

TEST(WriteRequest, UnsupportedModeTextCarriesTheNumber) {
  try {
    fslib::ThrowUnsupportedWriteMode(3);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_plain_text(), "Unsupported write mode '3'");
  }
  try {
    // The largest 32-bit unsigned value; printed through a signed type of that width it would come
    // out as -1.
    fslib::ThrowUnsupportedWriteMode(4294967295u);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_plain_text(), "Unsupported write mode '4294967295'");
  }
}

TEST(MetadataStatus, CollectsWarningsInOrder) {
  fslib::metadata_status_t status;
  EXPECT_TRUE(status.IsComplete());
  EXPECT_EQ(status.ToString(), "");
  status.AddWarning("Failed to set owner");
  status.AddWarning("Failed to set times");
  EXPECT_FALSE(status.IsComplete());
  // The separator stands between warnings only, with none after the last.
  EXPECT_EQ(status.ToString(), "Failed to set owner; Failed to set times");
}

}  // namespace
