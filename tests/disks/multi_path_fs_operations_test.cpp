// SPDX-License-Identifier: GPL-3.0-or-later
// The "multi://" back-end as the path factory hands it out: which paths
// name it, what it answers for any path and each refusal's text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/multi_path_fs_operations.h"
#include "fs/path_factory.h"
#include "tests/fs/back_end_checks.h"

namespace multi_path_fs_operations_test {


// Takes the back-end from the path factory, never constructing it, and checks its type, its
// general answers and its refusals. Each test goes through Backend, which installs the back-end
// and then looks up a path; the last two tests hand the result to the shared fstest checks, which
// do the comparing.
constexpr const char* kMulti = "multi://<multilinks/>";

fslib::fs_operations_ptr_t Backend(const std::string& path) {
  // Installing comes before the lookup on every call, so each test can run alone or in any order.
  fslib::multi::InstallMultiPathFsBackend();
  return fslib::GetFsOperations(path, nullptr);
}

TEST(MultiPathFsOperations, TheMultiPrefixInAnyCaseGetsTheBackEnd) {
  for (const char* path : {kMulti, "Multi://x"}) {
    // The cast gives null for any other back-end type. The temporary pointer lives until the full
    // expression ends, so get() stays valid through the cast.
    EXPECT_NE(dynamic_cast<fslib::multi::multi_path_fs_operations_t*>(Backend(path).get()), nullptr) << path;
  }
}

TEST(MultiPathFsOperations, AnswersForAnyPathAndHasEmptyBackupMedia) {
  fstest::ExpectDiskFileAnswers(*Backend(kMulti), kMulti, "multi://anything at all");
}

TEST(MultiPathFsOperations, RefusalsNameTheBackEndAndThePaths) {
  // CreateNewFile expects the same text as OpenFile4Write, and RemoveDir the same as DeleteFile
  // apart from the path.
  const std::vector<fstest::refusal_t> rows = {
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
  fstest::ExpectRefusals(*Backend(kMulti), rows, kMulti);
}

}  // namespace multi_path_fs_operations_test
