// SPDX-License-Identifier: GPL-3.0-or-later
// The files cache over the stand-in library: readers share one open file
// until its last holder lets go, letter case aside; one writer per path,
// which also takes over a file held for reading and then flushes it; a
// failed open leaves nothing behind.
#include "storeonce/storeonce_files_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_path.h"
#include "storeonce/storeonce_path_ops.h"
#include "tests/storeonce/storeonce_command_fixture.h"

namespace {

using sotest::CountCalls;
using sotest::WhatOf;
using testing::HasSubstr;

class StoreOnceFilesCache : public sotest::StoreOnceCommand {
 protected:
  void SetUp() override {
    StoreOnceCommand::SetUp();
    Store("S");
    ServerProperties();
    Credentials();
    Object("S", "|f");
  }
  storeonce::cache::CStoreOnceWeakFilesCache& Cache() { return storeonce::GetFilesCache(); }
  static std::shared_ptr<storeonce::CStoreOncePath> PathOf(const std::wstring& text) {
    return storeonce::CStoreOncePath::Parse(text);
  }
  std::shared_ptr<const storeonce::CStoreOnceCredentials> Creds() {
    return storeonce::CStoreOnceLibCtx::Instance()->GetCredentials(L"h", L"S");
  }
  std::size_t Opens() { return CountCalls(m_standin.Calls(), "osCltData_OpenObjectDataSession"); }
};

const std::wstring kPath = L"storeonce://h:S@/f";

TEST_F(StoreOnceFilesCache, ReadersShareAnOpenFileWhateverTheCaseAndReopenItOnceReleased) {
  auto first = Cache().OpenRead(PathOf(kPath), Creds());
  EXPECT_EQ(Cache().OpenRead(PathOf(L"storeonce://H:s@/F"), Creds()), first);
  EXPECT_EQ(Opens(), 1u);
  EXPECT_THAT(m_log->text(), HasSubstr("File will return from cache."));
  first.reset();
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_CloseObjectDataSession"), 1u);
  const auto again = Cache().OpenRead(PathOf(kPath), Creds());
  EXPECT_EQ(Opens(), 2u);
}

TEST_F(StoreOnceFilesCache, OneWriterPerPathAndReadersGetItsFile) {
  auto writer = Cache().OpenWrite(PathOf(kPath), Creds(), false);
  EXPECT_EQ(Cache().OpenRead(PathOf(kPath), Creds()), writer);
  EXPECT_EQ(WhatOf([&] { Cache().OpenWrite(PathOf(L"storeonce://h:S@/F"), Creds(), false); }),
            "File already opened for write. Path: [h] S:/F");
  writer.reset();
  EXPECT_NO_THROW(writer = Cache().OpenWrite(PathOf(kPath), Creds(), false));
  EXPECT_EQ(Opens(), 2u);
}

TEST_F(StoreOnceFilesCache, AWriterTakingOverAReadersFileFlushesItAtItsEndAndBarsASecondWriter) {
  auto reader = Cache().OpenRead(PathOf(kPath), Creds());
  auto writer = Cache().OpenWrite(PathOf(kPath), Creds(), false);
  EXPECT_EQ(writer, reader);
  writer->Write(4, 3, "abc");
  EXPECT_EQ(WhatOf([&] { Cache().OpenWrite(PathOf(kPath), Creds(), false); }),
            "File already opened for write. Path: [h] S:/f");
  writer.reset();
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_Flush"), 0u);
  reader.reset();
  EXPECT_EQ(CountCalls(m_standin.Calls(), "osCltData_Flush"), 1u);
  EXPECT_THAT(m_standin.Calls(), HasSubstr("osCltData_Flush n=500 size=7"));
}

TEST_F(StoreOnceFilesCache, AFailedOpenLeavesNoEntry) {
  m_standin.Script("osCltData_OpenObjectDataSession", {-5});
  EXPECT_THAT(WhatOf([&] { Cache().OpenWrite(PathOf(kPath), Creds(), false); }), HasSubstr("Stand-in status -5"));
  EXPECT_NO_THROW(Cache().OpenWrite(PathOf(kPath), Creds(), false));
  EXPECT_EQ(Opens(), 2u);
}

}  // namespace
