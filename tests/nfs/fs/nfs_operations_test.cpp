// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs_operations.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fs/path_factory.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs41_standin.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::fs_backend_t;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::kNoException;
using testsupport::what_of;

const fs_backend_t kNfsBackends[] = {fs_backend_t::nfs, fs_backend_t::nfs3, fs_backend_t::nfs41};

// The NFS makers as they were before the test, put back after it; the test
// starts without them.
class nfs_makers_scope_t {
 public:
  // SetFsBackendMaker hands back the maker it displaces, so one pass both empties the slots and
  // fills m_saved.
  nfs_makers_scope_t() {
    for (const fs_backend_t backend : kNfsBackends) m_saved[backend] = fslib::SetFsBackendMaker(backend, nullptr);
  }
  ~nfs_makers_scope_t() {
    // Whatever was saved goes back, an empty maker included, so installs made during the scope are
    // overwritten.
    for (auto& [backend, maker] : m_saved) fslib::SetFsBackendMaker(backend, maker);
  }

 private:
  std::map<fs_backend_t, fslib::fs_backend_maker_t> m_saved;
};

// The prefix dispatcher itself: the Linux build's runtime context maps
// "nfs3://" paths to native mounts before it.
fslib::fs_operations_ptr_t Dispatch(const std::string& path) {
  return fslib::CreateFsOperations(path, fslib::fs_operations_params_t{}, true);
}

TEST(NfsOperations, EachPrefixNeedsTheInstallAndThenResolvesAgainstTheRegisteredShares) {
  nfstest::lib_ctx_scope_t context;
  nfs_makers_scope_t makers;
  struct row_t {
    std::string path;
    std::string before;
    std::string after;  // what resolving the path gives once installed
  };
  // Mixed-case prefixes must dispatch like lower-case ones, while the error repeats the URL as it
  // was typed. The first row is well-formed XML and leaves `after` empty, which skips the
  // existence query; the second is cut off, so resolving it fails in the parser.
  const std::vector<row_t> rows = {
      {"nfs://<nfs host=\"h\" mount=\"/m\" disk=\"f\"/>", "NFS file system is not available in this build.", ""},
      {"NFS://<nfs host=\"h\"", "NFS file system is not available in this build.",
       "Failed to parse NFS xml link"},
      {"nfs3://h:/m/f", "NFS3 file system is not available in this build.",
       "Share root isn't registered. Url: [nfs3://h:/m/f]"},
      {"Nfs3://h:/m/f", "NFS3 file system is not available in this build.",
       "Share root isn't registered. Url: [Nfs3://h:/m/f]"},
      {"nfs41://h:/m/f", "NFS41 file system is not available in this build.",
       "Share root isn't registered. Url: [nfs41://h:/m/f]"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(what_of([&] { Dispatch(row.path); }), row.before);
  }
  // The install has to come after the first loop, which relies on the slots being empty.
  fslib::nfs::InstallNfsFsBackends();
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.path);
    const auto operations = Dispatch(row.path);
    const bool v41 = row.path.rfind("nfs41", 0) == 0;
    // The two casts together pin down the type: "nfs41" gives nfs4_operations_t, while "nfs" and
    // "nfs3" share nfs_operations_t.
    EXPECT_EQ(dynamic_cast<fslib::nfs::nfs4_operations_t*>(operations.get()) != nullptr, v41);
    EXPECT_EQ(dynamic_cast<fslib::nfs::nfs_operations_t*>(operations.get()) != nullptr, !v41);
    // A path no native mount maps passes the runtime context to the back-end.
    const auto resolved = fslib::GetFsOperations(row.path, nullptr);
    EXPECT_EQ(dynamic_cast<fslib::nfs::nfs4_operations_t*>(resolved.get()) != nullptr, v41);
    EXPECT_EQ(dynamic_cast<fslib::nfs::nfs_operations_t*>(resolved.get()) != nullptr, !v41);
    // Anything that resolves fails as the client says; link queries and the
    // backup media resolve nothing.
    if (!row.after.empty()) {
      EXPECT_THAT(what_of([&] { operations->IsFileExist(row.path); }), HasSubstr(row.after));
    }
    std::string target;
    // This holds for the cut-off XML row too: the query returns false instead of throwing a parse
    // error.
    EXPECT_FALSE(operations->TryGetSymLinkInfo(row.path, target));
    EXPECT_EQ(what_of([&] { operations->CreateSymLink(row.path, "x"); }), "NFS does not support 'CreateSymLink'.");
    EXPECT_NE(operations->GetBackupMedia(), nullptr);
    EXPECT_EQ(operations->GetDelimiter(), '/');
  }
}

// Member order matters here. m_makers empties the slots before the constructor body installs the
// back-ends, and m_nfs4 must exist before m_share is read from it. Destruction runs the other way,
// so m_fs is released before the share and the saved makers.
class NfsOperations41 : public testing::Test {
 protected:
  NfsOperations41() : m_share(m_nfs4.Share()) {
    fslib::nfs::InstallNfsFsBackends();
    m_fs = fslib::GetFsOperations(Url("/"), nullptr);
  }

  static std::string Url(const std::string& path) { return "nfs41://h:/m" + path; }
  // Writes straight to the folder, bypassing m_fs, and makes the parents first: "t/u/v" needs t/u.
  void Put(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories((m_share / name).parent_path());
    testsupport::write_file((m_share / name).string(), bytes);
  }

  nfs_makers_scope_t m_makers;
  nfstest::nfs4_share_t m_nfs4;
  std::filesystem::path m_share;
  fslib::fs_operations_ptr_t m_fs;
};

TEST_F(NfsOperations41, FilesAndDirectoriesAreMadeReadListedRenamedAndRemoved) {
  // Making the root, which already exists, must not throw; the next call makes both d and e.
  m_fs->CreateDir(Url("/"));
  m_fs->CreateDir(Url("/d/e"));
  EXPECT_TRUE(std::filesystem::is_directory(m_share / "d" / "e"));
  {
    const auto stream = m_fs->CreateNewFile(Url("/d/f"), 0, false);
    stream->Write("hello", 5);
    stream->Close(nullptr);
  }
  EXPECT_TRUE(m_fs->IsFileExist(Url("/d/f")));
  EXPECT_TRUE(m_fs->IsDirExist(Url("/d/e")));
  char buffer[8] = {};
  // Five of the eight zeroed bytes are filled, so the remaining zeros end the string compared
  // next.
  EXPECT_EQ(m_fs->OpenFile4Read(Url("/d/f"))->Read(buffer, sizeof(buffer)), 5u);
  EXPECT_EQ(std::string(buffer), "hello");
  EXPECT_EQ(m_fs->GetFileMetadata(Url("/d/f")).size.value, 5u);

  std::vector<std::string> names;
  for (const auto& info : m_fs->EnumerateDirectoryContent(Url("/d"))) names.push_back(info.name.value);
  // The listing order is not part of the check, hence the sort; "." and ".." would make the
  // comparison fail.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("e", "f"));

  m_fs->RenameFile(Url("/d/f"), Url("/d/g"));
  EXPECT_TRUE(std::filesystem::exists(m_share / "d" / "g"));
  m_fs->DeleteFile(Url("/d/g"));
  // No tolerance for a missing file on this prefix.
  EXPECT_THAT(what_of([&] { m_fs->DeleteFile(Url("/d/g")); }), HasSubstr("No item"));
  // With false the empty folder goes; with true, below, a folder goes together with its contents.
  m_fs->RemoveDir(Url("/d/e"), false);
  EXPECT_FALSE(std::filesystem::exists(m_share / "d" / "e"));
  Put("t/u/v", "v");
  m_fs->RemoveDir(Url("/t"), true);
  EXPECT_FALSE(std::filesystem::exists(m_share / "t"));
  Put("r/s", "s");
  m_fs->RemoveDirRecursive(Url("/r"));
  EXPECT_FALSE(std::filesystem::exists(m_share / "r"));
}

TEST_F(NfsOperations41, PathQueriesKeepTheUrlFormAndAFailedMetadataUpdateIsAWarning) {
  EXPECT_EQ(m_fs->GetClusterSize(), 512u);
  EXPECT_EQ(m_fs->MergePath(Url("/d"), "x"), Url("/d/x"));
  // A base without a path still gets exactly one slash before the name.
  EXPECT_EQ(m_fs->MergePath(Url(""), "x"), Url("/x"));

  Put("f", "data");
  const auto item = m_fs->CreateNewFileItem(Url("/n"));
  EXPECT_EQ(item->GetOpenMode(), fslib::kItemOpenedForWrite);
  EXPECT_EQ(m_fs->OpenFileItem4Read(Url("/f"))->GetOpenMode(), fslib::kItemOpenedForRead);

  util::file_info_t info = m_fs->GetFileMetadata(Url("/f"));
  // The capture must be in place before the failing call whose warning it is to hold.
  log_capture_t log;
  fslib::metadata_status_t status = m_fs->SetFileMetadata(info, Url("/gone"));
  EXPECT_FALSE(status.IsComplete());
  EXPECT_THAT(log.text(), HasSubstr("Failed to set metadata for file [" + Url("/gone") + "]."));
  // The same info applied to an existing file completes, so the incomplete status above comes from
  // the missing target.
  status = m_fs->SetFileMetadata(info, Url("/f"));
  EXPECT_TRUE(status.IsComplete()) << status.ToString();
}

}  // namespace
