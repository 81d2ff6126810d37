// SPDX-License-Identifier: GPL-3.0-or-later
// Listing a directory against the scripted peer: entries completed by
// LOOKUP or skipped, the end, failures, and the filters over the items.
#include "nfs/fs/nfs_dir_iterator.h"
#include "nfs/fs/nfs_fs_operations.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/platform_exceptions.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"

namespace diritertest {

using testing::HasSubstr;
using testsupport::what_of;

struct listed_t {
  std::string path;
  nfs::ENfsItemType type;
  bool operator==(const listed_t&) const = default;
};

std::vector<listed_t> ListAll(nfs::INfsDirIterator& iterator) {
  std::vector<listed_t> items;
  while (const auto item = iterator.Next()) items.push_back({item->GetPath()->GetPath(), item->GetType()});
  return items;
}

std::shared_ptr<nfs::CNfsDir> Root() {
  return nfs::OpenNfsRootDir(std::make_shared<nfs::CNfsViPath>("127.0.0.1", "/export", "", nfs::kNfsPrefixNfs3));
}

class NfsDirIterator : public testing::Test {
 protected:
  nfstest::options_scope_t m_options{nfstest::unprivileged({{L"NfsAsyncRpcRecvThreadsNum", 1}})};
  nfstest::lib_ctx_scope_t m_context;
};

// The READDIRPLUS after a root's set-up is call 8; each entry short of
// attributes or handle then takes one LOOKUP, in listing order.
TEST_F(NfsDirIterator, EntriesShortOfAttributesOrHandleAreLookedUpOrSkipped) {
  nfstest::nfs_peer_t peer({"--entry", ".:2:ah", "--entry", "..:2:ah", "--entry", "file:1:ah", "--entry", "dir:2:h",
                            "--entry", "gone:1:", "--entry", "bare:1:hn", "--entry", "link:5:", "--fault",
                            "10:status:2"});
  const auto root = Root();
  nfs::CNfs3DirIterator iterator(*root);
  log_capture_t log;
  EXPECT_EQ(ListAll(iterator), (std::vector<listed_t>{{"file", nfs::ENfsItemType::File},
                                                      {"dir", nfs::ENfsItemType::Directory},
                                                      {"link", nfs::ENfsItemType::Link}}));
  EXPECT_EQ(iterator.Next(), nullptr);
  EXPECT_EQ(iterator.GetPosition(), 7u);
  EXPECT_THAT(log.text(), HasSubstr("Failed to lookup for file attributes. Path: [nfs3://127.0.0.1:/export/gone], "
                                    "Error code: [2], Error message: [No such file or directory.]"));
  EXPECT_THAT(log.text(), HasSubstr("Failed to get file attributes. Path: [nfs3://127.0.0.1:/export/bare]. "
                                    "Attributes aren't recieved."));
  // Only "file" came complete: dir, gone, bare and link were looked up.
  EXPECT_EQ(peer.Calls().size(), nfstest::nfs_peer_t::kSetUpCalls + 1u + 4u);
}

TEST_F(NfsDirIterator, ADirectoryOfDotsAloneEndsAtOnce) {
  nfstest::nfs_peer_t peer({"--entry", ".:2:ah", "--entry", "..:2:ah"});
  const auto root = Root();
  nfs::CNfs3DirIterator iterator(root->GetViPath(), root->GetHandle(), root->GetSession());
  EXPECT_EQ(iterator.Next(), nullptr);
  EXPECT_EQ(iterator.GetPosition(), 2u);
}

// An empty name made an item of the folder itself, one holding a "/" or a
// "\" (which the client's paths take for a separator too) an item of
// another folder: a walk entered the folder again, a restore wrote over it
// or read another file.
TEST_F(NfsDirIterator, AnEntryWhoseNameIsEmptyOrHoldsASeparatorIsLoggedAndSkipped) {
  nfstest::nfs_peer_t peer({"--entry", "a:1:ah", "--entry", ":2:ah", "--entry", "x/../y:1:ah", "--entry", "/:2:ah",
                            "--entry", "b/:2:", "--entry", "c\\d:1:ah", "--entry", "\\:1:ah", "--entry", "e:2:ah"});
  const auto root = Root();
  nfs::CNfs3DirIterator iterator(*root);
  log_capture_t log;
  EXPECT_EQ(ListAll(iterator),
            (std::vector<listed_t>{{"a", nfs::ENfsItemType::File}, {"e", nfs::ENfsItemType::Directory}}));
  EXPECT_EQ(iterator.GetPosition(), 8u);
  const std::string folder = "[Host: 127.0.0.1, Mount: /export, Path: ]";
  for (const std::string name : {"", "x/../y", "/", "b/", "c\\d", "\\"}) {
    EXPECT_THAT(log.text(), HasSubstr("The NFS server lists an entry named [" + name + "] in the folder " + folder +
                                      ", which names no item of it: the entry is skipped."));
  }
  // Nothing skipped was looked up.
  EXPECT_EQ(peer.Calls().size(), nfstest::nfs_peer_t::kSetUpCalls + 1u);
}

TEST_F(NfsDirIterator, AFailedBatchOrAnUnknownTypeFailsThatNextWithTheDirectory) {
  struct row_t {
    const char* name;
    std::vector<std::string> arguments;
    std::string inner;
  };
  const row_t rows[] = {
      {"failed batch", {"--entry", "a:1:ah", "--fault", "8:status:5"}, "I/O error"},
      {"type 9", {"--entry", "a:9:ah"}, "Invalid enum value: [9 (0x00000009)], Enum type: [ftype3]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nfstest::nfs_peer_t peer(row.arguments);
    nfs::CNfs3DirIterator iterator(*Root());
    const auto text = what_of([&] { iterator.Next(); });
    EXPECT_THAT(text, HasSubstr(row.inner));
    EXPECT_THAT(text, HasSubstr("Failed to get next dir item. Dir path: [Host: 127.0.0.1, Mount: /export, Path: ]"));
  }
}

// A server that never sets eof: a reply that leads back to a cookie the
// listing was asked with ends it, and so does the bound on one listing's
// entries; either names the folder. Each reply lists two entries.
TEST_F(NfsDirIterator, AListingThatGoesRoundOrNeverEndsFailsNamingTheFolder) {
  nfstest::options_scope_t options(
      nfstest::unprivileged({{L"NfsAsyncRpcRecvThreadsNum", 1}, {L"NfsDirListingMaxEntries", 50}}));
  struct row_t {
    const char* name;
    std::string fault;
    std::size_t items;  // handed out before the failure
    std::string text;
  };
  const std::string folder = "[Host: 127.0.0.1, Mount: /export, Path: ]";
  const row_t rows[] = {
      {"the same two entries in every reply", "17.*:dirloop:1", 2,
       "The NFS server's listing of the folder " + folder +
           " goes round: the reply to cookie 2 leads to cookie 2, which the listing was asked with before."},
      {"two replies in turn", "17.*:dirloop:2", 4,
       "The NFS server's listing of the folder " + folder +
           " goes round: the reply to cookie 4 leads to cookie 2, which the listing was asked with before."},
      {"new entries without end", "17.*:dirloop:0", 50,
       "The NFS folder " + folder +
           " lists more than 50 entries, the most one listing may bring (NfsDirListingMaxEntries)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nfstest::nfs_peer_t peer({"--fault", row.fault});
    nfs::CNfs3DirIterator iterator(*Root());
    std::size_t items = 0;
    std::string failure = testsupport::kNoException;
    while (items < 1000) {
      try {
        if (!iterator.Next()) break;
        ++items;
      } catch (const std::exception& e) {
        failure = e.what();
        break;
      }
    }
    EXPECT_EQ(items, row.items);
    EXPECT_THAT(failure, testing::StartsWith(row.text));
    EXPECT_THAT(failure, HasSubstr("Failed to get next dir item. Dir path: " + folder));
    EXPECT_EQ(iterator.Next(), nullptr) << "a failed listing stays ended";
  }
}

// A listing for the back-end: an item that fails is logged and skipped, a
// batch that fails ends it, as it would fail again on every try.
TEST_F(NfsDirIterator, EnumeratingSkipsAFailedItemAndRaisesAFailedBatch) {
  {
    nfstest::nfs_peer_t peer({"--entry", "a:1:ah", "--entry", "b:9:ah", "--entry", "c:2:ah", "--entry", "l:5:ah"});
    std::list<std::shared_ptr<nfs::CNfsItemInfo>> items;
    bool end = false;
    log_capture_t log;
    EXPECT_EQ(nfs::EnumerateNfsDir(Root(), 100, items, end), 4u);
    EXPECT_TRUE(end);
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item->GetPath()->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
    EXPECT_THAT(log.text(), HasSubstr("Invalid enum value: [9 (0x00000009)], Enum type: [ftype3]"));
  }
  // The second reply refused: the listing must not end as if the folder
  // held only what came before, also when an entry skipped just before the
  // failure moved the position.
  const std::vector<std::string> refusedSecondReply[] = {
      {"--entry", "a:1:ah", "--entry", "b:1:ah", "--dir", "2:1", "--fault", "17.2:status:5"},
      {"--entry", "a:1:ah", "--entry", "b:1:n", "--entry", "c:1:ah", "--dir", "3:2", "--fault", "17.2:status:5"},
  };
  for (const auto& arguments : refusedSecondReply) {
    SCOPED_TRACE(arguments[3]);
    nfstest::nfs_peer_t peer(arguments);
    std::list<std::shared_ptr<nfs::CNfsItemInfo>> items;
    bool end = false;
    const std::string failure = what_of([&] { nfs::EnumerateNfsDir(Root(), 100, items, end); });
    EXPECT_THAT(failure, HasSubstr("I/O error"));
    EXPECT_THAT(failure, HasSubstr("Failed to get next dir item"));
    EXPECT_FALSE(end);
  }
}

// The peer lists the same entries in every folder, so folder "x" holds itself: a recursive removal
// refuses to walk it again instead of walking without end, and removes nothing.
TEST_F(NfsDirIterator, ARecursiveRemovalOfAFolderListedInsideItselfFailsNamingIt) {
  nfstest::nfs_peer_t peer({"--entry", "x:2:ah"});
  const std::string failure = what_of([&] { nfs::RemoveNfsDirRecursive(Root(), ""); });
  EXPECT_THAT(failure, HasSubstr("The NFS server lists the folder [Host: 127.0.0.1, Mount: /export, Path: x/x] again "
                                 "inside [Host: 127.0.0.1, Mount: /export, Path: x]"));
  std::size_t removals = 0;
  for (const std::string& call : peer.Calls())
    removals += call.find("prog=100003 vers=3 proc=13 ") != std::string::npos ||
                call.find("prog=100003 vers=3 proc=12 ") != std::string::npos;
  EXPECT_EQ(removals, 0u);
}

std::shared_ptr<nfs::CNfsItemInfo> ItemOf(nfs::ENfsItemType type) {
  return std::make_shared<nfs::CNfsItemInfo>(
      std::make_shared<nfs::CNfsViPath>("h", "/m", "x", nfs::kNfsPrefixNfs3), type,
      nfs::CNfsItemAttrs::MakeDefault());
}

class refuse_all_t : public nfs::INfsItemFilter {
 public:
  bool Accept(const std::shared_ptr<nfs::CNfsItemInfo>&) const override { return false; }
};

TEST(NfsItemFilters, TypesAndGroupsAcceptWhatTheyList) {
  using T = nfs::ENfsItemType;
  const auto filesAndDirs = std::make_shared<nfs::CNfsTypeFilter>(std::vector<T>{T::File, T::Directory});
  const auto none = std::make_shared<nfs::CNfsTypeFilter>(std::vector<T>{});
  const auto all = std::make_shared<nfs::CNfsFilterGroup>(std::vector<std::shared_ptr<nfs::INfsItemFilter>>{});
  const auto refuse = std::make_shared<refuse_all_t>();
  const auto refusingGroup = std::make_shared<nfs::CNfsFilterGroup>(
      std::vector<std::shared_ptr<nfs::INfsItemFilter>>{all, filesAndDirs, refuse});
  struct row_t {
    T type;
    bool filesAndDirs;
  };
  const row_t rows[] = {{T::File, true},     {T::Directory, true}, {T::BlockDevice, false}, {T::CharDevice, false},
                        {T::Link, false},    {T::Socket, false},   {T::Fifo, false},        {T::AttrDir, false},
                        {T::NamedAttr, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.type));
    const auto item = ItemOf(row.type);
    EXPECT_EQ(filesAndDirs->Accept(item), row.filesAndDirs);
    EXPECT_FALSE(none->Accept(item));
    EXPECT_TRUE(all->Accept(item));
    EXPECT_FALSE(refusingGroup->Accept(item));
  }
}

TEST_F(NfsDirIterator, AFilteredListingDropsRefusedItemsAndCountsEveryEntry) {
  nfstest::nfs_peer_t peer({"--entry", ".:2:ah", "--entry", "a:1:ah", "--entry", "l:5:ah", "--entry", "d:2:ah",
                            "--entry", "p:7:ah", "--entry", "b:1:ah"});
  using T = nfs::ENfsItemType;
  nfs::CNfsDirFilteredIterator iterator(
      std::make_shared<nfs::CNfs3DirIterator>(*Root()),
      {std::make_shared<nfs::CNfsTypeFilter>(std::vector<T>{T::File, T::Directory})});
  const auto first = iterator.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetPath()->GetPath(), "a");
  EXPECT_EQ(iterator.GetPosition(), 2u);
  EXPECT_EQ(ListAll(iterator), (std::vector<listed_t>{{"d", T::Directory}, {"b", T::File}}));
  EXPECT_EQ(iterator.GetPosition(), 6u);
  EXPECT_EQ(iterator.Next(), nullptr);
}

TEST_F(NfsDirIterator, SeekSkipsForwardAndNeverBack) {
  nfstest::nfs_peer_t peer({"--entry", "a:1:ah", "--entry", "b:1:ah", "--entry", "c:1:ah", "--dir", "3:1"});
  nfs::CNfs3DirIterator iterator(*Root());
  iterator.Seek(2);
  EXPECT_EQ(ListAll(iterator), (std::vector<listed_t>{{"c", nfs::ENfsItemType::File}}));
  EXPECT_THAT(what_of([&] { iterator.Seek(1); }), HasSubstr("Unable to seek backwards"));
}

}  // namespace diritertest
