// SPDX-License-Identifier: GPL-3.0-or-later
// The null sink as the path factory hands it out: which paths name it, what
// it answers and each refusal's text.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fs/nullfs/nullfs_install.h"
#include "fs/nullfs/nullfs_operations.h"
#include "fs/path_factory.h"
#include "tests/fs/back_end_checks.h"
#include "tests/support/exception_text.h"

namespace nullfs_operations_test {

using testsupport::first_msg_of;
using testsupport::kNoException;

constexpr const char* kNull = "NullFs://dir/a.ksf";

// The install runs before each lookup, so a test does not depend on another having filled the null
// row first, and repeating it must be harmless.
fslib::fs_operations_ptr_t Backend(const std::string& path) {
  fslib::nullfs::InstallNullFsBackend();
  return fslib::GetFsOperations(path, nullptr);
}

// Folds the result into one string, so that a table can expect either a back-end or a refusal's
// exact text. The cast pointer is only tested, never kept, because the back-end's temporary handle
// ends with the condition.
std::string Route(const std::string& path) {
  try {
    if (dynamic_cast<fslib::nullfs::nullfs_operations_t*>(Backend(path).get())) return "null";
    return "other";
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(NullFsOperations, TheNullPrefixIsNineCharactersInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {kNull, "null"},
      {"NullFs://a/b.ksf", "null"},
      {"nullfs://a", "null"},
      {"NULLFS://", "null"},
      // Eight characters or fewer never name the sink.
      {"NullFs:/", "other"},
      {"NullFs", "other"},
      {"xNullFs://a", "other"},
#ifdef _WIN32
      // The tape refusal follows the null test and keeps its exact case.
      {"TapeFs://a", "error: TapeFs not supported."},
      {"tapefs://a", "other"},
      {"TAPEFS://a", "other"},
#else
      {"TapeFs://a", "other"},
#endif
  };
  for (const auto& [path, expected] : table) EXPECT_EQ(Route(path), expected) << path;
}

TEST(NullFsOperations, AWriteToTheNullSinkIsCountedAndNothingExists) {
  const auto fs = Backend(kNull);
  // The size of 5 given here is no limit: the stream accepts the whole mebibyte written next.
  const auto stream = fs->CreateNewFile(kNull, 5, false);
  const std::vector<char> mebibyte(1 << 20, 'x');
  // The sink reports the full length as written, 1 << 20 = 1048576, so a caller that checks for
  // short writes carries on.
  EXPECT_EQ(stream->Write(mebibyte.data(), mebibyte.size()), 1048576u);
  EXPECT_EQ(stream->WriteZeroes(4096), 4096u);
  // Seek answers with the position asked for, even though 1048576 + 4096 = 1052672 bytes have gone
  // in before it.
  EXPECT_EQ(stream->Seek(77), 77u);
  EXPECT_EQ(stream->GetPath(), kNull);
  stream->Flush();
  stream->Close(nullptr);
  EXPECT_FALSE(fs->IsFileExist(kNull));
  EXPECT_FALSE(fs->IsDirExist("NullFs://dir"));
  // A second creation of the same path is no clash: nothing was kept.
  EXPECT_NE(fs->CreateNewFile(kNull, 0, false), nullptr);
  // Deleting, removing and renaming succeed on paths that the checks above found not to exist, so
  // cleanup code can run against the sink unchanged.
  EXPECT_EQ(first_msg_of([&] { fs->DeleteFile(kNull); }), kNoException);
  EXPECT_EQ(first_msg_of([&] { fs->RemoveDir("NullFs://dir", true); }), kNoException);
  EXPECT_TRUE(fs->IsRenameSupported());
  EXPECT_EQ(first_msg_of([&] { fs->RenameFile(kNull, "NullFs://b"); }), kNoException);
  fstest::ExpectNothingKnownOf(*fs, kNull);
}

TEST(NullFsOperations, RefusalsNameTheBackEndAndThePaths) {
  // Each row holds a label, the call and the exact text expected. The texts do not share one
  // pattern: OpenFile4Write's also quotes the path, so a changed kNull must be changed there too.
  const std::vector<fstest::refusal_t> rows = {
      {"OpenFile4Read", [](auto& fs) { fs.OpenFile4Read(kNull); }, "NULLFS doesn't support read streams."},
      {"OpenFile4ReadWithoutWriteShare", [](auto& fs) { fs.OpenFile4ReadWithoutWriteShare(kNull); },
       "NULLFS doesn't support read streams."},
      {"OpenDisk4Read", [](auto& fs) { fs.OpenDisk4Read(kNull); }, "NULLFS doesn't support disks."},
      {"OpenFile4Write", [](auto& fs) { fs.OpenFile4Write(kNull, 1); },
       "NUL_FS does not incremental updated of the item 'NullFs://dir/a.ksf'."},
      {"CreateDir", [](auto& fs) { fs.CreateDir("NullFs://dir"); }, "NULLFS doesn't support 'CreateDir'."},
      {"GetBackupMedia", [](auto& fs) { fs.GetBackupMedia(); }, "NULLFS doesn't support backup media."},
      {"SetFileMetadata", [](auto& fs) { (void)fs.SetFileMetadata(util::file_info_t(), kNull); },
       "NULLFS doesn't support 'SetFileMetadata'."},
      {"CreateSymLink", [](auto& fs) { fs.CreateSymLink(kNull, "NullFs://t"); },
       "NULLFS doesn't support 'CreateSymLink'."},
  };
  // The temporary handle lives until the end of this statement, which keeps the dereferenced
  // back-end valid for all rows.
  fstest::ExpectRefusals(*Backend(kNull), rows, kNull);
}

}  // namespace nullfs_operations_test
