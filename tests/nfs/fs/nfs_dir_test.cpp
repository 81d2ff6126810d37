// SPDX-License-Identifier: GPL-3.0-or-later
// Opened directories, share roots and the two caches of the library
// context: the cache rules by table, the LOOKUP-based operations and the
// root cache's one mount per share against the scripted peer.
#include "nfs/fs/nfs_dir.h"

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfs/nfs_lib_ctx.h"
#include "nfs/rpc/rpc_session.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"

namespace dirtest {

using testing::HasSubstr;
using testsupport::what_of;

std::shared_ptr<nfs::CNfsDir> DirOf(const std::string& path) {
  return std::make_shared<nfs::CNfsDir>(std::make_shared<nfs::CNfsViPath>("h", "/m", path, nfs::kNfsPrefixNfs3),
                                        nullptr, nfs::nfs_fh3{});
}

// The keys of the cache, most recently used first: each key is looked up
// and those found listed in the order of the last use.
std::vector<std::string> Held(nfs::CNfsDirCache& cache, const std::vector<std::string>& keys) {
  std::vector<std::string> held;
  for (const auto& key : keys) {
    std::shared_ptr<nfs::CNfsDir> dir;
    if (cache.Get(key, dir)) held.push_back(dir->GetPath());
  }
  return held;
}

TEST(NfsDirCache, EvictsTheLeastRecentlyUsedBeyondItsCapacity) {
  struct row_t {
    const char* name;
    std::size_t capacity;
    std::vector<std::string> steps;  // "+K" puts K, "?K" gets K, "-K" removes K, "!" clears
    std::vector<std::string> held;
  };
  const row_t rows[] = {
      {"three into two", 2, {"+A", "+B", "+C"}, {"B", "C"}},
      {"a get is a use", 2, {"+A", "+B", "?A", "+C"}, {"A", "C"}},
      {"a put again is a use", 2, {"+A", "+B", "+A", "+C"}, {"A", "C"}},
      {"a put again keeps one entry", 3, {"+A", "+A", "+A"}, {"A"}},
      {"a get of a missing key changes nothing", 2, {"+A", "+B", "?Z", "+C"}, {"B", "C"}},
      {"removed", 3, {"+A", "+B", "-A", "-Z"}, {"B"}},
      {"cleared", 3, {"+A", "+B", "!", "+C"}, {"C"}},
      {"capacity 0 keeps nothing", 0, {"+A", "+B"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nfs::CNfsDirCache cache(row.capacity);
    std::lock_guard<std::mutex> guard(cache.GetLock());
    for (const auto& step : row.steps) {
      const std::string key = step.substr(1);
      std::shared_ptr<nfs::CNfsDir> dir;
      if (step[0] == '+') cache.Put(key, DirOf(key));
      if (step[0] == '?') cache.Get(key, dir);
      if (step[0] == '-') cache.Remove(key);
      if (step[0] == '!') cache.Clear();
    }
    EXPECT_EQ(cache.Size(), row.held.size());
    EXPECT_EQ(Held(cache, {"A", "B", "C", "Z"}), row.held);
  }
}

TEST(NfsDirCache, ThePutOfAKeyAgainHoldsTheNewDirectory) {
  nfs::CNfsDirCache cache(2);
  const auto first = DirOf("A");
  const auto second = DirOf("A");
  cache.Put("A", first);
  cache.Put("A", second);
  std::shared_ptr<nfs::CNfsDir> dir;
  ASSERT_TRUE(cache.Get("A", dir));
  EXPECT_EQ(dir, second);
}

std::string Field(const std::string& line, const std::string& name) {
  std::smatch match;
  return std::regex_search(line, match, std::regex(" " + name + "=(\\S*)")) ? match[1].str() : "<none>";
}

std::vector<std::string> Procedures(const std::vector<std::string>& calls, std::size_t from) {
  std::vector<std::string> procedures;
  for (std::size_t i = from; i < calls.size(); ++i)
    procedures.push_back(Field(calls[i], "prog") + "/" + Field(calls[i], "proc"));
  return procedures;
}

std::shared_ptr<nfs::CNfsViPath> Share(const std::string& path, const std::string& host = "127.0.0.1") {
  return std::make_shared<nfs::CNfsViPath>(host, "/export", path, nfs::kNfsPrefixNfs3);
}

class NfsDir : public testing::Test {
 protected:
  nfstest::options_scope_t m_options{nfstest::unprivileged({{L"NfsAsyncRpcRecvThreadsNum", 1}})};
  nfstest::lib_ctx_scope_t m_context;
};

TEST_F(NfsDir, TheRootCacheMountsAShareOnceForEveryPathInIt) {
  nfstest::nfs_peer_t peer;
  auto roots = nfs::CNfsLibCtx::Instance()->GetRootCache();
  std::vector<std::shared_ptr<nfs::CNfsDir>> got(4);
  std::vector<std::thread> users;
  const char* paths[] = {"", "a", "a/b/c", "x/y"};
  for (std::size_t i = 0; i < got.size(); ++i)
    users.emplace_back([&, i] { got[i] = roots->GetOrOpenRoot(*Share(paths[i])); });
  for (auto& user : users) user.join();
  for (const auto& dir : got) {
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir, got[0]);
  }
  EXPECT_EQ(nfs::Nfs3HandleToText(got[0]->GetHandle()), nfstest::nfs_peer_t::kRootHandle);
  EXPECT_EQ(got[0]->GetPath(), "");
  EXPECT_TRUE(got[0]->GetSession()->IsAlive());
  const auto calls = peer.Calls();
  EXPECT_EQ(calls.size(), static_cast<std::size_t>(nfstest::nfs_peer_t::kSetUpCalls));
  int mounts = 0;
  for (const auto& call : calls) mounts += Field(call, "prog") == "100005" && Field(call, "proc") == "1";
  EXPECT_EQ(mounts, 1);
}

TEST_F(NfsDir, TheRootCacheKeepsEqualMountsOfTwoHostsApart) {
  nfstest::nfs_peer_t peer;
  auto roots = nfs::CNfsLibCtx::Instance()->GetRootCache();
  const auto byAddress = roots->GetOrOpenRoot(*Share("a", "127.0.0.1"));
  const auto byName = roots->GetOrOpenRoot(*Share("a", "localhost"));
  EXPECT_NE(byAddress, byName);
  EXPECT_EQ(byName->GetViPath()->GetHost(), "localhost");
  EXPECT_EQ(roots->GetOrOpenRoot(*Share("b/c", "localhost")), byName);
  EXPECT_EQ(peer.Calls().size(), 2u * nfstest::nfs_peer_t::kSetUpCalls);
}

TEST_F(NfsDir, AFailedRootOpeningLeavesTheRootCacheEmpty) {
  nfstest::nfs_peer_t peer({"--fault", "4+:mnt:13"});
  auto roots = nfs::CNfsLibCtx::Instance()->GetRootCache();
  EXPECT_THAT(what_of([&] { roots->GetOrOpenRoot(*Share("a")); }), HasSubstr("Failed to create Reconnectable NFS RPC session"));
  const auto callsBefore = peer.Calls().size();
  EXPECT_NE(what_of([&] { roots->GetOrOpenRoot(*Share("a")); }), testsupport::kNoException);
  EXPECT_GT(peer.Calls().size(), callsBefore);
}

TEST_F(NfsDir, ARootIsOpenedOnlyForARootPath) {
  EXPECT_THAT(what_of([] { nfs::OpenNfsRootDir(Share("a/b")); }),
              HasSubstr("Disk path isn't empty. It's not a root dir. Path: [Host: 127.0.0.1, Mount: /export, Path: "
                        "a/b]"));
}

TEST_F(NfsDir, SubdirectoriesAndChildInformationComeFromLookups) {
  // Call 9 is the LOOKUP of the first OpenSubDir below the one that works,
  // call 10 the first LOOKUP of GetChildInfo of a missing name.
  nfstest::nfs_peer_t peer({"--fault", "9:status:2", "--fault", "10:status:2"});
  const auto root = nfs::OpenNfsRootDir(Share(""));
  const auto sub = root->OpenSubDir("sub");
  EXPECT_EQ(sub->GetPath(), "sub");
  EXPECT_EQ(sub->GetSession(), root->GetSession());
  EXPECT_EQ(sub->GetHandle(), (nfs::nfs_fh3{'L', 's', 'u', 'b'}));

  EXPECT_EQ(what_of([&] { sub->OpenSubDir("gone"); }),
            "No such file or directory.\nNFS status code: 2\nCannot retrieve handle from LOOKUP3res\n--tr:Failed to open nfs dir. DiskPath: [sub], DirName: [gone], "
            "DirHandle: [4c737562]");
  const auto missing = what_of([&] { sub->GetChildInfo("gone/deeper"); });
  EXPECT_THAT(missing, HasSubstr("doesn't exist"));
  EXPECT_THAT(missing, HasSubstr("Failed to get file info. Path: sub/gone/deeper"));

  const auto info = sub->GetChildInfo("c/d");
  EXPECT_EQ(info->GetPath()->GetPath(), "sub/c/d");
  EXPECT_EQ(info->GetType(), nfs::ENfsItemType::Directory);
  EXPECT_EQ(info->GetAttributes()->GetModifyTime(), 2000);
  EXPECT_EQ(Procedures(peer.Calls(), nfstest::nfs_peer_t::kSetUpCalls),
            (std::vector<std::string>{"100003/3", "100003/3", "100003/3", "100003/3", "100003/3", "100003/1"}));

  const auto child = sub->MakeChildDir({7, 7}, "made");
  EXPECT_EQ(child->GetPath(), "sub/made");
  EXPECT_EQ(child->GetHandle(), (nfs::nfs_fh3{7, 7}));
}

TEST(NfsStorageInfo, KeepsWhatItWasMadeOf) {
  const auto info = nfs::CNfsStorageInfo::Make(1ull << 40, 12345, "3");
  EXPECT_EQ(info->GetTotalBytes(), 1ull << 40);
  EXPECT_EQ(info->GetAvailableBytes(), 12345u);
  EXPECT_EQ(info->GetText(), "3");
}

}  // namespace dirtest
