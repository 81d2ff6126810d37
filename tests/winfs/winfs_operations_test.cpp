// SPDX-License-Identifier: GPL-3.0-or-later
// The null, VDDK and multi-path back-ends as the path factory hands them
// out: what each answers and each refusal's text.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/path_factory.h"
#include "tests/support/exception_text.h"
#include "winfs/multi/multi_path_fs_operations.h"
#include "winfs/nullfs/nullfs_operations.h"
#include "winfs/vddkfs/vddkfs_operations.h"
#include "winfs/winfs_backends.h"

namespace winfs_operations_test {

using testsupport::first_msg_of;
using testsupport::kNoException;

// Every test gets its back-end from Backend, which installs the makers and lets the factory choose
// by the path's prefix, and then calls it through the common interface. The tests go from routing
// to the operations that succeed, and then to a table of the ones that refuse. These three paths
// pick the back-end; many calls then pass other paths, to show which answers depend on the path
// and which texts repeat it.
constexpr const char* kNull = "NullFs://dir/a.ksf";
constexpr const char* kVddk = "vddk://<vddkConnSpec/>";
constexpr const char* kMulti = "multi://<multilinks/>";

// The install is repeated on every call, so each test works alone and in whatever order the tests
// run. It therefore has to stay harmless when done many times in one process.
fslib::fs_operations_ptr_t Backend(const std::string& path) {
  fslib::winfs::InstallWinFsBackends();
  return fslib::GetFsOperations(path, nullptr);
}

// The mixed-case prefixes show that case does not matter for routing, and the bare "x" after them
// shows that a back-end is handed out without a well-formed specification. Each cast looks into a
// temporary that lives to the end of its statement, so the pointer may be compared with null but
// not kept.
TEST(WinFsOperations, EachPrefixGetsItsBackEnd) {
  EXPECT_NE(dynamic_cast<fslib::nullfs::nullfs_operations_t*>(Backend(kNull).get()), nullptr);
  EXPECT_NE(dynamic_cast<fslib::vddkfs::vddkfs_operations_t*>(Backend(kVddk).get()), nullptr);
  EXPECT_NE(dynamic_cast<fslib::vddkfs::vddkfs_operations_t*>(Backend("VDDK://x").get()), nullptr);
  EXPECT_NE(dynamic_cast<fslib::multi::multi_path_fs_operations_t*>(Backend(kMulti).get()), nullptr);
  EXPECT_NE(dynamic_cast<fslib::multi::multi_path_fs_operations_t*>(Backend("Multi://x").get()), nullptr);
}

// The null back-end accepts the calls of a normal write and reports success, yet leaves nothing
// that a later question could find. Removing and renaming also succeed on names that never
// existed.
TEST(WinFsOperations, AWriteToTheNullSinkIsCountedAndNothingExists) {
  const auto fs = Backend(kNull);
  const auto stream = fs->CreateNewFile(kNull, 5, false);
  const std::vector<char> mebibyte(1 << 20, 'x');
  // The sink has to report the full count, 1 << 20 = 1048576 bytes, because a smaller number would
  // look like a short write to a caller.
  EXPECT_EQ(stream->Write(mebibyte.data(), mebibyte.size()), 1048576u);
  EXPECT_EQ(stream->WriteZeroes(4096), 4096u);
  // Seek answers the position asked for, 77, although 1048576 + 4096 = 1052672 bytes have gone in
  // by then.
  EXPECT_EQ(stream->Seek(77), 77u);
  EXPECT_EQ(stream->GetPath(), kNull);
  stream->Flush();
  stream->Close(nullptr);
  // Asked after the flush and close, so a finished stream does not make the file exist either.
  EXPECT_FALSE(fs->IsFileExist(kNull));
  EXPECT_FALSE(fs->IsDirExist("NullFs://dir"));
  // A second creation of the same path is no clash: nothing was kept.
  EXPECT_NE(fs->CreateNewFile(kNull, 0, false), nullptr);
  // kNoException is the text expected when the call throws nothing, so these lines state that
  // deleting an absent file is not an error.
  EXPECT_EQ(first_msg_of([&] { fs->DeleteFile(kNull); }), kNoException);
  EXPECT_EQ(first_msg_of([&] { fs->RemoveDir("NullFs://dir", true); }), kNoException);
  EXPECT_TRUE(fs->IsRenameSupported());
  EXPECT_EQ(first_msg_of([&] { fs->RenameFile(kNull, "NullFs://b"); }), kNoException);
  // The starting text shows that a false answer leaves the output argument as it was, rather than
  // clearing it.
  std::string target = "untouched";
  EXPECT_FALSE(fs->TryGetSymLinkInfo(kNull, target));
  EXPECT_EQ(target, "untouched");
}

// The VDDK and multi-path back-ends share these answers, so one loop covers both. They differ from
// the null back-end, which reports that nothing exists, supports renaming and throws when asked
// for backup media or to set metadata.
TEST(WinFsOperations, DiskBackEndsAnswerForAnyPathAndHaveEmptyBackupMedia) {
  for (const char* path : {kVddk, kMulti}) {
    SCOPED_TRACE(path);
    const auto fs = Backend(path);
    EXPECT_TRUE(fs->IsFileExist("vddk://anything at all"));
    EXPECT_TRUE(fs->IsDirExist(path));
    EXPECT_FALSE(fs->IsRenameSupported());
    EXPECT_TRUE(fs->IsAvailable());
    // The answer is a null pointer and not an exception, so a caller has to test it before use.
    EXPECT_EQ(fs->GetBackupMedia(), nullptr);
    std::string target = "untouched";
    EXPECT_FALSE(fs->TryGetSymLinkInfo(path, target));
    EXPECT_EQ(target, "untouched");
    // Setting metadata is accepted with an empty record and reported complete, though the same
    // back-ends refuse every write stream.
    EXPECT_TRUE(fs->SetFileMetadata(util::file_info_t(), path).IsComplete());
  }
  // A back-end that knows nothing of a path answers the fresh record.
  for (const char* path : {kNull, kVddk, kMulti}) {
    // Each field has a present flag beside its value. A caller must look at the flag first, since
    // the type still holds a value, unknown, when nothing was found.
    const auto info = Backend(path)->GetFileMetadata(path);
    EXPECT_FALSE(info.type.present) << path;
    EXPECT_EQ(info.type.value, util::file_type_t::unknown) << path;
    EXPECT_FALSE(info.size.present) << path;
    EXPECT_FALSE(info.name.present) << path;
  }
}

// Refusal texts are compared whole, so a change of wording, punctuation or path order in a
// back-end fails here. The texts are not uniform between back-ends, and each row keeps its own
// back-end's spelling.
TEST(WinFsOperations, RefusalsNameTheBackEndAndThePaths) {
  using call_t = std::function<void(fslib::fs_operations_t&)>;
  // One refused call: the path that selects the back-end, a label for failure output, the call
  // itself and the exact text expected.
  struct row_t {
    const char* path;
    const char* operation;
    // Each row's lambda has its own type, and the function wrapper gives them a common one so they
    // fit in a single table. They capture nothing and use only the back-end passed in and
    // constants.
    call_t call;
    std::string text;
  };
  const std::string dir = "dir";
  const std::vector<row_t> rows = {
      {kNull, "OpenFile4Read", [](auto& fs) { fs.OpenFile4Read(kNull); }, "NULLFS doesn't support read streams."},
      {kNull, "OpenFile4ReadWithoutWriteShare", [](auto& fs) { fs.OpenFile4ReadWithoutWriteShare(kNull); },
       "NULLFS doesn't support read streams."},
      {kNull, "OpenDisk4Read", [](auto& fs) { fs.OpenDisk4Read(kNull); }, "NULLFS doesn't support disks."},
      {kNull, "OpenFile4Write", [](auto& fs) { fs.OpenFile4Write(kNull, 1); },
       "NUL_FS does not incremental updated of the item 'NullFs://dir/a.ksf'."},
      {kNull, "CreateDir", [](auto& fs) { fs.CreateDir("NullFs://dir"); }, "NULLFS doesn't support 'CreateDir'."},
      {kNull, "GetBackupMedia", [](auto& fs) { fs.GetBackupMedia(); }, "NULLFS doesn't support backup media."},
      {kNull, "SetFileMetadata", [](auto& fs) { (void)fs.SetFileMetadata(util::file_info_t(), kNull); },
       "NULLFS doesn't support 'SetFileMetadata'."},
      {kNull, "CreateSymLink", [](auto& fs) { fs.CreateSymLink(kNull, "NullFs://t"); },
       "NULLFS doesn't support 'CreateSymLink'."},

      {kVddk, "OpenFile4Write", [](auto& fs) { fs.OpenFile4Write("vddk://w", 1); },
       "Failed to open VDDK write stream: operation is not supported. File path: [vddk://w]."},
      {kVddk, "CreateNewFile", [](auto& fs) { fs.CreateNewFile("vddk://w", 1, true); },
       "Failed to open VDDK write stream: operation is not supported. File path: [vddk://w]."},
      {kVddk, "CreateDir", [](auto& fs) { fs.CreateDir("vddk://d"); }, "VDDKFS doesn't support 'CreateDir'."},
      {kVddk, "DeleteFile", [](auto& fs) { fs.DeleteFile("vddk://f"); },
       "Failed to delete VDDK file: operation is not supported. File path: [vddk://f]."},
      {kVddk, "RemoveDir", [](auto& fs) { fs.RemoveDir("vddk://d", false); },
       "Failed to delete VDDK file: operation is not supported. File path: [vddk://d]."},
      {kVddk, "RenameFile", [](auto& fs) { fs.RenameFile("vddk://a", "vddk://b"); },
       "Failed to rename VDDK file: operation is not supported. Current file path: [vddk://a]. New file path: "
       "[vddk://b]."},
      {kVddk, "CreateSymLink", [](auto& fs) { fs.CreateSymLink("vddk://a", "vddk://b"); },
       "VDDKFS does not support 'CreateSymLink'."},

      {kMulti, "OpenFile4Write", [](auto& fs) { fs.OpenFile4Write("multi://w", 1); },
       "Failed to open multi path write stream: operation is not supported. File path: [multi://w]."},
      {kMulti, "CreateNewFile", [](auto& fs) { fs.CreateNewFile("multi://w", 1, false); },
       "Failed to open multi path write stream: operation is not supported. File path: [multi://w]."},
      {kMulti, "CreateDir", [](auto& fs) { fs.CreateDir("multi://d"); }, "Multi path doesn't support 'CreateDir'."},
      {kMulti, "DeleteFile", [](auto& fs) { fs.DeleteFile("multi://f"); },
       "Failed to delete multi path file: operation is not supported. File path: [multi://f]."},
      {kMulti, "RemoveDir", [](auto& fs) { fs.RemoveDir("multi://d", true); },
       "Failed to delete multi path file: operation is not supported. File path: [multi://d]."},
      {kMulti, "RenameFile", [](auto& fs) { fs.RenameFile("multi://a", "multi://b"); },
       "Failed to rename multi path file: operation is not supported. Current file path: [multi://a]. New file "
       "path: [multi://b]."},
      {kMulti, "CreateSymLink", [](auto& fs) { fs.CreateSymLink("multi://a", "multi://b"); },
       "Multi path does not support 'CreateSymLink'."},
  };
  // Every row gets its back-end anew, so no refusal can depend on a call made by an earlier row.
  // The operation name serves only to tell rows with the same path apart in the output.
  for (const auto& row : rows) {
    const auto fs = Backend(row.path);
    EXPECT_EQ(first_msg_of<exc::runtime_exc_t>([&] { row.call(*fs); }), row.text) << row.path << " " << row.operation;
  }
  // What the interface leaves to its defaults stays unimplemented on all three.
  for (const char* path : {kNull, kVddk, kMulti}) {
    // These calls are expected to fail with CNotImplExc, not with the runtime_exc_t of the table,
    // so a caller can tell an operation nobody provided from one the back-end refuses. Overriding
    // either method in a back-end means moving its case out of this loop.
    const auto fs = Backend(path);
    EXPECT_EQ(first_msg_of<exc::CNotImplExc>([&] { fs->RemoveDirRecursive(path); }),
              "Method fs_operations_t::RemoveDirRecursive is not implemented.")
        << path;
    EXPECT_EQ(first_msg_of<exc::CNotImplExc>([&] { fs->OpenFileItem4Read(path); }),
              "Method fs_operations_t::OpenFileItem4Read is not implemented.")
        << path;
  }
}

}  // namespace winfs_operations_test
