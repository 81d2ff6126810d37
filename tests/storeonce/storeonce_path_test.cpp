// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing "storeonce://" paths, their text forms, keys and path arithmetic;
// the options as the registry holds them; the credentials store.
#include "storeonce/storeonce_path.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/registry.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_options.h"
#include "tests/logging/log_capture.h"
#include "tests/support/memory_registry.h"

namespace {

using storeonce::CStoreOncePath;
using testing::HasSubstr;
using testing::Not;

TEST(StoreOncePath, ParsesHostStoreAndObjectPathAndGivesTheirForms) {
  struct row_t {
    std::wstring text;
    std::wstring host, store, objectPath, key, toString;
  };
  const std::vector<row_t> rows = {
      {L"storeonce://host01:Store_A@/Backups/Job 1/file.ksf", L"host01", L"Store_A", L"/Backups/Job 1/file.ksf",
       L"|Backups|Job 1|file.ksf", L"storeonce://host01:Store_A@/Backups/Job 1/file.ksf"},
      {L"STOREONCE://h:s@/x", L"h", L"s", L"/x", L"|x", L"storeonce://h:s@/x"},
      {L"storeonce://h:a:b@/c", L"h", L"a:b", L"/c", L"|c", L"storeonce://h:a:b@/c"},
      // The object path starts at the first "@/".
      {L"storeonce://h:s@/a@/b", L"h", L"s", L"/a@/b", L"|a@|b", L"storeonce://h:s@/a@/b"},
      {L"storeonce://:@/", L"", L"", L"/", L"|", L"storeonce://:@/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text.begin(), row.text.end()));
    const auto path = CStoreOncePath::Parse(row.text);
    EXPECT_EQ(path->GetHost(), row.host);
    EXPECT_EQ(path->GetStore(), row.store);
    EXPECT_EQ(path->GetObjectPath(), row.objectPath);
    EXPECT_EQ(path->GetObjectKey(), row.key);
    EXPECT_EQ(CStoreOncePath::ObjectKeyToPath(path->GetObjectKey()), row.objectPath);
    EXPECT_EQ(path->ToString(), row.toString);
  }
  EXPECT_EQ(CStoreOncePath::Parse(std::string("storeonce://h:s@/a/b"))->ToLogText(), "[h] s:/a/b");
}

TEST(StoreOncePath, RefusesTextsWithoutPrefixHostSeparatorOrStoreMark) {
  for (const std::string text : {"storeonc://h:s@/x", "", "storeonce://hs@/x", "storeonce://h:s/x",
                                 "storeonce://h:s@x", "file://h:s@/x", "storeonce:/h:s@/x"}) {
    try {
      CStoreOncePath::Parse(text);
      ADD_FAILURE() << text;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), ("Invalid HP StoreOnce path: " + text + ".").c_str());
    }
  }
}

TEST(StoreOncePath, FileNameDepthAncestorsAndDirectoryForm) {
  struct row_t {
    std::wstring objectPath;
    std::wstring fileName;
    std::uint32_t depth;
    std::uint32_t level;
    std::wstring ancestor;
    std::wstring directory;
  };
  const std::vector<row_t> rows = {
      {L"/a/b/c", L"c", 3, 1, L"/a", L"/a/b/c/"},
      {L"/a", L"a", 1, 1, L"/a", L"/a/"},
      {L"/a/b", L"b", 2, 0, L"", L"/a/b/"},
      {L"/a/b/", L"b", 2, 1, L"/a", L"/a/b/"},
      {L"/", L"", 0, 0, L"/", L"/"},
      {L"plain", L"plain", 0, 0, L"plain", L"plain/"},
      {L"/a/b\\c", L"b\\c", 2, 1, L"/a", L"/a/b\\c/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.objectPath.begin(), row.objectPath.end()));
    const auto path = CStoreOncePath::Create(L"h", L"s", row.objectPath);
    EXPECT_EQ(path->GetFileName(), row.fileName);
    EXPECT_EQ(path->GetDepth(), row.depth);
    const auto ancestor = path->GetAncestor(row.level);
    EXPECT_EQ(ancestor->GetObjectPath(), row.ancestor);
    EXPECT_EQ(ancestor->GetHost(), L"h");
    EXPECT_EQ(ancestor->GetStore(), L"s");
    const auto directory = path->AsDirectory();
    EXPECT_EQ(directory->GetObjectPath(), row.directory);
    if (row.directory == row.objectPath) {
      EXPECT_EQ(directory.get(), path.get());
    }
  }
}

// The ancestor at each level, as the path arithmetic has always given it: trailing "/" are cut
// one at a time without changing the depth, "\" cuts like "/" but counts for no level, and a
// level at or beyond the depth gives the path unchanged.
TEST(StoreOncePath, AncestorsAtEachLevelKeepTheirTextsAtEdges) {
  struct row_t {
    std::wstring objectPath;
    std::uint32_t level;
    std::wstring ancestor;
  };
  const std::vector<row_t> rows = {
      {L"/a/b/c", 0, L""},
      {L"/a/b/c", 1, L"/a"},
      {L"/a/b/c", 2, L"/a/b"},
      {L"/a/b/c", 3, L"/a/b/c"},
      {L"/a/b/c", 4, L"/a/b/c"},
      {L"/a/b/c", 0xFFFFFFFFu, L"/a/b/c"},
      {L"", 0, L""},
      {L"/", 0, L"/"},
      {L"///", 0, L"///"},
      {L"/a/", 0, L""},
      {L"/a/", 1, L"/a/"},
      {L"/a/b/", 2, L"/a/b/"},
      {L"/a/b//", 1, L"/a"},
      {L"/a//b", 1, L"/a/"},
      {L"/a//b", 0, L""},
      {L"/a//b//", 2, L"/a/"},
      {L"/a//b//", 3, L"/a//b//"},
      {L"//a", 0, L"/"},
      {L"a/b", 0, L"a"},
      {L"a/b/", 0, L"a"},
      {L"/a\\b\\c", 0, L""},
      {L"/a/b\\c", 1, L"/a"},
      {L"/a/b\\", 1, L"/a"},
      {L"\\a/b", 0, L"\\a"},
      {L"/a\\/b", 0, L""},
      {L"/a\\/b", 1, L"/a\\"},
      {L"plain", 0, L"plain"},
      {L"\\", 0, L"\\"},
      {L"/x/y z/\\w/", 1, L"/x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.objectPath.begin(), row.objectPath.end()) + " at " + std::to_string(row.level));
    const auto ancestor = CStoreOncePath::Create(L"h", L"s:t", row.objectPath)->GetAncestor(row.level);
    EXPECT_EQ(ancestor->GetObjectPath(), row.ancestor);
    EXPECT_EQ(ancestor->GetHost(), L"h");
    EXPECT_EQ(ancestor->GetStore(), L"s:t");
  }
}

// Every path of up to eight characters from "a", "/" and "\" at every level up to one past its
// depth gives the ancestor of the rule: while the depth is above the level, cut before the last
// "/" or "\".
TEST(StoreOncePath, AncestorsOfEveryShortPathFollowTheCuttingRule) {
  const auto depth = [](const std::wstring& path) {
    const std::size_t end = path.find_last_not_of(L'/');
    const std::wstring trimmed = end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
    return static_cast<std::uint32_t>(std::count(trimmed.begin(), trimmed.end(), L'/'));
  };
  const auto byTheRule = [&](std::wstring path, std::uint32_t level) {
    while (depth(path) > level) {
      const std::size_t cut = path.find_last_of(L"/\\");
      if (cut == std::wstring::npos) break;
      path.resize(cut);
    }
    return path;
  };
  const wchar_t alphabet[] = {L'a', L'/', L'\\'};
  std::vector<std::wstring> paths = {L""};
  for (std::size_t begin = 0, length = 0; length < 8; ++length) {
    const std::size_t end = paths.size();
    for (std::size_t i = begin; i < end; ++i)
      for (const wchar_t c : alphabet) paths.push_back(paths[i] + c);
    begin = end;
  }
  int wrong = 0;
  for (const std::wstring& path : paths) {
    const auto parsed = CStoreOncePath::Create(L"h", L"s", path);
    for (std::uint32_t level = 0; level <= depth(path) + 1; ++level) {
      const std::wstring ancestor = parsed->GetAncestor(level)->GetObjectPath();
      if (ancestor != byTheRule(path, level) && ++wrong <= 5)
        ADD_FAILURE() << std::string(path.begin(), path.end()) << " at " << level << " gave "
                      << std::string(ancestor.begin(), ancestor.end());
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(paths.size(), 9841u);
}

class StoreOnceOptions : public testing::Test {
 protected:
  static win::memory_registry_t& Registry() { return testsupport::memory_registry(); }
  static void Set(const wchar_t* name, std::uint32_t value) {
    Registry().SetDword(storeonce::kStoreOnceOptionsKey, name, value, win::reg_view_t::k32);
  }

  testsupport::memory_registry_scope_t m_registry;
};

TEST_F(StoreOnceOptions, AnEmptyKeyGivesTheDefaultsAndLogsTheMissingLibraryFolder) {
  log_capture_t log;
  const auto options = storeonce::CStoreOnceOptions::Create();
  EXPECT_EQ(options->logLevel, 5);
  EXPECT_EQ(options->maxLogfileSize, 10485760u);
  EXPECT_EQ(options->commandPort, 9387);
  EXPECT_EQ(options->dataPort, 9388);
  EXPECT_TRUE(options->libraryFolder.empty());
  EXPECT_FALSE(options->useLowBandwidthMode);
  EXPECT_EQ(options->payloadChecksumsDisabled, 2);
  EXPECT_EQ(options->bodyPayloadCompressionDisabled, 2);
  EXPECT_EQ(options->retryCount, 33);
  EXPECT_EQ(options->retryCountForFsOperation, 10);
  EXPECT_EQ(options->writeDataBufferSize, 20971520);
  EXPECT_EQ(options->readDataBufferSize, 20971520);
  EXPECT_EQ(options->preferredDedupMode, 1);
  EXPECT_EQ(options->cmdConnectionTimeoutSec, 0u);
  EXPECT_THAT(log.text(), HasSubstr("Loading registry options."));
  EXPECT_THAT(log.text(), HasSubstr("Failed to load registry options."));
}

TEST_F(StoreOnceOptions, ValuesPresentAreReadAndLoggedAsTheTableSays) {
  Registry().SetString(storeonce::kStoreOnceOptionsKey, L"TransportSvcPath", L"/opt/svc", win::kRegSz,
                       win::reg_view_t::k32);
  // The 64-bit view's key is another key: nothing from it is read.
  Registry().SetDword(storeonce::kStoreOnceOptionsKey, L"RetryCount", 99);
  Set(L"PayloadChecksumsDisabled", 1);
  Set(L"BodyPayloadCompressionDisabled", 2);
  Set(L"StoreOnceCmdConnectionTimeoutSec", 0);
  Set(L"StoreOnceLogLevel", 7);
  Set(L"ReadDataBufferSize", 4096);
  Set(L"UseLowBandwithMode", 3);
  Set(L"PreferredDedupMode", 2);
  log_capture_t log;
  const auto options = storeonce::CStoreOnceOptions::Create();
  EXPECT_EQ(options->libraryFolder, storeonce::LibraryFolderOf(L"/opt/svc"));
#ifndef _WIN32
  EXPECT_EQ(storeonce::LibraryFolderOf(L"/opt/svc/"), L"/opt/svc/x64/storeonce");
#endif
  EXPECT_EQ(options->retryCount, 33);
  EXPECT_EQ(options->payloadChecksumsDisabled, 1);
  EXPECT_EQ(options->readDataBufferSize, 4096);
  EXPECT_TRUE(options->useLowBandwidthMode);
  EXPECT_EQ(options->preferredDedupMode, 2);
  EXPECT_EQ(options->logLevel, 7);
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("PayloadChecksumsDisabled: 1"));
  EXPECT_THAT(text, Not(HasSubstr("BodyPayloadCompressionDisabled:")));
  EXPECT_THAT(text, HasSubstr("Non-default option 'StoreOnceCmdConnectionTimeoutSec': 0"));
  EXPECT_THAT(text, HasSubstr("StoreOnceLogLevel: 7"));
  EXPECT_THAT(text, HasSubstr("ReadDataBufferSize: 4096"));
  EXPECT_THAT(text, Not(HasSubstr("Failed to load registry options.")));
}

TEST(StoreOnceCredentials, FoundWhateverTheLetterCaseAndNamedWhenMissing) {
  storeonce::CStoreOnceCredsMngr credentials;
  credentials.Add(L"Host01", L"Store_A", L"user", L"secret");
  const auto found = credentials.GetCredentials(L"HOST01", L"store_a");
  EXPECT_EQ(found->user, L"user");
  EXPECT_EQ(found->password, L"secret");
  try {
    credentials.GetCredentials(L"Host01", L"Store_B");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Credentials for object store 'Store_B' on storage 'Host01' was not found.");
  }
}

}  // namespace
