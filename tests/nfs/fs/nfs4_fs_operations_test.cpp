// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/fs/nfs4_fs_operations.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/options/options.h"
#include "nfs/v41/nfs41_binding.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/nfs_options.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs41_standin.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::what_of;

// Nfs4MaxSessionsPerHost for the scope's life, read afresh by the session counter.
class max_sessions_scope_t {
 public:
  // The initializer sets the option before the body runs, so the reset makes the counter start
  // again at 0 under the new limit. In the other order the counter could go on with the old one.
  explicit max_sessions_scope_t(std::uint32_t limit) : m_option("Nfs4MaxSessionsPerHost", limit, 1) {
    nfs::ResetNfs4SessionIndex();
  }
  ~max_sessions_scope_t() { nfs::ResetNfs4SessionIndex(); }

 private:
  nfstest::agent_option_scope_t m_option;
};

class Nfs4Operations : public testing::Test {
 protected:
  Nfs4Operations() : m_standin(m_nfs4.Standin()), m_share(m_nfs4.Share()) {}

  std::shared_ptr<nfs::CNfsViPath> Item(const std::string& path) const { return m_nfs4.Item(path); }
  // Gives the recorded arguments of the calls with this name, in call order. The record is not
  // cleared between steps, so later expectations in a test repeat the earlier entries.
  std::vector<std::string> Calls(const std::string& name) { return m_nfs4.Calls(name); }

  // With a limit of one the index wraps at once and is 0 every time, so tests that do not care
  // about sessions share a single one. Tests that do care put a wider scope on top.
  max_sessions_scope_t m_sessions{1};
  // Declared before m_standin, which is a reference into it, and before m_share, which is read
  // from it: members are built in this order.
  nfstest::nfs4_share_t m_nfs4;
  nfstest::nfs41_standin_t& m_standin;
  std::filesystem::path m_share;
};

TEST_F(Nfs4Operations, SessionIndexesGoRoundTheLimitAndAListingTakesTwo) {
  max_sessions_scope_t limit(3);
  std::vector<std::uint32_t> indexes;
  // Five steps over a limit of 3 give 0, 1, 2, 0, 1, which leaves the counter at 2 for the listing
  // below.
  for (int i = 0; i < 5; ++i) indexes.push_back(nfs::NextNfs4SessionIndex());
  EXPECT_THAT(indexes, ElementsAre(0, 1, 2, 0, 1));

  std::vector<nfs::ItemInfoPtr> items;
  nfs::EnumerateNfs4Directory(Item("/"), items);
  // The listing took indexes 2 and 0, so the next one is 1. The last field of the recorded session
  // calls shows the same two numbers in the order they were taken.
  EXPECT_EQ(nfs::NextNfs4SessionIndex(), 1u);
  EXPECT_THAT(Calls("CreateOrGetNfsSession"), ElementsAre("h 2049 /m 2", "h 2049 /m 0"));
}

TEST_F(Nfs4Operations, StressSessionsItemsAndLibraryMessagesFromManyThreads) {
  max_sessions_scope_t limit(3);
  std::ofstream(m_share / "f") << "f";
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  // Sized up front, so the outer vector never reallocates while the threads run. Each thread
  // appends only to its own inner list and needs no lock; the lists are read after the joins.
  std::vector<std::vector<std::uint32_t>> indexes(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads are
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // An exception that left a thread function would end the whole process through
        // std::terminate, so it is counted here and reported after the joins.
        try {
          indexes[t].push_back(nfs::NextNfs4SessionIndex());
          if (!nfs::IsNfs4FileExist(Item("/f"))) ++failures;
          // Every tenth round makes the library send a log message, so its callback runs while
          // other threads are inside operations.
          if (i % 10 == 0) m_standin.Control("log\t3\tT\tmessage from a library thread");
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Every index stays below the limit, and the counter lost no step: each
  // round took one index itself and one for the operation.
  for (const auto& list : indexes)
    for (const std::uint32_t index : list) EXPECT_LT(index, 3u);
  // 2 * 8 * 150 = 2400 steps were taken, and 2400 % 3 = 0, so the next index has to be 0. The
  // operators apply from left to right, so the remainder is taken of the whole product.
  EXPECT_EQ(nfs::NextNfs4SessionIndex(), static_cast<std::uint32_t>(2 * kThreads * kRounds % 3));
}

TEST_F(Nfs4Operations, CreatingADirectoryCreatesOnlyTheMissingLevels) {
  std::filesystem::create_directory(m_share / "a");
  // The path comes without a leading separator, but the library must still be asked for "/a/b".
  // Level "a" exists already, so one call is enough.
  nfs::CreateNfs4Dir(Item("a/b"));
  EXPECT_TRUE(std::filesystem::is_directory(m_share / "a" / "b"));
  // Creating a directory that is there already succeeds without a call, which is why the list
  // still has one entry.
  nfs::CreateNfs4Dir(Item("/a/b"));
  EXPECT_THAT(Calls("CreateNfsDirectory"), ElementsAre("/a/b"));
  nfs::CreateNfs4Dir(Item("/x/y/z"));
  EXPECT_THAT(Calls("CreateNfsDirectory"), ElementsAre("/a/b", "/x", "/x/y", "/x/y/z"));
}

TEST_F(Nfs4Operations, RecursiveRemovalTakesFilesFirstAndDirectoriesChildrenBeforeParents) {
  std::filesystem::create_directories(m_share / "d" / "s");
  std::ofstream(m_share / "d" / "f") << "f";
  std::ofstream(m_share / "d" / "s" / "g") << "g";
  log_capture_t log;
  nfs::RemoveNfs4DirRecursive(Item("/d"));
  EXPECT_FALSE(std::filesystem::exists(m_share / "d"));
  EXPECT_THAT(Calls("RemoveNfsItem"), ElementsAre("/d/f", "/d/s/g", "/d/s", "/d"));
  const std::string text = log.text();
  // The log is searched onward from the child's line, which proves the parent's line comes after
  // it. The newline in the second text keeps it from matching a longer path that starts with /d.
  const auto s = text.find("Delete /d/s");
  ASSERT_NE(s, std::string::npos);
  EXPECT_NE(text.find("Delete /d\n", s), std::string::npos);

  // A failure stops it where it is and names the directory.
  std::filesystem::create_directories(m_share / "e" / "t");
  std::ofstream(m_share / "e" / "t" / "h") << "h";
  // The file /e/t/h is removed first, so the second removal, that of /e/t, is the one that fails.
  // The parent /e is then never tried, and the error text lists the causes from the innermost
  // outward.
  m_standin.Control("fail\tRemoveNfsItem\t2\t13\tAccess denied");
  EXPECT_THAT(what_of([&] { nfs::RemoveNfs4DirRecursive(Item("/e")); }),
              HasSubstr("Access denied\n--tr:Failed to delete /e/t\n--tr:Failed to recursively remove directory Host: "
                        "h, Mount: /m, Path: /e/"));
  EXPECT_TRUE(std::filesystem::exists(m_share / "e"));
}

TEST_F(Nfs4Operations, AFindBatchWhoseNamesAndRecordsDifferInCountFails) {
  std::vector<nfs::ItemInfoPtr> items;
  const std::vector<nfs::Nfs4ItemRecord> records(2, nfs::Nfs4ItemRecord{});
  // Names and records arrive as two lists that belong together by position, so 3 names with 2
  // records cannot be paired. The check comes before anything is appended: the caller's list stays
  // empty.
  EXPECT_EQ(what_of([&] { nfs::AppendNfs4FindBatch(*Item("/"), {"/m/a", "/m/b", "/m/c"}, records, items); }),
            "Nfs 4.1 find next operation failed. Item names count 3 is not equaly items info count 2");
  EXPECT_TRUE(items.empty());
}

// A library whose search never ends: past the bound of entries, or at an
// empty batch with more to follow, the listing fails naming the directory.
TEST_F(Nfs4Operations, AListingThatNeverEndsStopsAtItsBoundOrAtAnEmptyBatch) {
  // Beside the share's own values, which the fixture clears at its end.
  nfstest::options_scope_t::registry().SetDword(nfstest::options_scope_t::key(), L"NfsDirListingMaxEntries", 10);
  nfs::ReloadNfsOptions();
  std::filesystem::create_directories(m_share / "d");
  for (const char* name : {"a", "b", "c"}) std::ofstream(m_share / "d" / name) << name;
  // With three entries in the directory, mode 0 ends after one batch. In mode 1 the batches keep
  // coming: three of them make 9 entries, within the bound of 10, and the fourth would make 12 and
  // fails. In mode 2 the first empty batch that promises more is refused at once, since waiting
  // for progress could go on forever.
  struct {
    int mode;
    std::string error;
    std::uint64_t batches;
  } const cases[] = {
      {0, "", 1},
      {1, "The listing of NFS directory [Host: h, Mount: /m, Path: /d] did not end within 10 entries.", 4},
      {2,
       "The NFS 4.1 library answered a listing of directory [Host: h, Mount: /m, Path: /d] with an empty batch "
       "and more to follow.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    m_standin.Control("endless\t" + std::to_string(c.mode));
    const std::uint64_t before = m_standin.Count("FindNext");
    std::vector<nfs::ItemInfoPtr> items;
    const std::string what = what_of([&] { nfs::EnumerateNfs4Directory(Item("/d"), items); });
    EXPECT_EQ(m_standin.Count("FindNext") - before, c.batches);
    if (c.error.empty()) {
      EXPECT_EQ(items.size(), 3u);
    } else {
      EXPECT_THAT(what, HasSubstr(c.error));
      // The list may hold the entries gathered before the failure, but never more than the bound.
      EXPECT_LE(items.size(), 10u);
    }
  }
  m_standin.Control("endless\t0");
}

// The library names entries by full path: one that is not a name of the
// folder's own (the folder itself, its parent, an item of another folder, a
// name split by "\") is skipped with an error naming it; the folder's
// entries are listed all the same.
TEST_F(Nfs4Operations, AListingSkipsNamesThatAreNoEntryOfTheFolder) {
  std::filesystem::create_directories(m_share / "d");
  std::ofstream(m_share / "d" / "f") << "f";
  // The folder holds one real file, so a listing of exactly one item means the added name was
  // dropped and nothing else was. The names include a bare "f", which exists but is not a full
  // path, one a level too deep and one under another mount.
  for (const std::string name : {"", "f", "d", "/m/d", "/m/d/", "/m/d/.", "/m/d/..", "/m/e/x", "/m/d/f/g",
                                 "/m/d/a\\b", "/n/d/x", "/m/d/./x"}) {
    SCOPED_TRACE(name);
    m_standin.Control("entry\t" + name);
    log_capture_t log;
    std::vector<nfs::ItemInfoPtr> items;
    nfs::EnumerateNfs4Directory(Item("/d"), items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->GetPath()->ToString(), "nfs41://h:/m/d/f");
    EXPECT_THAT(log.text(), HasSubstr("The NFS 4.1 library lists an entry named [" + name +
                                      "] in the folder [Host: h, Mount: /m, Path: /d], which names no item of it: the "
                                      "entry is skipped."));
  }
  // A name the folder does hold is listed, whatever the separators around its folder's path.
  for (const std::string name : {"/m/d/g", "/m//d/g", "/m/d//g"}) {
    SCOPED_TRACE(name);
    m_standin.Control("entry\t" + name);
    std::vector<nfs::ItemInfoPtr> items;
    nfs::EnumerateNfs4Directory(Item("/d"), items);
    EXPECT_EQ(items.size(), 2u);
  }
  std::vector<nfs::ItemInfoPtr> root;
  // The name refused as an entry of /d is a proper entry of the root. The root also lists the real
  // directory d, and the count of 2 shows that a repeated name is not merged.
  m_standin.Control("entry\t/m/d");
  nfs::EnumerateNfs4Directory(Item("/"), root);
  EXPECT_EQ(root.size(), 2u);
  m_standin.Control("entry");
}

TEST_F(Nfs4Operations, ItemTypesMapOneDownAndAnUnknownTypeFails) {
  std::filesystem::create_directories(m_share / "d" / "s");
  std::ofstream(m_share / "d" / "f") << "12345";
  std::vector<nfs::ItemInfoPtr> items;
  nfs::EnumerateNfs4Directory(Item("/d"), items);
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) {
    // The listing's order is not assumed, so each item is told apart by its name.
    const bool dir = item->GetPath()->GetName() == "s";
    EXPECT_EQ(item->GetType(), dir ? nfs::ENfsItemType::Directory : nfs::ENfsItemType::File);
    EXPECT_EQ(item->GetPath()->GetMount(), "/m");
    EXPECT_EQ(item->GetPath()->ToString(), std::string("nfs41://h:/m/d/") + (dir ? "s" : "f"));
    // A directory's size depends on the file system below, so only the file's 5 bytes are checked.
    if (!dir) {
      EXPECT_EQ(item->GetAttributes()->GetSize(), 5u);
    }
  }

  // Type 10 has no counterpart among the item types. Both the single query and the listing have to
  // fail on it instead of passing on a made-up type.
  m_standin.Control("type\t" + (m_share / "d" / "f").string() + "\t10");
  EXPECT_THAT(what_of([&] { nfs::GetNfs4FileInfo(Item("/d/f")); }), HasSubstr("Nfs4TypeToNfsType"));
  items.clear();
  EXPECT_THAT(what_of([&] { nfs::EnumerateNfs4Directory(Item("/d"), items); }), HasSubstr("Nfs4TypeToNfsType"));
  // The item ids opened for it were closed all the same.
  EXPECT_EQ(m_standin.Count("OpenNfsItem"), m_standin.Count("CloseNfsItem"));
}

TEST_F(Nfs4Operations, AttributesAndSecurityBytesRoundTrip) {
  std::ofstream(m_share / "f") << "0123456789";
  // The zero in the middle of the bytes would cut them short if they were handled as a C string;
  // all five must come back.
  const auto security = std::make_shared<nfs::CNfsItemSecurityAttrs>(
      0640, std::make_shared<nfs::CNfs4Id>("alice@example"), std::make_shared<nfs::CNfs4Id>("staff@example"),
      std::vector<std::uint8_t>{1, 2, 3, 0, 255});
  // The four times differ from one another, so mixed-up fields would show. Size 4 is less than the
  // 10 bytes written above, so setting the attributes has to truncate the file.
  const auto attributes = std::make_shared<nfs::CNfsItemAttrs>(4, 1'600'000'000, 1'700'000'000, 1'700'000'001,
                                                               1'500'000'000, security);
  nfs::SetNfs4FileMetadata(Item("/f"), nfs::CNfsItemInfo(Item("/f"), nfs::ENfsItemType::File, attributes));
  EXPECT_EQ(std::filesystem::file_size(m_share / "f"), 4u);

  const auto info = nfs::GetNfs4FileInfo(Item("/f"));
  EXPECT_EQ(info->GetType(), nfs::ENfsItemType::File);
  const auto& got = *info->GetAttributes();
  EXPECT_EQ(got.GetSize(), 4u);
  EXPECT_EQ(got.GetAccessTime(), 1'600'000'000);
  EXPECT_EQ(got.GetModifyTime(), 1'700'000'000);
  // The change time passed in was one second later; what comes back equals the modify time.
  EXPECT_EQ(got.GetChangeTime(), 1'700'000'000);
  // The library is given the modify time as the creation time.
  EXPECT_EQ(got.GetCreationTime(), 1'700'000'000);
  EXPECT_EQ(got.GetSecurity()->GetMode(), 0640u);
  EXPECT_EQ(got.GetSecurity()->GetOwner()->ToString(), "alice@example");
  EXPECT_EQ(got.GetSecurity()->GetGroup()->ToString(), "staff@example");
  EXPECT_THAT(got.GetSecurity()->GetSecurityBytes(), ElementsAre(1, 2, 3, 0, 255));
  EXPECT_EQ(m_standin.Count("SetFileSecurityAttributes"), 1u);

  // Without security bytes only the attributes go.
  const auto plain = std::make_shared<nfs::CNfsItemAttrs>(
      4, 1, 2, 2, 2,
      std::make_shared<nfs::CNfsItemSecurityAttrs>(0600, std::make_shared<nfs::CNfs4Id>(std::string(2000, 'o')),
                                                   std::make_shared<nfs::CNfs4Id>("g"), std::vector<std::uint8_t>{}));
  nfs::SetNfs4FileMetadata(Item("/f"), nfs::CNfsItemInfo(Item("/f"), nfs::ENfsItemType::File, plain));
  // The count is still 1 from the first call, so an empty byte list leaves the stored security
  // alone.
  EXPECT_EQ(m_standin.Count("SetFileSecurityAttributes"), 1u);
  // An owner too long for the record is cut to fit with its terminator.
  EXPECT_EQ(nfs::GetNfs4FileInfo(Item("/f"))->GetAttributes()->GetSecurity()->GetOwner()->ToString(),
            std::string(1023, 'o'));
}

TEST_F(Nfs4Operations, ExistenceDeletionAndRenaming) {
  std::ofstream(m_share / "f") << "f";
  EXPECT_TRUE(nfs::IsNfs4FileExist(Item("/f")));
  EXPECT_FALSE(nfs::IsNfs4FileExist(Item("/g")));
  // Renaming goes straight to the library here, with a session fetched by hand and paths relative
  // to the mount.
  const std::uint32_t session = nfs::GetNfs4Session(*Item("/f"));
  nfs::GetNfsCitiInstance()->RenameNfsItem(session, "/f", "/g");
  EXPECT_TRUE(nfs::IsNfs4FileExist(Item("/g")));
  nfs::DeleteNfs4File(Item("/g"));
  EXPECT_FALSE(std::filesystem::exists(m_share / "g"));
  // Deleting a file that is gone is an error naming the path, whereas the existence check above
  // simply answers false.
  EXPECT_THAT(what_of([&] { nfs::DeleteNfs4File(Item("/g")); }), HasSubstr("--tr:Failed to delete /g"));
}

}  // namespace
