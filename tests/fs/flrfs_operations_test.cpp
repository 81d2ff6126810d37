// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/flrfs_operations.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#ifdef _WIN32
#include "fs/host/win/path_fix_wrap.h"
#endif
#include "fs/host/hostfs_operations.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

class string_rstream_t : public fslib::file_rstream_t {
 public:
  string_rstream_t(std::string path, std::string bytes) : m_path(std::move(path)), m_bytes(std::move(bytes)) {}
  std::string GetPath() const override { return m_path; }
  std::uint64_t GetSize() override { return m_bytes.size(); }
  std::uint64_t SeekTo(std::uint64_t offset) override { return m_position = offset; }
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    // Testing the position first keeps the unsigned subtraction from wrapping around. With 6
    // bytes, position 4 and a request for 8, the result is min(8, 2) = 2; at position 6 it is 0,
    // which marks the end.
    const std::uint64_t n =
        m_position >= m_bytes.size() ? 0 : std::min<std::uint64_t>(size, m_bytes.size() - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    return n;
  }
  void Close() override {}

 private:
  std::string m_path;
  std::string m_bytes;
  std::uint64_t m_position = 0;
};

// A host stand-in that reads real files and records what it was asked to open.
class recording_host_t : public fslib::fs_operations_t {
 public:
  // Paths in call order. Metadata requests carry a "meta:" prefix to tell them from opens;
  // existence checks and link lookups are not logged.
  std::vector<std::string> opened;

  fslib::file_rstream_ptr_t OpenFile4Read(const std::string& path) override {
    // Logged before the existence check, so that even an open that fails leaves a trace.
    opened.push_back(path);
    if (!IsFileExist(path)) throw exc::runtime_exc_t("host: cannot open [%1]", path);
    return std::make_shared<string_rstream_t>(path, read_file(path));
  }
  bool IsFileExist(const std::string& path) override {
    std::error_code error;
    // The overload with an error code returns false where the other would throw. It follows links,
    // so a dangling link counts as absent.
    return std::filesystem::exists(std::filesystem::path(path), error);
  }
  // The Windows host back-end has no links.
  bool TryGetSymLinkInfo(const std::string& path, std::string& target) override {
#ifdef _WIN32
    (void)path;
    (void)target;
    return false;
#else
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
    // readlink fails with -1 on a path that is not a link; the caller's target then stays as it
    // was.
    if (n <= 0) return false;
    // readlink adds no terminating zero, so the length has to be passed along.
    target.assign(buffer, n);
    return true;
#endif
  }
  util::file_info_t GetFileMetadata(const std::string& path) override {
    opened.push_back("meta:" + path);
    return util::file_info_t();
  }

  // The operations from here on throw, so a call the view wrongly passes on to the host shows up
  // as a failed test. In EveryChangeIsRefused, for one, the text would no longer be the view's own
  // refusal.
  fslib::file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string&) override { throw Unused(); }
  fslib::file_rstream_ptr_t OpenDisk4Read(const std::string&) override { throw Unused(); }
  fslib::file_wstream_ptr_t OpenFile4Write(const std::string&, std::uint64_t) override { throw Unused(); }
  fslib::file_wstream_ptr_t CreateNewFile(const std::string&, std::uint64_t, bool) override { throw Unused(); }
  void CreateDir(const std::string&) override { throw Unused(); }
  void DeleteFile(const std::string&) override { throw Unused(); }
  bool IsRenameSupported() override { throw Unused(); }
  void RenameFile(const std::string&, const std::string&) override { throw Unused(); }
  fslib::backup_media_ptr_t GetBackupMedia() override { throw Unused(); }
  fslib::metadata_status_t SetFileMetadata(const util::file_info_t&, const std::string&) override { throw Unused(); }
  bool CreateSymLink(const std::string&, const std::string&) override { throw Unused(); }

 private:
  // Returns the exception instead of throwing it: with the throw written in each override, those
  // that return a value need no return statement.
  static exc::runtime_exc_t Unused() { return exc::runtime_exc_t("not used by the view"); }
};

// Expects the whole file from a single Read; a short read is reported but does not stop the test.
std::string ReadAll(const fslib::file_rstream_ptr_t& stream) {
  std::string bytes(stream->GetSize(), '\0');
  EXPECT_EQ(stream->Read(bytes.data(), bytes.size()), bytes.size());
  return bytes;
}

using testsupport::first_msg_of;

// The real path of a tail below the view's root, joined as the build joins
// mapped parts ("\\" on Windows).
std::string Real(const temp_dir_t& root, std::string tail) {
#ifdef _WIN32
  for (char& c : tail) {
    if (c == '/') c = '\\';
  }
  return root.path() + "\\" + tail;
#else
  return root / tail;
#endif
}

// Members are built in the order they are declared. The view takes the host and the context in its
// initializer, so both must stay above it.
struct view_t {
  temp_dir_t root;
  std::shared_ptr<recording_host_t> host = std::make_shared<recording_host_t>();
  std::shared_ptr<fslib::CFLRContext> context = std::make_shared<fslib::CFLRContext>();
  fslib::flrfs_operations_t fs{host, context};

  view_t() {
    // With this rule "/mnt/data/x" in the view means "data/x" under the temporary root. It is
    // added after the view was built, so the view has to consult the context at the time of a
    // call.
    context->AddMappingRule(root.path(), "/mnt");
    std::filesystem::create_directory(std::filesystem::path(root / "data"));
    std::filesystem::create_directory(std::filesystem::path(root / "sub"));
    write_file(root / "a", "file a");
    write_file(root / "data/x", "file x");
  }
};

TEST(FlrFsTest, MappedPathReadsTheRealFileWhateverTheCaseOfPrefixAndFolders) {
  view_t view;
  // The three spellings differ in the case of the prefix and of the mount folder and in the number
  // of slashes, yet must reach the same real file.
  for (const char* path : {"FlrFS:///mnt/a", "flrfs:///MNT/a", "FLRFS://mnt//a"}) {
    EXPECT_EQ(ReadAll(view.fs.OpenFile4Read(path)), "file a") << path;
    EXPECT_EQ(view.host->opened.back(), Real(view.root, "a"));
  }
  EXPECT_EQ(view.fs.MapToRealPath("FlrFS:///mnt/data/x"), Real(view.root, "data/x"));
  EXPECT_TRUE(view.fs.IsFileExist("FlrFS:///mnt/data/x"));
  EXPECT_FALSE(view.fs.IsFileExist("FlrFS:///mnt/data/none"));
  view.fs.GetFileMetadata("FlrFS:///mnt/a");
  EXPECT_EQ(view.host->opened.back(), "meta:" + Real(view.root, "a"));
#ifdef _WIN32
  // Backslashes separate the mounted path as well.
  EXPECT_EQ(ReadAll(view.fs.OpenFile4Read("FlrFS://\\mnt\\data\\x")), "file x");
  EXPECT_EQ(view.host->opened.back(), Real(view.root, "data/x"));
#endif
}

// A rule rooted at the top of the real file system reaches every file below.
TEST(FlrFsTest, ARuleAtTheTopReachesEveryFileBelow) {
  view_t view;
  const std::string root = view.root.path();
#ifdef _WIN32
  ASSERT_EQ(root.substr(1, 2), ":/");
  const std::string top = root.substr(0, 3);
#else
  const std::string top = "/";
#endif
  view.context->AddMappingRule(top, "/top");
  EXPECT_EQ(ReadAll(view.fs.OpenFile4Read("FlrFS:///top/" + root.substr(top.size()) + "/a")), "file a");
}

TEST(FlrFsTest, PathsOutsideThePrefixOrTheRulesAreRefused) {
  view_t view;
  // The file exists, but a real path without the view's prefix is refused all the same.
  EXPECT_EQ(first_msg_of([&] { view.fs.OpenFile4Read(view.root / "a"); }), "Path is not an FLR FS path.");
  // A path no rule covers is an error even for an existence check, not a plain false.
  EXPECT_EQ(first_msg_of([&] { view.fs.IsFileExist("FlrFS:///other/a"); }),
            "No suitable mapping rule was found for a given path.");
  EXPECT_EQ(first_msg_of([&] { view.fs.OpenFile4Read("FlrFS:///mnt/../etc/passwd"); }).find("cannot be mapped") !=
                std::string::npos,
            true);
  // The refusals came before any request to open a file or read its metadata reached the host.
  EXPECT_TRUE(view.host->opened.empty());
}

TEST(FlrFsTest, EveryChangeIsRefused) {
  view_t view;
  const std::string p = "FlrFS:///mnt/a";
  const std::string readOnly = "FLR FS is read-only platform.";
  EXPECT_EQ(first_msg_of([&] { view.fs.OpenFile4Write(p, 1); }), readOnly);
  EXPECT_EQ(first_msg_of([&] { view.fs.CreateNewFile(p, 1, true); }), readOnly);
  EXPECT_EQ(first_msg_of([&] { view.fs.CreateDir(p); }), readOnly);
  EXPECT_EQ(first_msg_of([&] { view.fs.DeleteFile(p); }), readOnly);
  EXPECT_EQ(first_msg_of([&] { view.fs.RemoveDir(p, true); }), readOnly);
  EXPECT_EQ(first_msg_of([&] { view.fs.RenameFile(p, p + "2"); }), readOnly);
  EXPECT_EQ(first_msg_of([&] { (void)view.fs.SetFileMetadata(util::file_info_t(), p); }), readOnly);
  EXPECT_EQ(first_msg_of([&] { view.fs.CreateSymLink(p, "x"); }), readOnly);
  EXPECT_EQ(first_msg_of([&] { view.fs.GetBackupMedia(); }), "Not supported.");
  EXPECT_EQ(first_msg_of([&] { view.fs.OpenDisk4Read(p); }), "Disks are not supported by FLR FS platform.");
  // MergePath is not a refused change but an operation the view lacks, hence the check by
  // exception type.
  EXPECT_THROW(view.fs.MergePath("FlrFS:///mnt", "a"), exc::CNotImplExc);
  // The question about renaming gets an answer, while RenameFile itself throws.
  EXPECT_FALSE(view.fs.IsRenameSupported());
  EXPECT_EQ(read_file(view.root / "a"), "file a");
}

#ifndef _WIN32
TEST(FlrFsTest, LinksAreFollowedInsideTheViewOnly) {
  view_t view;
  // An absolute target is read as a path in the view, so the mapping rule applies to it and it
  // ends at "data/x" under the temporary root.
  ASSERT_EQ(symlink("/mnt/data/x", (view.root / "abs").c_str()), 0);
  ASSERT_EQ(symlink("../data/x", (view.root / "sub/rel").c_str()), 0);
  // This link stands for a folder, so opening "inner/x" needs links to be followed in the middle
  // of a path and not just at its end.
  ASSERT_EQ(symlink("data", (view.root / "inner").c_str()), 0);

  EXPECT_EQ(ReadAll(view.fs.OpenFile4Read("FlrFS:///mnt/abs")), "file x");
  EXPECT_EQ(view.host->opened.back(), view.root / "data/x");
  // Relative to the link's folder, not to the working folder of the process.
  EXPECT_EQ(ReadAll(view.fs.OpenFile4Read("FlrFS:///mnt/sub/rel")), "file x");
  EXPECT_EQ(view.host->opened.back(), view.root / "data/x");
  EXPECT_EQ(ReadAll(view.fs.OpenFile4Read("FlrFS:///mnt/inner/x")), "file x");

  std::string target = "untouched";
  EXPECT_FALSE(view.fs.TryGetSymLinkInfo("FlrFS:///mnt/a", target));
  EXPECT_EQ(target, "untouched");
  ASSERT_TRUE(view.fs.TryGetSymLinkInfo("FlrFS:///mnt/abs", target));
  // An absolute target is reported as the real path it maps to, a relative one, as below, exactly
  // as the link holds it.
  EXPECT_EQ(target, view.root / "data/x");
  ASSERT_TRUE(view.fs.TryGetSymLinkInfo("FlrFS:///mnt/sub/rel", target));
  EXPECT_EQ(target, "../data/x");
}

TEST(FlrFsTest, LinksThatLeaveTheViewAreRefusedBeforeAnythingIsOpened) {
  view_t view;
  temp_dir_t outside;
  write_file(outside / "secret", "host secret");
  // The target climbs past the top of the view from "/mnt".
  ASSERT_EQ(symlink("../../../../../../../../../..", (view.root / "up").c_str()), 0);
  // This target is a real path that exists on the host, but no rule of the view covers it.
  ASSERT_EQ(symlink((outside / "secret").c_str(), (view.root / "host-abs").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (view.root / "host-dir").c_str()), 0);
  ASSERT_EQ(symlink("/mnt/../../x", (view.root / "abs-up").c_str()), 0);

  for (const char* path :
       {"FlrFS:///mnt/up", "FlrFS:///mnt/host-abs", "FlrFS:///mnt/host-dir/secret", "FlrFS:///mnt/abs-up"}) {
    EXPECT_ANY_THROW(view.fs.OpenFile4Read(path)) << path;
  }
  EXPECT_NE(
      first_msg_of([&] { view.fs.OpenFile4Read("FlrFS:///mnt/host-dir/secret"); }).find("leads outside the FLR view"),
      std::string::npos);
  EXPECT_NE(first_msg_of([&] { view.fs.OpenFile4Read("FlrFS:///mnt/up"); }).find("leads outside the FLR view"),
            std::string::npos);
  // An absolute link as the last component fails in the rule lookup, so its text differs from the
  // two refusals above.
  EXPECT_EQ(first_msg_of([&] { view.fs.OpenFile4Read("FlrFS:///mnt/host-abs"); }),
            "No suitable mapping rule was found for a given path.");
  EXPECT_ANY_THROW(view.fs.GetFileMetadata("FlrFS:///mnt/host-dir/secret"));
  // A refused link makes the existence check throw; it is not reported as a missing file.
  EXPECT_ANY_THROW(view.fs.IsFileExist("FlrFS:///mnt/host-dir/secret"));
  EXPECT_ANY_THROW(view.fs.IsFileExist("FlrFS:///mnt/host-abs"));
  std::string target;
  EXPECT_ANY_THROW(view.fs.TryGetSymLinkInfo("FlrFS:///mnt/host-dir/secret", target));
  // No logged request names the outside folder, so the refusals came before the host was asked to
  // open anything there.
  for (const std::string& opened : view.host->opened) EXPECT_EQ(opened.find(outside.path()), std::string::npos);
}
#endif

TEST(FlrFsTest, DefaultConstructionNeedsAnInstalledHostBackEnd) {
  // The setter returns the maker it replaces. It is kept to be called below and to be installed
  // again at the end.
  const fslib::flr_host_maker_t previous = fslib::SetFlrHostMaker(nullptr);
  // The view's own host back-end is handed out as the factory's is.
  const fslib::fs_operations_ptr_t made = previous();
#ifdef _WIN32
  EXPECT_NE(dynamic_cast<fslib::hostfs::CWinPathFixWrap*>(made.get()), nullptr);
#else
  EXPECT_NE(dynamic_cast<fslib::hostfs::hostfs_operations_t*>(made.get()), nullptr);
#endif
  // With no maker installed, the default constructor has nowhere to get a host from.
  EXPECT_THROW(fslib::flrfs_operations_t(), exc::runtime_exc_t);
  auto host = std::make_shared<recording_host_t>();
  fslib::SetFlrHostMaker([host] { return host; });
  temp_dir_t root;
  write_file(root / "f", "via process table");
  // A default-constructed view looks up its rules in the process-wide context, so this one goes
  // there.
  fslib::GetProcessFLRContext()->AddMappingRule(root.path(), "/flr-default-test");
  fslib::flrfs_operations_t fs;
  EXPECT_EQ(ReadAll(fs.OpenFile4Read("FlrFS:///flr-default-test/f")), "via process table");
  // Both settings outlive the test, so the rules are cleared and the earlier maker is put back for
  // tests that run later in the same process.
  fslib::GetProcessFLRContext()->Clear();
  fslib::SetFlrHostMaker(previous);
}

}  // namespace
