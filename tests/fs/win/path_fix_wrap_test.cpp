// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/win/path_fix_wrap.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/host/hostfs_operations.h"
#include "fs/path_factory.h"
#include "tests/support/exception_text.h"

namespace path_fix_wrap_test {

using fslib::hostfs::CWinPathFixWrap;

// Records every call as its slot name and the texts it was given.
class path_recording_fs_t : public fslib::fs_operations_t {
 public:
  std::vector<std::string> calls;

  fslib::file_rstream_ptr_t OpenFile4Read(const std::string& p) override { return Note("OpenFile4Read", {p}), nullptr; }
  fslib::file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& p) override {
    return Note("OpenFile4ReadWithoutWriteShare", {p}), nullptr;
  }
  fslib::file_rstream_ptr_t OpenDisk4Read(const std::string& p) override { return Note("OpenDisk4Read", {p}), nullptr; }
  fslib::file_wstream_ptr_t OpenFile4Write(const std::string& p, std::uint64_t l) override {
    return Note("OpenFile4Write", {p, std::to_string(l)}), nullptr;
  }
  fslib::file_wstream_ptr_t CreateNewFile(const std::string& p, std::uint64_t s, bool o) override {
    return Note("CreateNewFile", {p, std::to_string(s), o ? "1" : "0"}), nullptr;
  }
  bool IsAvailable() override { return Note("IsAvailable", {}), false; }
  void CreateDir(const std::string& p) override { Note("CreateDir", {p}); }
  void RemoveDirRecursive(const std::string& p) override { Note("RemoveDirRecursive", {p}); }
  void RemoveDir(const std::string& p, bool f) override { Note("RemoveDir", {p, f ? "1" : "0"}); }
  bool IsFileExist(const std::string& p) override { return Note("IsFileExist", {p}), true; }
  bool IsDirExist(const std::string& p) override { return Note("IsDirExist", {p}), true; }
  void DeleteFile(const std::string& p) override { Note("DeleteFile", {p}); }
  bool IsRenameSupported() override { return Note("IsRenameSupported", {}), false; }
  void RenameFile(const std::string& a, const std::string& b) override { Note("RenameFile", {a, b}); }
  fslib::backup_media_ptr_t GetBackupMedia() override { return Note("GetBackupMedia", {}), nullptr; }
  util::file_info_t GetFileMetadata(const std::string& p) override {
    Note("GetFileMetadata", {p});
    util::file_info_t info;
    info.name = {"answer", true};
    return info;
  }
  fslib::metadata_status_t SetFileMetadata(const util::file_info_t& info, const std::string& p) override {
    Note("SetFileMetadata", {info.name.value, p});
    fslib::metadata_status_t status;
    status.AddWarning("kept");
    return status;
  }
  bool TryGetSymLinkInfo(const std::string& p, std::string& target) override {
    target = "link target";
    return Note("TryGetSymLinkInfo", {p}), true;
  }
  bool CreateSymLink(const std::string& l, const std::string& t) override { return Note("CreateSymLink", {l, t}), true; }
  char GetDelimiter() override { return Note("GetDelimiter", {}), '|'; }
  std::uint32_t GetClusterSize() override { return Note("GetClusterSize", {}), 12345; }
  std::vector<util::file_info_t> EnumerateDirectoryContent(const std::string& p) override {
    return Note("EnumerateDirectoryContent", {p}), std::vector<util::file_info_t>(3);
  }
  std::string MergePath(const std::string& a, const std::string& b) override {
    return Note("MergePath", {a, b}), a + "+" + b;
  }
  fslib::file_item_ptr_t CreateNewFileItem(const std::string& p) override {
    return Note("CreateNewFileItem", {p}), nullptr;
  }
  fslib::file_item_ptr_t OpenFileItem4Read(const std::string& p) override {
    return Note("OpenFileItem4Read", {p}), nullptr;
  }
  fslib::file_item_ptr_t OpenFileItem4Write(const std::string& p) override {
    return Note("OpenFileItem4Write", {p}), nullptr;
  }

 private:
  void Note(const std::string& slot, const std::vector<std::string>& args) {
    std::string line = slot;
    for (const std::string& arg : args) line += " [" + arg + "]";
    calls.push_back(line);
  }
};

constexpr const char* kAbsolute = "C:/data/sub/file";
constexpr const char* kFixed = "\\\\?\\C:\\data\\sub\\file";

TEST(WinPathFixWrap, EverySlotFixesItsPathsAndPassesTheRestOn) {
  auto inner = std::make_shared<path_recording_fs_t>();
  auto wrap = std::make_shared<CWinPathFixWrap>(inner);
  struct row_t {
    std::function<void()> call;
    std::string recorded;
  };
  const std::string a = kAbsolute;
  const std::string f = kFixed;
  const std::vector<row_t> rows = {
      {[&] { wrap->OpenFile4Read(a); }, "OpenFile4Read [" + f + "]"},
      {[&] { wrap->OpenFile4ReadWithoutWriteShare(a); }, "OpenFile4ReadWithoutWriteShare [" + f + "]"},
      {[&] { wrap->OpenDisk4Read(a); }, "OpenDisk4Read [" + f + "]"},
      {[&] { wrap->OpenFile4Write(a, 77); }, "OpenFile4Write [" + f + "] [77]"},
      {[&] { wrap->CreateNewFile(a, 88, true); }, "CreateNewFile [" + f + "] [88] [1]"},
      {[&] { EXPECT_FALSE(wrap->IsAvailable()); }, "IsAvailable"},
      {[&] { wrap->CreateDir(a); }, "CreateDir [" + f + "]"},
      {[&] { wrap->RemoveDirRecursive(a); }, "RemoveDirRecursive [" + f + "]"},
      {[&] { wrap->RemoveDir(a, true); }, "RemoveDir [" + f + "] [1]"},
      {[&] { EXPECT_TRUE(wrap->IsFileExist(a)); }, "IsFileExist [" + f + "]"},
      {[&] { EXPECT_TRUE(wrap->IsDirExist(a)); }, "IsDirExist [" + f + "]"},
      {[&] { wrap->DeleteFile(a); }, "DeleteFile [" + f + "]"},
      {[&] { EXPECT_FALSE(wrap->IsRenameSupported()); }, "IsRenameSupported"},
      {[&] { wrap->RenameFile(a, "D:/x"); }, "RenameFile [" + f + "] [\\\\?\\D:\\x]"},
      {[&] { EXPECT_EQ(wrap->GetBackupMedia(), nullptr); }, "GetBackupMedia"},
      {[&] { EXPECT_EQ(wrap->GetFileMetadata(a).name.value, "answer"); }, "GetFileMetadata [" + f + "]"},
      {[&] {
         util::file_info_t info;
         info.name = {"record", true};
         EXPECT_EQ(wrap->SetFileMetadata(info, a).GetWarnings(), std::vector<std::string>{"kept"});
       },
       "SetFileMetadata [record] [" + f + "]"},
      {[&] {
         std::string target;
         EXPECT_TRUE(wrap->TryGetSymLinkInfo(a, target));
         EXPECT_EQ(target, "link target");
       },
       "TryGetSymLinkInfo [" + f + "]"},
      {[&] { wrap->CreateSymLink(a, "../rel/target"); }, "CreateSymLink [" + f + "] [../rel/target]"},
      {[&] { EXPECT_EQ(wrap->GetDelimiter(), '|'); }, "GetDelimiter"},
      {[&] { EXPECT_EQ(wrap->GetClusterSize(), 12345u); }, "GetClusterSize"},
      // A wrapped object other than the host back-end has no per-volume answer.
      {[&] { EXPECT_EQ(wrap->GetClusterSizeOf(a), 12345u); }, "GetClusterSize"},
      {[&] { EXPECT_EQ(wrap->EnumerateDirectoryContent(a).size(), 3u); }, "EnumerateDirectoryContent [" + f + "]"},
      {[&] { EXPECT_EQ(wrap->MergePath(a, "name/x"), f + "+name\\x"); }, "MergePath [" + f + "] [name\\x]"},
      {[&] { wrap->CreateNewFileItem(a); }, "CreateNewFileItem [" + f + "]"},
      {[&] { wrap->OpenFileItem4Read(a); }, "OpenFileItem4Read [" + f + "]"},
      {[&] { wrap->OpenFileItem4Write(a); }, "OpenFileItem4Write [" + f + "]"},
  };
  for (const row_t& row : rows) {
    inner->calls.clear();
    row.call();
    ASSERT_EQ(inner->calls.size(), 1u) << row.recorded;
    EXPECT_EQ(inner->calls[0], row.recorded);
  }
}

TEST(WinPathFixWrap, RelativeNamesOnlyTurnTheirSlashesAndPrefixedPathsKeepTheirPrefix) {
  auto inner = std::make_shared<path_recording_fs_t>();
  CWinPathFixWrap wrap(inner);
  struct row_t {
    std::string given;
    std::string passed;
  };
  for (const row_t& row : {row_t{"a/b/c", "a\\b\\c"}, row_t{"name", "name"},
                           row_t{"\\\\?\\C:/long/path", "\\\\?\\C:\\long\\path"},
                           row_t{"\\\\?\\UNC\\server/share/f", "\\\\?\\UNC\\server\\share\\f"}}) {
    inner->calls.clear();
    wrap.IsFileExist(row.given);
    ASSERT_EQ(inner->calls.size(), 1u);
    EXPECT_EQ(inner->calls[0], "IsFileExist [" + row.passed + "]") << row.given;
  }
}

TEST(WinPathFixWrap, ExceptionsOfTheWrappedObjectPassUntouched) {
  class path_refusing_fs_t : public path_recording_fs_t {
   public:
    void CreateDir(const std::string& p) override { throw exc::runtime_exc_t("Refused [%1].", p); }
  };
  CWinPathFixWrap wrap(std::make_shared<path_refusing_fs_t>());
  EXPECT_EQ(testsupport::what_of([&] { wrap.CreateDir(kAbsolute); }), std::string("Refused [") + kFixed + "].");
}

TEST(WinPathFixWrap, TheFactoryHandsOutTheHostBackEndBehindTheWrapper) {
  const auto fs = fslib::GetFsOperations("C:/some/file", nullptr);
  const auto* wrap = dynamic_cast<CWinPathFixWrap*>(fs.get());
  ASSERT_NE(wrap, nullptr);
  EXPECT_NE(dynamic_cast<fslib::hostfs::hostfs_operations_t*>(wrap->GetWrapped().get()), nullptr);
}

// The Windows build refuses tape paths as well as tape-data paths, each in
// its own words; both prefixes compare in exact case.
TEST(WinPathFixWrap, TheFactoryRefusesTapeAndTapeDataPaths) {
  const auto refusal = [](const std::string& path) {
    return testsupport::first_msg_of([&] { fslib::GetFsOperations(path, nullptr); });
  };
  EXPECT_EQ(refusal("TapeFs://x"), "TapeFs not supported.");
  EXPECT_EQ(refusal("TapeFs://"), "TapeFs not supported.");
  EXPECT_EQ(refusal("tdatafs://x"), "TapeDataFs not supported.");
  EXPECT_EQ(refusal("tdatafs:\\\\x"), "TapeDataFs not supported.");
  for (const char* path : {"tapefs://x", "TAPEFS://x", "TapeFs:/x"}) {
    EXPECT_NE(dynamic_cast<CWinPathFixWrap*>(fslib::GetFsOperations(path, nullptr).get()), nullptr) << path;
  }
}

}  // namespace path_fix_wrap_test
