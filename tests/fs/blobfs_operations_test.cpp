// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fs/blob/blob_file.h"
#include "fs/blob/blob_record.h"
#include "fs/blob/blobfs_connection.h"
#include "fs/blob/blobfs_operations.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace fslib::blobfs;
using testsupport::temp_dir_t;

// Checks the layer that turns file system calls into blob records, and the table that finds a
// back-end by the prefix of a path. Calls on blobfs_operations_t and on the streams it opens end
// in one shared collector, while a connection notes the finished blobs. Parse then reads the files
// back to show which record a call left and at which position. Operations the back-end lacks have
// to fail with their own names, and paths without a scheme before any record exists.
class connection_t : public CBlobFsConnnection {
 public:
  explicit connection_t(const std::string& folder) : CBlobFsConnnection(folder, "", "") {}
  void OnBlobCreated(const std::string& name) override { created.push_back(name); }
  std::vector<std::string> created;
};

using testsupport::what_of;

// ParseBlobRecords is given only a view of the bytes, so the two are kept together and the records
// stay usable as long as the bytes do.
struct parsed_blob_t {
  cnt::array_t<char> bytes;
  std::vector<blob_record_view_t> records;
};

parsed_blob_t Parse(const std::string& path) {
  parsed_blob_t blob;
  blob.bytes = ReadBlobFile(path);
  blob.records = ParseBlobRecords(std::string_view(blob.bytes.data(), blob.bytes.size()));
  return blob;
}

// The stream keeps the position: 10 bytes at 0, 20 bytes at 10, then one byte at 100 after Seek.
// Seek and Close leave no record, so blobfs0 holds a directory, a file, three data records and the
// metadata, six in all.
TEST(BlobFsTest, OperationsBecomeRecordsAtTheStreamsPositions) {
  temp_dir_t dir;
  auto connection = std::make_shared<connection_t>(dir.path());
  {
    auto fs = std::make_shared<blobfs_operations_t>(connection);
    fs->CreateDir("blobfs://folder");
    auto stream = fs->CreateNewFile("blobfs://folder/file", 12345, true);
    EXPECT_EQ(stream->GetPath(), "folder/file");
    EXPECT_EQ(stream->Write(std::string(10, 'a').data(), 10), 10u);
    EXPECT_EQ(stream->Write(std::string(20, 'b').data(), 20), 20u);
    stream->Seek(100);
    stream->Write("c", 1);
    util::file_info_t info;
    info.size.set(101);
    (void)fs->SetFileMetadata(info, "blobfs://folder/file");
    EXPECT_TRUE(connection->created.empty());
    // The empty name of "blobfs://" opens a blob of its own.
    (void)fs->CreateNewFile("blobfs://", 0, false);
    EXPECT_EQ(connection->created.size(), 1u);
    stream->Close(nullptr);
    // The stream keeps the collector: the last blob waits for it.
    fs.reset();
    EXPECT_EQ(connection->created.size(), 1u);
  }
  ASSERT_EQ(connection->created, (std::vector<std::string>{"blobfs0", "blobfs1"}));
  const auto blob = Parse(dir / "blobfs0");
  ASSERT_EQ(blob.records.size(), 6u);
  const auto& r = blob.records;
  EXPECT_EQ(r[0].kind, blob_record_kind_t::create_dir);
  EXPECT_EQ(r[0].name, "folder");
  EXPECT_EQ(r[0].flag, 0);
  EXPECT_EQ(r[1].kind, blob_record_kind_t::create_file);
  EXPECT_EQ(r[1].name, "folder/file");
  // The last argument of CreateNewFile becomes the flag of the record.
  EXPECT_EQ(r[1].flag, 1);
  EXPECT_EQ(r[2].fileOffset, 0u);
  EXPECT_EQ(r[2].data, std::string(10, 'a'));
  EXPECT_FALSE(r[2].carriesName);
  EXPECT_EQ(r[3].fileOffset, 10u);
  EXPECT_EQ(r[4].fileOffset, 100u);
  EXPECT_EQ(r[5].kind, blob_record_kind_t::metadata);
  // The payload of a metadata record is a serialized file_info_t, so reading it back has to give
  // the size 101 set above.
  util::file_info_t back;
  {
    io::mem_dev_tt<cnt::array_t<char>> device(std::make_shared<cnt::array_t<char>>(r[5].data.begin(), r[5].data.end()));
    back.DeSerialize(device);
  }
  EXPECT_EQ(back.size.value, 101u);
  const auto second = Parse(dir / "blobfs1");
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].kind, blob_record_kind_t::create_file);
  EXPECT_EQ(second.records[0].name, "");
}

TEST(BlobFsTest, UnsupportedOperationsNameThemselves) {
  temp_dir_t dir;
  // The folder is declared first so that it outlives fs: the WriteZeroes row leaves a create
  // record, whose blob is written when the collector goes.
  blobfs_operations_t fs(std::make_shared<connection_t>(dir.path()));
  std::string target;
  // In the WriteZeroes row CreateNewFile itself succeeds, and it is the stream that refuses.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"OpenFile4Read", [&] { (void)fs.OpenFile4Read("blobfs://a"); }},
      {"OpenFile4ReadWithoutWriteShare", [&] { (void)fs.OpenFile4ReadWithoutWriteShare("blobfs://a"); }},
      {"OpenDisk4Read", [&] { (void)fs.OpenDisk4Read("blobfs://a"); }},
      {"OpenFile4Write", [&] { (void)fs.OpenFile4Write("blobfs://a", 1); }},
      {"DeleteFile", [&] { fs.DeleteFile("blobfs://a"); }},
      {"IsRenameSupported", [&] { (void)fs.IsRenameSupported(); }},
      {"RenameFile", [&] { fs.RenameFile("blobfs://a", "blobfs://b"); }},
      {"GetBackupMedia", [&] { (void)fs.GetBackupMedia(); }},
      {"TryGetSymLinkInfo", [&] { (void)fs.TryGetSymLinkInfo("blobfs://a", target); }},
      {"CreateSymLink", [&] { (void)fs.CreateSymLink("blobfs://a", "b"); }},
      {"WriteZeroes", [&] { (void)fs.CreateNewFile("blobfs://z", 1, false)->WriteZeroes(1); }},
  };
  for (const auto& [name, call] : cases) {
    // A call that returns is noted and the next rows still run; an exception of another type
    // leaves the loop and fails the test.
    try {
      call();
      ADD_FAILURE() << name;
    } catch (const exc::CNotImplExc& e) {
      EXPECT_EQ(std::string(e.what()), "Method " + name + " is not implemented.");
    }
  }
  // Unlike the calls above, these questions are answered with no instead of an exception.
  EXPECT_FALSE(fs.IsFileExist("blobfs://a"));
  EXPECT_FALSE(fs.IsDirExist("blobfs://a"));
  EXPECT_FALSE(fs.GetFileMetadata("blobfs://a").type.present);
}

TEST(BlobFsTest, PathWithoutSchemeFailsBeforeReachingTheConnection) {
  temp_dir_t dir;
  auto connection = std::make_shared<connection_t>(dir.path());
  {
    blobfs_operations_t fs(connection);
    EXPECT_EQ(what_of([&] { (void)fs.CreateNewFile("plain/path", 1, false); }), "Invalid prefix for file [plain/path]");
    EXPECT_EQ(what_of([&] { fs.CreateDir("plain"); }), "Invalid prefix for file [plain]");
    EXPECT_EQ(what_of([&] { (void)fs.SetFileMetadata(util::file_info_t(), "plain"); }),
              "Invalid prefix for file [plain]");
  }
  // Looked at after fs is gone, because a record left by a refused call would have been written by
  // then.
  EXPECT_TRUE(connection->created.empty());
}

TEST(BlobFsTest, RegistryLooksUpByExactPrefixAndClosesOnce) {
  temp_dir_t dir;
  auto fs = std::make_shared<blobfs_operations_t>(std::make_shared<connection_t>(dir.path()));
  EXPECT_FALSE(IsBlobFsPath("testblob://x"));
  // The table is reached through free functions and belongs to no object, so the test takes a
  // prefix of its own and closes it again at the end.
  RegisterByPrefix("testblob://", fs);
  EXPECT_TRUE(IsBlobFsPath("testblob://x"));
  EXPECT_FALSE(IsBlobFsPath("TESTBLOB://x"));
  EXPECT_FALSE(IsBlobFsPath("testblob:/x"));
  EXPECT_EQ(GetByPrefix("testblob://a/b"), fs);
  // A well-formed prefix that nobody registered and a text without "://" give different errors.
  EXPECT_EQ(what_of([&] { (void)GetByPrefix("other://a"); }), "Cannot find fs_operation object by prefix [other://].");
  EXPECT_EQ(what_of([&] { (void)GetByPrefix("none"); }), "Invalid prefix in fs_path [none]");
  EXPECT_EQ(what_of([&] { RegisterByPrefix("bad:/", fs); }), "Blob prefix [bad:/] must end with ://.");
  // A whole path will do here, as only its prefix is looked up.
  CloseByPrefix("testblob://x");
  EXPECT_FALSE(IsBlobFsPath("testblob://x"));
  EXPECT_EQ(what_of([&] { CloseByPrefix("testblob://x"); }), "Cannot find prefix [testblob://].");
}

TEST(BlobFsTest, PrefixAndNameSplitAtTheFirstScheme) {
  // The preset values show that a failed split leaves its output alone.
  std::string prefix = "kept", name = "kept";
  EXPECT_FALSE(GetPathPrefix("no scheme", prefix));
  EXPECT_FALSE(GetBlobName("no scheme", name));
  EXPECT_EQ(prefix, "kept");
  EXPECT_TRUE(GetPathPrefix("a://b://c", prefix));
  EXPECT_TRUE(GetBlobName("a://b://c", name));
  EXPECT_EQ(prefix, "a://");
  EXPECT_EQ(name, "b://c");
}

}  // namespace
