// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/path_factory.h"
#include "fs/relative/relative_fs_operations.h"
#include "logging/common_lib_ctx.h"

namespace {

// Records the paths each call receives; fails calls on paths holding "fail".
class recording_fs_t : public fslib::fs_operations_t {
 public:
  std::vector<std::string> seen;

  // The path is stored before the throw, so a path that makes the call fail still shows up in
  // seen.
  void See(const std::string& path) {
    seen.push_back(path);
    if (path.find("fail") != std::string::npos) throw exc::runtime_exc_t("inner failure");
  }
  // The comma operator runs See first, and a path holding "fail" throws before the return value is
  // reached. Otherwise the caller gets a null stream, which is why the tests discard these results
  // instead of using them.
  fslib::file_rstream_ptr_t OpenFile4Read(const std::string& p) override { return See(p), nullptr; }
  fslib::file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string& p) override { return See(p), nullptr; }
  fslib::file_rstream_ptr_t OpenDisk4Read(const std::string& p) override { return See(p), nullptr; }
  fslib::file_wstream_ptr_t OpenFile4Write(const std::string& p, std::uint64_t) override { return See(p), nullptr; }
  fslib::file_wstream_ptr_t CreateNewFile(const std::string& p, std::uint64_t, bool) override {
    return See(p), nullptr;
  }
  void CreateDir(const std::string& p) override { See(p); }
  bool IsFileExist(const std::string& p) override { return See(p), true; }
  void DeleteFile(const std::string& p) override { See(p); }
  bool IsRenameSupported() override { return true; }
  // Records the source and then the target as two separate entries. If the source path throws, the
  // target is not recorded.
  void RenameFile(const std::string& a, const std::string& b) override {
    See(a);
    See(b);
  }
  fslib::backup_media_ptr_t GetBackupMedia() override { return nullptr; }
  util::file_info_t GetFileMetadata(const std::string& p) override { return See(p), util::file_info_t(); }
  fslib::metadata_status_t SetFileMetadata(const util::file_info_t&, const std::string& p) override {
    See(p);
    return {};
  }
  // Overwrites target with "inner", so a call that got through to this object would be visible
  // both in seen and in the caller's string.
  bool TryGetSymLinkInfo(const std::string& p, std::string& target) override {
    See(p);
    target = "inner";
    return true;
  }
  bool CreateSymLink(const std::string& p, const std::string&) override { return See(p), true; }
  // Joins with '|' and skips See, so the result shows exactly which arguments arrived and seen
  // stays as it was.
  std::string MergePath(const std::string& a, const std::string& b) override { return a + "|" + b; }
};

class RelativeFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CCommonLibCtx::Instance()->SetPathForPrefix("relmap://", "/srv/base");
    inner = std::make_shared<recording_fs_t>();
    // The resolver the path factory hands its decorators.
    wrapper = std::make_shared<fslib::relative::relative_fs_operations>(
        inner, [](const std::string& path) { return fslib::ResolveFsPath(path); });
  }
  // Shared with wrapper, so a test can call through the wrapper and then read here what reached
  // the other side.
  std::shared_ptr<recording_fs_t> inner;
  std::shared_ptr<fslib::relative::relative_fs_operations> wrapper;
};

TEST_F(RelativeFsTest, EveryPathIsMappedAtEachCall) {
  (void)wrapper->OpenFile4Read("relmap://a");
  (void)wrapper->OpenFile4ReadWithoutWriteShare("relmap://b");
  (void)wrapper->CreateNewFile("relmap://c", 1, false);
  wrapper->CreateDir("relmap://d");
  // The recorder does not override IsDirExist itself, yet the expected /srv/base/e shows that the
  // call must end in exactly one recorded method.
  EXPECT_TRUE(wrapper->IsDirExist("relmap://e"));
  // One call adds two entries, so both the old and the new name must be mapped, in that order.
  wrapper->RenameFile("relmap://f", "relmap://g");
  (void)wrapper->SetFileMetadata(util::file_info_t(), "relmap://h");
  (void)wrapper->OpenFile4Read("/plain/i");
  EXPECT_EQ(inner->seen,
            (std::vector<std::string>{"/srv/base/a", "/srv/base/b", "/srv/base/c", "/srv/base/d", "/srv/base/e",
                                      "/srv/base/f", "/srv/base/g", "/srv/base/h", "/plain/i"}));
  // The table is read at each call.
  CCommonLibCtx::Instance()->SetPathForPrefix("relmap://", "/srv/other");
  wrapper->DeleteFile("relmap://j");
  // The wrapper is the one built in SetUp under the old mapping, so a prefix resolved once and
  // kept would give /srv/base/j here.
  EXPECT_EQ(inner->seen.back(), "/srv/other/j");
  // Merging is passed on without mapping: the prefix is still in the result, so the merged path
  // can be resolved later by whichever call uses it.
  EXPECT_EQ(wrapper->MergePath("relmap://x", "y"), "relmap://x|y");
}

TEST_F(RelativeFsTest, FailuresGainALineWithTheCallersPath) {
  struct case_t {
    std::function<void()> call;
    const char* line;
  };
  const std::vector<case_t> cases = {
      {[&] { (void)wrapper->OpenFile4Read("relmap://fail"); },
       "Failed to open file for read by relative path [relmap://fail]."},
      {[&] { (void)wrapper->OpenFile4Write("relmap://fail", 1); },
       "Failed to open file for write by relative path [relmap://fail]."},
      {[&] { (void)wrapper->OpenDisk4Read("relmap://fail"); },
       "Failed to open disk for read by relative path [relmap://fail]."},
      {[&] { (void)wrapper->CreateNewFile("relmap://fail", 1, true); },
       "Failed to create new file by relative path [relmap://fail]."},
      {[&] { (void)wrapper->IsFileExist("relmap://fail"); },
       "Failed to check whether the file exists using relative path [relmap://fail]."},
      {[&] { wrapper->DeleteFile("relmap://fail"); }, "Failed to delete file by relative path [relmap://fail]."},
      {[&] { wrapper->RenameFile("relmap://a", "relmap://fail"); },
       "Failed to rename file by relative path [relmap://a] to [relmap://fail]."},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached when the call did not throw. It marks the test as failed but does not leave the
      // loop, so the remaining rows still run.
      ADD_FAILURE() << c.line;
    } catch (const exc::runtime_exc_t& e) {
      // Has to be an ASSERT, because the next checks index the second line, which would be out of
      // range if the wrapper had added nothing.
      ASSERT_EQ(e.get_lines().size(), 2u) << e.what();
      // The original failure keeps the first place and the wrapper's context follows it.
      EXPECT_EQ(e.get_lines()[0].text, "inner failure");
      EXPECT_EQ(e.get_lines()[1].text, c.line);
    }
  }
  // Rows without a line of their own pass the inner failure unchanged.
  try {
    wrapper->CreateDir("relmap://fail");
    ADD_FAILURE();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_lines().size(), 1u);
  }
}

TEST_F(RelativeFsTest, LinksAreNeitherReadNorMadeThroughAMapping) {
  // A marker value: it shows that a refused lookup leaves the caller's string alone.
  std::string target = "untouched";
  EXPECT_FALSE(wrapper->TryGetSymLinkInfo("relmap://l", target));
  EXPECT_EQ(target, "untouched");
  // The false result comes from the wrapper itself. The recorder would have returned true and
  // stored the path.
  EXPECT_TRUE(inner->seen.empty());
  try {
    wrapper->CreateSymLink("relmap://l", "t");
    ADD_FAILURE();
  } catch (const exc::runtime_exc_t& e) {
    // Making a link is refused with an exception, while reading one is refused with a plain false.
    EXPECT_STREQ(e.what(), "Not supported.");
  }
  EXPECT_EQ(fslib::relative::relative_fs_operations::GetPathPrefix(), "RelativePath://");
}

}  // namespace
