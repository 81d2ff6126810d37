// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_storage.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddp_api.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using ddboost::CDDBoostPath;
using ddboosttest::ddboost_scope_t;
using ddboosttest::Has;
using testsupport::what_of;

// Fixes storage dd1 and unit SU for the tests below, so that only the inner path varies; cases
// about other storages or units build their paths with CDDBoostPath::Create directly.
std::shared_ptr<CDDBoostPath> OnSU(const std::wstring& inner) { return CDDBoostPath::Create(L"dd1", L"SU", inner); }

// Keeps the order of the list, so comparing the result checks the order of the items as well as
// their paths.
std::vector<std::wstring> Names(const std::list<std::shared_ptr<ddboost::CFsItemInfo>>& items) {
  std::vector<std::wstring> names;
  for (const auto& item : items) names.push_back(item->path->GetPathW());
  return names;
}

// The process's multibyte texts as UTF-8 while it lives, where the machine has that locale.
class utf8_locale_t {
 public:
  // Called with null, setlocale only reports the current locale. Its result may be overwritten by
  // the next call, so it is copied into a string before the constructor's body changes anything.
  utf8_locale_t() : m_previous(std::setlocale(LC_CTYPE, nullptr)) {
    // A null result means that the locale is not installed, and the old one then stays in force.
    // Only LC_CTYPE is touched, so number formats and the like do not change.
    m_set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  }
  ~utf8_locale_t() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
  bool IsSet() const { return m_set; }

 private:
  std::string m_previous;
  bool m_set = false;
};

TEST(DDBoostStorage, CreateDirectoryMakesTheMissingLevelsTopDown) {
  ddboost_scope_t scope;
  scope.AddCreds();
  std::filesystem::create_directories(scope.Unit("a"));
  ddboost::storage::CreateDirectory(OnSU(L"/a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(scope.Unit("a/b/c")));
  // The search goes upwards from the deepest folder and stops at the first one that exists: a/b/c
  // and a/b are missing, a is there. The missing levels are then made downwards, because a folder
  // can only be made in an existing parent.
  EXPECT_EQ(scope.Standin().CallsOf("ddp_access"),
            (std::vector<std::string>{"ddp_access [SU] [a/b/c] 0", "ddp_access [SU] [a/b] 0", "ddp_access [SU] [a] 0"}));
  EXPECT_EQ(scope.Standin().CallsOf("ddp_mkdir"),
            (std::vector<std::string>{"ddp_mkdir [SU] [a/b] 509", "ddp_mkdir [SU] [a/b/c] 509"}));
  // The unit's root is only looked for among the units.
  ddboost::storage::CreateDirectory(OnSU(L"/"));
  // Still the two from the first call: the root of the unit is never made.
  EXPECT_EQ(scope.Standin().Calls("ddp_mkdir"), 2);
  // One list for each CreateDirectory, so the unit is looked up for a deep path too.
  EXPECT_EQ(scope.Standin().Calls("ddp_get_storage_units_list"), 2);
  EXPECT_EQ(scope.Standin().OpenConnections(), 0);
}

TEST(DDBoostStorage, CreateDirectoryOnAMissingUnitNamesTheUnit) {
  ddboost_scope_t scope;
  // Credentials are given for the unnamed unit on purpose; without them the call would end at the
  // credentials and never reach the list of units.
  ddboost::CDDBoostLibCtx::Instance()->GetCredsMngr()->Add(L"dd1", L"NOPE", L"backup", L"secret", 0);
  const std::string text = what_of([] { ddboost::storage::CreateDirectory(CDDBoostPath::Create(L"dd1", L"NOPE", L"/x/y")); });
  // The cause comes first in the text and the operation's line follows as a trace, so everything
  // up to the first newline is the cause.
  EXPECT_EQ(text.substr(0, text.find('\n')), "Storage unit NOPE on storage dd1 was not found");
  EXPECT_TRUE(Has(text, "--tr:Failed to create directory [dd1] NOPE:/x/y.")) << text;
  // The unit is checked before any folder is made.
  EXPECT_EQ(scope.Standin().Calls("ddp_mkdir"), 0);
}

TEST(DDBoostStorage, EveryCallMakesAndReleasesItsOwnConnection) {
  ddboost_scope_t scope;
  scope.AddCreds();
  testsupport::write_file(scope.Unit("f"), "abc");
  EXPECT_TRUE(ddboost::storage::IsExist(OnSU(L"/f")));
  EXPECT_FALSE(ddboost::storage::IsExist(OnSU(L"/g")));
  // The two IsExist calls share nothing: each connects and disconnects, whether the item was found
  // or not.
  EXPECT_EQ(scope.Standin().Calls("ddp_connect_with_user_pwd"), 2);
  EXPECT_EQ(scope.Standin().Calls("ddp_disconnect"), 2);
  EXPECT_EQ(ddboost::storage::GetItemInfo(OnSU(L"/f"))->size, 3u);
  // Each step uses what the one before left: f becomes g, g is removed, d/e goes before d. The
  // empty unit checked below proves that all of them took effect.
  ddboost::storage::RenameFile(OnSU(L"/f"), OnSU(L"/g"));
  ddboost::storage::RemoveFile(OnSU(L"/g"));
  std::filesystem::create_directories(scope.Unit("d/e"));
  ddboost::storage::RemoveDirectory(OnSU(L"/d/e"));
  ddboost::storage::RemoveDirectoryRecursively(OnSU(L"/d"), 30);
  EXPECT_TRUE(std::filesystem::is_empty(scope.Unit()));
  EXPECT_EQ(ddboost::storage::GetUnitInfo(L"dd1", L"SU")->numbers[2], 33u);
  // Two IsExist, then GetItemInfo, RenameFile, RemoveFile, RemoveDirectory,
  // RemoveDirectoryRecursively and GetUnitInfo: 2 + 6 = 8 connections. Adding a storage call above
  // changes this number.
  EXPECT_EQ(scope.Standin().Calls("ddp_connect_with_user_pwd"), 8);
  EXPECT_EQ(scope.Standin().OpenConnections(), 0);
}

TEST(DDBoostStorage, FailuresGainTheOperationsLine) {
  ddboost_scope_t scope;
  scope.AddCreds();
  struct case_t {
    std::function<void()> action;
    // The first line of the text. Empty means that the call returns, as the recursive removal of a
    // missing folder does.
    std::string first;
    // The line that the storage function adds to an error from below, found in the text behind
    // "--tr:".
    std::string trace;
  };
  const std::vector<case_t> cases = {
      {[] { ddboost::storage::GetItemInfo(OnSU(L"/nope")); }, "File or Directory was not found. Path: '[dd1] SU:/nope'.",
       "Failed to find file system item [dd1] SU:/nope."},
      {[] { ddboost::storage::RenameFile(OnSU(L"/nope"), OnSU(L"/x")); },
       "Failed to rename file from '[dd1] SU:/nope' to '[dd1] SU:/x'.",
       "Failed to rename file from [dd1] SU:/nope to [dd1] SU:/x."},
      {[] { ddboost::storage::RemoveDirectoryRecursively(OnSU(L"/nope"), 7); }, "", ""},
      {[] { ddboost::storage::IsExist(CDDBoostPath::Create(L"dd2", L"SU", L"/x")); },
       "Credentials for storage unit SU on storage dd2 was not found.",
       "Failed to check file or directory existing. Path [dd2] SU:/x."},
      {[] {
         std::list<std::shared_ptr<ddboost::CFsItemInfo>> items;
         ddboost::storage::EnumerateDirectory(OnSU(L"/nope"), 2147483647, items);
       },
       "Directory was not found. Path: [dd1] SU:/nope",
       "Failed to enumerate directory [dd1] SU:/nope. Offset: 0. Max count: 2147483647."},
  };
  for (const auto& c : cases) {
    const std::string text = what_of(c.action);
    if (c.first.empty()) {
      EXPECT_EQ(text, testsupport::kNoException);
      continue;
    }
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
    EXPECT_TRUE(Has(text, "--tr:" + c.trace)) << text;
  }
  // Compared as a whole, so GetUnitInfo adds no line of its own to the error. Once the credentials
  // are there, the failure moves on from them to the list of units.
  EXPECT_EQ(what_of([] { ddboost::storage::GetUnitInfo(L"dd1", L"SU2"); }), "Credentials for storage unit SU2 on storage dd1 was not found.");
  ddboost::CDDBoostLibCtx::Instance()->GetCredsMngr()->Add(L"dd1", L"SU2", L"backup", L"secret", 0);
  EXPECT_EQ(what_of([] { ddboost::storage::GetUnitInfo(L"dd1", L"SU2"); }), "Unit 'SU2' on storage 'dd1' was not found");
  EXPECT_EQ(scope.Standin().OpenConnections(), 0);
}

TEST(DDBoostStorage, EnumerationCountsEveryEntryAndListsThoseAfter) {
  ddboost_scope_t scope;
  scope.AddCreds();
  std::filesystem::create_directories(scope.Unit("d/sub"));
  testsupport::write_file(scope.Unit("d/file"), "x");
  std::list<std::shared_ptr<ddboost::CFsItemInfo>> items;
  // "." and ".." take the first two places.
  EXPECT_EQ(ddboost::storage::EnumerateDirectory(OnSU(L"/d"), 2, items), 2u);
  EXPECT_TRUE(items.empty());
  // An item is put in beforehand to show that the listing appends to the caller's list and does
  // not clear it.
  items.push_back(std::make_shared<ddboost::CFsItemInfo>());
  items.back()->path = OnSU(L"earlier");
  // Four entries were read, "." and ".." among them, and two were added to the list.
  EXPECT_EQ(ddboost::storage::EnumerateDirectory(OnSU(L"/d"), 2147483647, items), 4u);
  EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"earlier", L"/d/file", L"/d/sub"}));
  EXPECT_TRUE(items.back()->isDirectory);
  // The directory is closed both when the count stops the listing early and when it reaches the
  // end.
  EXPECT_EQ(scope.Standin().Calls("ddp_close_dir"), 2);
  EXPECT_EQ(scope.Standin().OpenConnections(), 0);
}

// A library that never ends a directory: past the bound of entries, or at the
// same entry twice in a row, the listing fails naming the folder, its
// directory closed; a folder of exactly the bound is listed.
TEST(DDBoostStorage, AListingThatNeverEndsStopsAtItsBoundOrAtAnEntryThatDoesNotMove) {
  ddboost_scope_t scope({{L"DDBoostListingMaxEntries", 12}});
  scope.AddCreds();
  std::filesystem::create_directories(scope.Unit("d"));
  // With "." and "..", twelve entries.
  for (int i = 0; i < 10; ++i) testsupport::write_file(scope.Unit("d/f" + std::to_string(i)), "");
  std::list<std::shared_ptr<ddboost::CFsItemInfo>> items;
  // Twelve entries are just within the bound of 12: the end comes before a thirteenth entry does,
  // so this is no error.
  EXPECT_EQ(ddboost::storage::EnumerateDirectory(OnSU(L"/d"), 2147483647, items), 12u);
  EXPECT_EQ(items.size(), 10u);

  struct {
    int mode;
    const char* error;
    // Reads of one listing. Passing the bound takes 13, the twelve allowed and one more; a
    // repeated entry is noticed at the second.
    int reads;
  } const cases[] = {
      {1, "The DD Boost listing of directory [dd1] SU:/d did not end within 12 entries.", 13},
      {2, "The DD Boost library delivered entry '.' of directory [dd1] SU:/d twice in a row.", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    scope.Standin().EndlessDirectories(c.mode);
    // Counts run on from the listings above, so only differences can be compared.
    const int readsBefore = scope.Standin().Calls("ddp_readdir");
    const int closesBefore = scope.Standin().Calls("ddp_close_dir");
    items.clear();
    // The listing is run twice, here for the whole text and below for the first message. That is
    // why the checks after it expect twice the reads, 26 and 4, and two closes.
    const std::string what = what_of([&] { ddboost::storage::EnumerateDirectory(OnSU(L"/d"), 2147483647, items); });
    EXPECT_EQ(testsupport::first_msg_of([&] { ddboost::storage::EnumerateDirectory(OnSU(L"/d"), 2147483647, items); }),
              c.error);
    EXPECT_TRUE(Has(what, "Failed to enumerate directory [dd1] SU:/d. Offset: 0. Max count: 2147483647.")) << what;
    EXPECT_EQ(scope.Standin().Calls("ddp_readdir") - readsBefore, 2 * c.reads);
    EXPECT_EQ(scope.Standin().Calls("ddp_close_dir") - closesBefore, 2);
  }
  EXPECT_EQ(scope.Standin().OpenConnections(), 0);
  // A caller's own smaller count still ends the listing quietly.
  scope.Standin().EndlessDirectories(1);
  items.clear();
  // The library still never ends the directory, but the caller's 5 is reached before the bound of
  // 12. Five entries are counted and three listed, since the dot entries take two places.
  EXPECT_EQ(ddboost::storage::EnumerateDirectory(OnSU(L"/d"), 5, items), 5u);
  EXPECT_EQ(items.size(), 3u);
}

// A reply of the stand-in's feed: its length, the status, each output as a field of its own length.
std::string Le(std::uint64_t value, std::size_t width) {
  std::string out(width, '\0');
  // Low byte first: Le(258, 2) gives 02 01. The width must not exceed 8, as a shift by 64 bits or
  // more is undefined; the callers use 2, 4 and 8.
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}
// Layout: a 2-byte length of the body, a 4-byte status, then each output behind its own 2-byte
// length. Reply(0, {"ab"}) has a body of 4 + 2 + 2 = 8 bytes and is 10 bytes long. Bodies and
// outputs must stay below 65536 bytes for their lengths to fit.
std::string Reply(std::int32_t status, const std::vector<std::string>& outputs) {
  std::string body = Le(static_cast<std::uint32_t>(status), 4);
  for (const std::string& output : outputs) body += Le(output.size(), 2) + output;
  return Le(body.size(), 2) + body;
}
// Builds a directory entry in which only the name matters: zeros up to the name's offset, the
// name, then the zero that ends it. An empty name leaves just that zero.
std::string EntryReply(const std::string& name) {
  return Reply(0, {std::string(ddboost::kDirEntryNameOffset, '\0') + name + '\0'});
}

// An entry of no name was listed as the folder itself, one holding a "/"
// (with the option off) as an item of another folder: a walk entered the
// folder again. Both are skipped with a warning and counted.
TEST(DDBoostStorage, AnEntryWhoseNameIsEmptyOrHoldsASlashIsSkipped) {
  std::string systemInfo(ddboost::kSystemInfoSize, '\0');
  // The text is 25 characters long, so it takes the place of as many zeros and the record keeps
  // its size.
  systemInfo.replace(ddboost::kSystemVersionOffset, 25, "Data Domain OS 7.10.0.0-1");
  std::string fileStat(ddboost::kStatRecordSize, '\0');
  fileStat.replace(ddboost::kStatModeOffset, 4, Le(ddboost::kModeRegular | 0644, 4));
  // The replies are consumed in the order of the library calls. Only "f" is followed by a status
  // record, because a skipped entry must not be asked about; one query more or fewer would shift
  // all replies after it. Five entries are fed, while the expected result is 6, the number in the
  // last reply, so the two have to be changed together.
  const std::string run = Reply(0, {systemInfo}) + Reply(0, {systemInfo}) + EntryReply(".") + EntryReply("") +
                          EntryReply("a/b") + EntryReply("f") + Reply(0, {fileStat}) + EntryReply("/") +
                          Reply(ddboost::kDdpEndOfDirectory, {}) + Reply(0, {Le(6, 8)});
  // The same feed serves both settings, as skipping by either rule makes the same library calls.
  for (const bool skipInvalid : {true, false}) {
    SCOPED_TRACE(skipInvalid);
    ddboost_scope_t scope(skipInvalid ? ddboost_scope_t::values_t{}
                                      : ddboost_scope_t::values_t{{L"DDBoostSkipInvalidSymbolsEnable", 0}});
    scope.AddCreds();
    std::filesystem::create_directories(scope.Unit("d"));
    scope.Standin().Feed(run);
    std::list<std::shared_ptr<ddboost::CFsItemInfo>> items;
    log_capture_t log;
    EXPECT_EQ(ddboost::storage::EnumerateDirectory(OnSU(L"/d"), 2147483647, items), 6u);
    EXPECT_EQ(Names(items), (std::vector<std::wstring>{L"/d/f"}));
    const std::string text = log.text();
    // The empty name is reported under both settings: it has no character for the symbol check to
    // find, so the check for names that are no item catches it.
    EXPECT_TRUE(Has(text, "The DD Boost library lists an entry named '' in directory [dd1] SU:/d, which names no "
                          "item of it: the entry is skipped."))
        << text;
    for (const std::string name : {"a/b", "/"}) {
      // With the option on, a name holding "/" is stopped by the symbol check and gets the line
      // "was skipped" below; with it off, the check for names that are no item reports it. Each
      // setting must give one of the two lines and not the other.
      EXPECT_EQ(Has(text, "The DD Boost library lists an entry named '" + name +
                              "' in directory [dd1] SU:/d, which names no item of it: the entry is skipped."),
                !skipInvalid)
          << text;
      EXPECT_EQ(Has(text, "File [dd1] SU:/d/" + name + " was skipped"), skipInvalid) << text;
    }
  }
}

TEST(DDBoostStorage, NamesWithInvalidSymbolsAreSkippedWhileTheOptionIsOn) {
  // Set before any name is converted and kept to the end of the test, so the UTF-8 name below can
  // be turned into a wide path.
  const utf8_locale_t locale;
  std::vector<std::string> odd = {"a?b", "x:y", "tab\there"};
  // Without the locale this name could not be converted, so it takes part only where the locale
  // was found.
  if (locale.IsSet()) odd.push_back("caf\xc3\xa9");
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    ddboost_scope_t scope(skip ? ddboost_scope_t::values_t{} : ddboost_scope_t::values_t{{L"DDBoostSkipInvalidSymbolsEnable", 0}});
    scope.AddCreds();
    std::filesystem::create_directories(scope.Unit("d"));
    testsupport::write_file(scope.Unit("d/plain"), "");
    for (const std::string& name : odd) testsupport::write_file(scope.Unit("d/" + name), "");
    std::list<std::shared_ptr<ddboost::CFsItemInfo>> items;
    log_capture_t log;
    ddboost::storage::EnumerateDirectory(OnSU(L"/d"), 2147483647, items);
    // "plain" is listed either way; the odd names join it only when the option is off.
    EXPECT_EQ(items.size(), skip ? 1u : 1u + odd.size());
    // One ddp_stat64 for each listed item: a skipped name is dropped before the library is asked
    // about it.
    EXPECT_EQ(scope.Standin().Calls("ddp_stat64"), static_cast<int>(items.size()));
    const std::string text = log.text();
    EXPECT_EQ(Has(text, "File [dd1] SU:/d/a?b was skipped"), skip) << text;
    // The line gives the offending character and its code, 0x3f for "?", as the next ones give
    // 0x3a for ":" and 0x09 for the tab.
    EXPECT_EQ(Has(text, "File name [a?b] contained invalid symbol [?], hexadecimal value: [0x3f]"), skip) << text;
    EXPECT_EQ(Has(text, "File name [x:y] contained invalid symbol [:], hexadecimal value: [0x3a]"), skip) << text;
    EXPECT_EQ(Has(text, "hexadecimal value: [0x09]"), skip) << text;
    if (locale.IsSet()) {
      // The accented letter is the two bytes C3 A9. Names are checked byte by byte, so the first
      // of the two is the one reported.
      EXPECT_EQ(Has(text, "hexadecimal value: [0xc3]"), skip) << text;
    }
  }
}

TEST(DDBoostStorage, InvalidSymbolsOfNames) {
  struct case_t {
    std::string name;
    bool invalid;
  };
  // The table marks the edges of the rule: control characters up to 0x1f and bytes from 0x80 are
  // invalid, while 0x7f and a space are allowed. The name with a zero byte is built with its
  // length, 5, since a plain literal would end at the zero; it shows that the check covers the
  // whole string and does not stop there.
  const std::vector<case_t> cases = {
      {"plain.name-1_2", false}, {"with space", false}, {"a%b@c=d+e,f", false}, {"a?b", true},
      {"x:y", true},             {"a/b", true},         {"back\\slash", true},  {std::string("nul\0x", 5), true},
      {"\x7f", false},           {"\x80", true},        {"\x1f", true},        {"q\"", true},
      {"tick`", true},           {"{}", true},          {"semi;", true},        {"cr\r", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ddboost::storage::HasInvalidSymbol(c.name), c.invalid) << c.name;
}

}  // namespace
