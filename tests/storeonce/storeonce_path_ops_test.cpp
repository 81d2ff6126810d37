// SPDX-License-Identifier: GPL-3.0-or-later
// The path operations over the stand-in library: exact-key existence,
// write preparation creating or re-tagging, emptiness and deletion of
// directories that exist only as shared beginnings of keys, and the
// errors of missing objects and credentials.
#include "storeonce/storeonce_path_ops.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_item_info.h"
#include "storeonce/storeonce_path.h"
#include "tests/storeonce/storeonce_command_fixture.h"

namespace {

using sotest::CountCalls;
using sotest::WhatOf;
using testing::ElementsAre;
using testing::HasSubstr;

std::shared_ptr<const storeonce::CStoreOncePath> KeyPath(const std::wstring& objectPath) {
  return storeonce::CStoreOncePath::Create(L"h", L"S", objectPath);
}

class StoreOncePathOps : public sotest::StoreOnceCommand {
 protected:
  void SetUp() override {
    StoreOnceCommand::SetUp();
    Store("S");
    ServerProperties();
    Credentials();
  }
};

TEST_F(StoreOncePathOps, AnObjectExistsOnlyUnderItsExactKey) {
  Object("S", "|Dir|f");
  Object("S", "|Dir|fx");
  struct {
    const wchar_t* path;
    bool exists;
  } const cases[] = {{L"/Dir/f", true}, {L"/dir/f", false}, {L"/Dir", false}, {L"/Dir/", false}, {L"/Dir/g", false}};
  for (const auto& c : cases)
    EXPECT_EQ(storeonce::IsFileExist(KeyPath(c.path)), c.exists) << util::wstr_to_utf8(c.path);
}

TEST_F(StoreOncePathOps, OpeningForWriteCreatesAMissingObjectAndRetagsAnExistingOneKeepingItsData) {
  const auto created = storeonce::OpenFile4Write(KeyPath(L"/new"));
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_CreateObject"), 1u);
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_ModifyObjectMeta"), 0u);
  EXPECT_EQ(created->GetSize(), 0u);

  Object("S", "|old");
  const auto existing = storeonce::OpenFile4Write(KeyPath(L"/old"));
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_CreateObject"), 1u);
  EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltCmd_ModifyObjectMeta host=h store=S key=|old"));
  EXPECT_EQ(existing->GetSize(), 4u);
  EXPECT_EQ(Content("S", "|old"), "data");
}

TEST_F(StoreOncePathOps, ADirectoryIsEmptyOnlyWithNoObjectAtAnyDepthBelowIt) {
  Object("S", "|d|sub|f");
  Object("S", "|dx|f");
  Object("S", "|e");
  EXPECT_FALSE(storeonce::IsDirectoryEmpty(KeyPath(L"/d")));
  EXPECT_FALSE(storeonce::IsDirectoryEmpty(KeyPath(L"/d/sub")));
  EXPECT_TRUE(storeonce::IsDirectoryEmpty(KeyPath(L"/d/other")));
  EXPECT_TRUE(storeonce::IsDirectoryEmpty(KeyPath(L"/e")));
}

TEST_F(StoreOncePathOps, DeletingADirectoryRemovesEveryLevelBelowItAndNothingBeside) {
  // More objects than one listing page holds.
  ServerProperties(2);
  for (const char* key : {"|d|a", "|d|b", "|d|s|c", "|d|s|t|e", "|d|z", "|dx|f", "|c", "|e|d|a"}) Object("S", key);
  storeonce::DeleteDirectory(KeyPath(L"/d"));
  EXPECT_THAT(Keys(), ElementsAre("|c", "|dx|f", "|e|d|a"));
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltCmd_DeleteObject"), 5u);
}

TEST_F(StoreOncePathOps, AFailedDeleteInADirectoryStopsThereAndKeepsWhatWentBefore) {
  for (const char* key : {"|d|a", "|d|b", "|d|c"}) Object("S", key);
  m_standin.Script("osCltCmd_DeleteObject", {0, -5});
  EXPECT_THROW(storeonce::DeleteDirectory(KeyPath(L"/d")), std::exception);
  EXPECT_THAT(Keys(), ElementsAre("|d|b", "|d|c"));
}

TEST_F(StoreOncePathOps, InformationOfAnObjectAndOfAMissingOne) {
  Object("S", "|d|f");
  const auto info = storeonce::GetFileInfo(KeyPath(L"/d/f"));
  EXPECT_EQ(info->size, 4u);
  EXPECT_EQ(info->path, L"storeonce://h:S@/d/f");
  EXPECT_EQ(WhatOf([] { storeonce::GetFileInfo(KeyPath(L"/d/g")); }), "File 'storeonce://h:S@/d/g' was not found.");
}

TEST_F(StoreOncePathOps, DeletingAFileRemovesOnlyIt) {
  Object("S", "|d|f");
  Object("S", "|d|fg");
  storeonce::DeleteFile(KeyPath(L"/d/f"));
  EXPECT_THAT(Keys(), ElementsAre("|d|fg"));
}

TEST_F(StoreOncePathOps, AStoreWithoutCredentialsFailsEveryOperationWithTheLookupText) {
  Object("S", "|f");
  const auto other = storeonce::CStoreOncePath::Create(L"h", L"T", L"/f");
  const std::string text = "Credentials for object store 'T' on storage 'h' was not found.";
  EXPECT_THAT(WhatOf([&] { storeonce::OpenFile4Read(other); }), HasSubstr(text));
  EXPECT_THAT(WhatOf([&] { storeonce::OpenFile4Write(other); }), HasSubstr(text));
  EXPECT_THAT(WhatOf([&] { storeonce::IsFileExist(other); }), HasSubstr(text));
  EXPECT_THAT(WhatOf([&] { storeonce::IsDirectoryEmpty(other); }), HasSubstr(text));
  EXPECT_THAT(WhatOf([&] { storeonce::DeleteDirectory(other); }), HasSubstr(text));
}

}  // namespace
