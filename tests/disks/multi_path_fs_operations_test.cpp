// SPDX-License-Identifier: GPL-3.0-or-later
// The "multi://" back-end as the path factory hands it out: which paths
// name it, what it answers for any path and each refusal's text.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "disks/multi_path_fs_operations.h"
#include "fs/path_factory.h"
#include "tests/support/exception_text.h"

namespace multi_path_fs_operations_test {

using testsupport::first_msg_of;

constexpr const char* kMulti = "multi://<multilinks/>";

fslib::fs_operations_ptr_t Backend(const std::string& path) {
  fslib::multi::InstallMultiPathFsBackend();
  return fslib::GetFsOperations(path, nullptr);
}

TEST(MultiPathFsOperations, TheMultiPrefixInAnyCaseGetsTheBackEnd) {
  for (const char* path : {kMulti, "Multi://x"}) {
    EXPECT_NE(dynamic_cast<fslib::multi::multi_path_fs_operations_t*>(Backend(path).get()), nullptr) << path;
  }
}

TEST(MultiPathFsOperations, AnswersForAnyPathAndHasEmptyBackupMedia) {
  const auto fs = Backend(kMulti);
  EXPECT_TRUE(fs->IsFileExist("vddk://anything at all"));
  EXPECT_TRUE(fs->IsDirExist(kMulti));
  EXPECT_FALSE(fs->IsRenameSupported());
  EXPECT_TRUE(fs->IsAvailable());
  EXPECT_EQ(fs->GetBackupMedia(), nullptr);
  std::string target = "untouched";
  EXPECT_FALSE(fs->TryGetSymLinkInfo(kMulti, target));
  EXPECT_EQ(target, "untouched");
  EXPECT_TRUE(fs->SetFileMetadata(util::file_info_t(), kMulti).IsComplete());
  // It knows nothing of a path: the fresh record.
  const auto info = fs->GetFileMetadata(kMulti);
  EXPECT_FALSE(info.type.present);
  EXPECT_EQ(info.type.value, util::file_type_t::unknown);
  EXPECT_FALSE(info.size.present);
  EXPECT_FALSE(info.name.present);
}

TEST(MultiPathFsOperations, RefusalsNameTheBackEndAndThePaths) {
  using call_t = std::function<void(fslib::fs_operations_t&)>;
  struct row_t {
    const char* operation;
    call_t call;
    std::string text;
  };
  const std::vector<row_t> rows = {
      {"OpenFile4Write", [](auto& fs) { fs.OpenFile4Write("multi://w", 1); },
       "Failed to open multi path write stream: operation is not supported. File path: [multi://w]."},
      {"CreateNewFile", [](auto& fs) { fs.CreateNewFile("multi://w", 1, false); },
       "Failed to open multi path write stream: operation is not supported. File path: [multi://w]."},
      {"CreateDir", [](auto& fs) { fs.CreateDir("multi://d"); }, "Multi path doesn't support 'CreateDir'."},
      {"DeleteFile", [](auto& fs) { fs.DeleteFile("multi://f"); },
       "Failed to delete multi path file: operation is not supported. File path: [multi://f]."},
      {"RemoveDir", [](auto& fs) { fs.RemoveDir("multi://d", true); },
       "Failed to delete multi path file: operation is not supported. File path: [multi://d]."},
      {"RenameFile", [](auto& fs) { fs.RenameFile("multi://a", "multi://b"); },
       "Failed to rename multi path file: operation is not supported. Current file path: [multi://a]. New file "
       "path: [multi://b]."},
      {"CreateSymLink", [](auto& fs) { fs.CreateSymLink("multi://a", "multi://b"); },
       "Multi path does not support 'CreateSymLink'."},
  };
  const auto fs = Backend(kMulti);
  for (const auto& row : rows) {
    EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { row.call(*fs); }), row.text) << row.operation;
  }
  // What the interface leaves to its defaults stays unimplemented.
  EXPECT_EQ(first_msg_of<exc::CNotImplExc>([&] { fs->RemoveDirRecursive(kMulti); }),
            "Method fs_operations_t::RemoveDirRecursive is not implemented.");
  EXPECT_EQ(first_msg_of<exc::CNotImplExc>([&] { fs->OpenFileItem4Read(kMulti); }),
            "Method fs_operations_t::OpenFileItem4Read is not implemented.");
}

}  // namespace multi_path_fs_operations_test
