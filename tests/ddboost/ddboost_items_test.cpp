// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_items.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddboost/ddboost_lib_ctx.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using ddboost::CDDBoostPath;
using ddboosttest::ddboost_scope_t;
using ddboosttest::Has;
using testsupport::what_of;

// The inner text goes into the path exactly as given, leading separators included, which the
// separator test below depends on. Storage and unit are fixed, so At(L"/dir") shows up in the
// expected messages as '[dd1] SU:/dir'.
std::shared_ptr<CDDBoostPath> At(const std::wstring& inner) { return CDDBoostPath::Create(L"dd1", L"SU", inner); }

// A scope with credentials and one connection to dd1.
class items_scope_t : public ddboost_scope_t {
 public:
  // Credentials go in before the connection is asked for, since a storage and unit pair without
  // them is refused.
  items_scope_t() {
    AddCreds();
    m_connection = ddboost::CDDBoostLibCtx::Instance()->CreateConnection(L"dd1", L"SU");
  }
  ~items_scope_t() { m_connection.reset(); }
  // Returns the member by reference: the `c` that the tests keep adds no owner and is good only
  // while the scope lives.
  const ddboost::connection_ptr_t& Connection() const { return m_connection; }

 private:
  ddboost::connection_ptr_t m_connection;
};

// Missing items fall into two groups here. Removing one ends quietly with a log line, while asking
// for its information, renaming it, opening it or making a folder below a missing parent throws.
// All cases work on one real tree and in order: the folder made by "new folder" is needed again
// after the loop.
TEST(DDBoostItems, OperationsAndTheirNotFoundCases) {
  items_scope_t scope;
  const auto& c = scope.Connection();
  std::filesystem::create_directories(scope.Unit("dir"));
  testsupport::write_file(scope.Unit("dir/file"), "12345");
  std::filesystem::create_symlink("file", scope.Unit("dir/link"));
  struct case_t {
    const char* name;
    std::function<void()> action;
    std::string error;    // empty: returns
    std::string logged;   // a line the call must leave, empty: none
  };
  // The actions capture by reference, so the table must stay inside this test, after `scope` and
  // `c`. Expected errors are whole texts: where the library gave a status, its own line with the
  // number follows the operation's line after a newline.
  const std::vector<case_t> cases = {
      {"existing folder", [&] { ddboost::MakeDirectory(c, At(L"/dir")); }, "", "The directory already exists."},
      {"new folder", [&] { ddboost::MakeDirectory(c, At(L"/dir/sub")); }, "", ""},
      {"folder of a missing parent", [&] { ddboost::MakeDirectory(c, At(L"/none/sub")); },
       "Failed to create directory '[dd1] SU:/none/sub'.\nstand-in: no such file or directory. Err: 5004", ""},
      {"missing item exists", [&] { EXPECT_FALSE(ddboost::IsItemExist(c, At(L"/nope"))); }, "", ""},
      {"item exists", [&] { EXPECT_TRUE(ddboost::IsItemExist(c, At(L"/dir/file"))); }, "", ""},
      {"missing item info", [&] { ddboost::GetItemInfo(c, At(L"/nope")); },
       "File or Directory was not found. Path: '[dd1] SU:/nope'.", ""},
      {"missing file removed", [&] { ddboost::RemoveFile(c, At(L"/nope")); }, "", "File '[dd1] SU:/nope' was not found"},
      {"missing folder removed", [&] { ddboost::RemoveDirectory(c, At(L"/nope")); }, "",
       "Directory '[dd1] SU:/nope' was not found"},
      {"missing item renamed", [&] { ddboost::RenameFile(c, At(L"/nope"), At(L"/other")); },
       "Failed to rename file from '[dd1] SU:/nope' to '[dd1] SU:/other'.\nstand-in: no such file or directory. Err: 5004",
       ""},
      {"missing folder opened", [&] { ddboost::OpenDirectory(c, At(L"/nope")); },
       "Directory was not found. Path: [dd1] SU:/nope", ""},
      {"a file is no folder", [&] { ddboost::OpenDirectory(c, At(L"/dir/file")); },
       "Failed to open directory [dd1] SU:/dir/file\nstand-in: status 5000. Err: 5000", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case gets its own capture, so a line logged by an earlier case cannot meet a later
    // expectation.
    log_capture_t log;
    EXPECT_EQ(what_of(test.action), test.error.empty() ? testsupport::kNoException : test.error);
    if (!test.logged.empty()) {
      EXPECT_TRUE(Has(log.text(), test.logged)) << log.text();
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(scope.Unit("dir/sub")));
  // Index 1 belongs to the second case. MakeDirectory on the existing folder also calls ddp_mkdir
  // and takes index 0, so a folder that is already there does not spare the call. The path arrives
  // without its leading separator.
  EXPECT_EQ(scope.Standin().CallsOf("ddp_mkdir")[1], "ddp_mkdir [SU] [dir/sub] 509");
  // These success paths build on each other: the file becomes "renamed", that is removed, and
  // dir/sub is the folder the table's second case made.
  ddboost::RenameFile(c, At(L"/dir/file"), At(L"/dir/renamed"));
  EXPECT_TRUE(std::filesystem::exists(scope.Unit("dir/renamed")));
  ddboost::RemoveFile(c, At(L"/dir/renamed"));
  ddboost::RemoveDirectory(c, At(L"/dir/sub"));
  EXPECT_FALSE(std::filesystem::exists(scope.Unit("dir/renamed")));
  EXPECT_FALSE(std::filesystem::exists(scope.Unit("dir/sub")));
}

// A status without a meaning of its own for the operation, here 5040, becomes an exception: first
// the operation's text with the path, then the library's description and number.
TEST(DDBoostItems, OtherStatusesAreTheLibrarysErrors) {
  items_scope_t scope;
  const auto& c = scope.Connection();
  struct case_t {
    const char* function;
    std::function<void()> action;
    std::string text;
  };
  const std::vector<case_t> cases = {
      {"ddp_access", [&] { ddboost::IsItemExist(c, At(L"/x")); },
       "Failed to get information about file or directory '[dd1] SU:/x'."},
      {"ddp_stat64", [&] { ddboost::GetItemInfo(c, At(L"/x")); },
       "Failed to get File or Directory information. Path: '[dd1] SU:/x'."},
      {"ddp_unlink", [&] { ddboost::RemoveFile(c, At(L"/x")); }, "Failed to remove file '[dd1] SU:/x'."},
      {"ddp_rmdir", [&] { ddboost::RemoveDirectory(c, At(L"/x")); }, "Failed to remove directory '[dd1] SU:/x'."},
      {"ddp_rmdir_rf_start", [&] { ddboost::RemoveDirectoryRecursively(c, At(L"/x"), 5); },
       "Failed to remove directory '[dd1] SU:/x'."},
  };
  for (const auto& test : cases) {
    // No item /x is ever made, so the injected status must win over the ordinary not-found
    // outcome. Without it IsItemExist would return false, GetItemInfo would throw another text and
    // the removals would only log.
    scope.Standin().Fail(test.function, 0, 5040);
    EXPECT_EQ(what_of(test.action), test.text + "\nstand-in: status 5040. Err: 5040");
  }
}

TEST(DDBoostItems, ItemInformationFromTheStatusRecord) {
  items_scope_t scope;
  const auto& c = scope.Connection();
  std::filesystem::create_directories(scope.Unit("dir"));
  testsupport::write_file(scope.Unit("dir/file"), "12345");
  std::filesystem::create_symlink("file", scope.Unit("dir/link"));
  const auto file = ddboost::GetItemInfo(c, At(L"/dir/file"));
  EXPECT_FALSE(file->isDirectory);
  EXPECT_EQ(file->size, 5u);
  // The stand-in writes one time t as t at 72, t + 1 at 80 and t + 2 at 64.
  EXPECT_EQ(file->times[1], file->times[0] + 1);
  // With t at offset 72, times[0] is t, times[1] is the t + 1 from 80 and times[2] the t + 2 from
  // 64, so the array does not follow the order of the record. Comparing with times[0] spares the
  // test from knowing t.
  EXPECT_EQ(file->times[2], file->times[0] + 2);
  // The item keeps the caller's path with its leading separator, although the library is given the
  // path without it.
  EXPECT_EQ(file->path->GetPathW(), L"/dir/file");
  EXPECT_TRUE(ddboost::GetItemInfo(c, At(L"/dir"))->isDirectory);
  // Opened only now, so the capture holds nothing from the file and folder queries above.
  log_capture_t log;
  const auto link = ddboost::GetItemInfo(c, At(L"/dir/link"));
  // A link is no error: it comes back as an item that is not a directory, with its raw mode
  // logged. The record describes the link itself, since its target is a regular file, which has a
  // known type.
  EXPECT_FALSE(link->isDirectory);
  EXPECT_TRUE(Has(log.text(), "Unknown type '41471' of file '[dd1] SU:/dir/link'.")) << log.text();
}

TEST(DDBoostItems, OneLeadingSeparatorIsDroppedForTheLibrary) {
  items_scope_t scope;
  const auto& c = scope.Connection();
  // Only the calls matter here, not the answers. L"/a" becomes "a", L"//a" keeps its second
  // separator as "/a", L"a" is unchanged, and both L"" and L"/" arrive as an empty path.
  for (const std::wstring inner : {L"/a", L"//a", L"a", L"", L"/"}) ddboost::IsItemExist(c, At(inner));
  EXPECT_EQ(scope.Standin().CallsOf("ddp_access"),
            (std::vector<std::string>{"ddp_access [SU] [a] 0", "ddp_access [SU] [/a] 0", "ddp_access [SU] [a] 0",
                                      "ddp_access [SU] [] 0", "ddp_access [SU] [] 0"}));
}

TEST(DDBoostItems, DirectoriesReadToTheirEnd) {
  items_scope_t scope;
  const auto& c = scope.Connection();
  std::filesystem::create_directories(scope.Unit("d/x"));
  testsupport::write_file(scope.Unit("d/y"), "");
  {
    // The inner block ends the directory's life before the last check, because the close happens
    // when the object is destroyed.
    const auto directory = ddboost::OpenDirectory(c, At(L"/d"));
    std::vector<std::string> names;
    std::string name = "untouched";
    while (directory->ReadNext(name)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "x", "y"}));
    // The ReadNext that meets the end returns false and leaves its argument alone, so the last
    // entry's name is still there.
    EXPECT_EQ(name, "y");
    // Four entries were delivered; the read that met the end does not move the position.
    EXPECT_EQ(directory->Tell(), 4u);
    log_capture_t log;
    directory->Rewind();
    EXPECT_EQ(log.records(), 0u) << log.text();
    EXPECT_EQ(directory->Tell(), 0u);
    EXPECT_EQ(scope.Standin().CallsOf("ddp_seekdir"), (std::vector<std::string>{"ddp_seekdir 1 0"}));
    // 5006 ends a directory as 5003 does; any other status is an error.
    scope.Standin().Fail("ddp_readdir", 6, 5006);
    // Calls are counted from the start and Rewind does not reset them: the loop made five, four
    // entries and the end, so the sixth and seventh are the next two ReadNext calls.
    scope.Standin().Fail("ddp_readdir", 7, 5040);
    // After the rewind "." would be next, so this false can only come from the injected 5006.
    EXPECT_FALSE(directory->ReadNext(name));
    EXPECT_EQ(what_of([&] { directory->ReadNext(name); }),
              "Failed to call ddp_readdir procedure for directory '[dd1] SU:/d'.\nstand-in: status 5040. Err: 5040");
    // This hits the close at the end of the block. It runs during destruction, where an escaping
    // exception would normally end the process.
    scope.Standin().Fail("ddp_close_dir", 1, 5041);
  }
  // The failed close was logged, not thrown.
  EXPECT_EQ(scope.Standin().Calls("ddp_close_dir"), 1);
}

// The removal has two steps: ddp_rmdir_rf_start yields a token, then ddp_rmdir_rf_status is asked
// about that token. The call numbers given to Fail further down count on each earlier removal
// having asked exactly once or, for the missing folder, not at all.
TEST(DDBoostItems, RecursiveRemovalAsksOnceWithTheTimeOut) {
  items_scope_t scope;
  const auto& c = scope.Connection();
  std::filesystem::create_directories(scope.Unit("d/e/f"));
  scope.Standin().SetRmdirDone(false);
  EXPECT_EQ(what_of([&] { ddboost::RemoveDirectoryRecursively(c, At(L"/d"), 600); }),
            "Failed to delete directory '[dd1] SU:/d'. Timeout '600 sec' expired.");
  // One status call carries the whole time-out to the library; the client does not poll in smaller
  // steps.
  EXPECT_EQ(scope.Standin().CallsOf("ddp_rmdir_rf_status"),
            (std::vector<std::string>{"ddp_rmdir_rf_status [SU] [d] token=100 timeout=600"}));
  scope.Standin().SetRmdirDone(true);
  ddboost::RemoveDirectoryRecursively(c, At(L"/d"), 600);
  EXPECT_FALSE(std::filesystem::exists(scope.Unit("d")));
  // A missing folder ends the removal after its line: no token to ask about.
  log_capture_t log;
  ddboost::RemoveDirectoryRecursively(c, At(L"/d"), 600);
  EXPECT_TRUE(Has(log.text(), "Directory '[dd1] SU:/d' was not found")) << log.text();
  // The two calls are the timed-out removal and the completed one, so the next status call is the
  // third.
  EXPECT_EQ(scope.Standin().Calls("ddp_rmdir_rf_status"), 2);
  std::filesystem::create_directories(scope.Unit("g"));
  // 5004 at the status step is taken as success: the call returns without an exception, as the
  // folder is already gone.
  scope.Standin().Fail("ddp_rmdir_rf_status", 3, 5004);
  ddboost::RemoveDirectoryRecursively(c, At(L"/g"), 600);
  // Any doubt about the fourth call is settled by the removal of "g" above, which used up the
  // third; 5040 has no special meaning here and is thrown.
  scope.Standin().Fail("ddp_rmdir_rf_status", 4, 5040);
  std::filesystem::create_directories(scope.Unit("h"));
  EXPECT_EQ(what_of([&] { ddboost::RemoveDirectoryRecursively(c, At(L"/h"), 1); }),
            "Failed to remove directory '[dd1] SU:/h'.\nstand-in: status 5040. Err: 5040");
}

}  // namespace
