// SPDX-License-Identifier: GPL-3.0-or-later
// The storage proxy against tests/fixtures/pod_service.py: each carried operation's method, argument
// names and type tags, damaged answers, key sets only over a verified encrypted connection, and the
// operations it refuses without sending anything.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_file_layer.h"
#include "StgLib/stglib/remote/proxy_folder.h"
#include "StgLib/stglib/remote/proxy_stg.h"
#include "StgLib/stglib/shared/blockread/data_block_listing.h"
#include "StgLib/stglib/shared/blockread/stg_items_collection.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/tstg/cross_item_stg_reader.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "crypto/keyset.h"
#include "tests/StgLib/remote/remote_stg_session.h"
#include "tests/support/exception_text.h"
#include "tests/support/localhost_cert.h"

namespace proxy_stg_test {

using remote_stg_test::describe;
using remote_stg_test::hex_of;
using remote_stg_test::keyset;
using remote_stg_test::run_typed_cases;
using remote_stg_test::session_t;
using remote_stg_test::typed_case_t;
using stglib::pod::CProxyStg;
using stglib::tstg::IStg;
using stglib::tstg::SStgItemInfo;
using testing::HasSubstr;
using testing::Not;
using testsupport::first_msg_of;

constexpr std::uint64_t kStgId = 30;

using key_sets_t = std::vector<std::shared_ptr<crypto::CKeySet>>;

std::string le32(std::uint32_t v) {
  return hex_of(std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                            static_cast<char>(v >> 24)});
}

// The key-set record from its layout: u32 version 1, u32 algorithm 1, u32-counted text, u32 role
// 2, u32 key count 0, u32 repair count 0, u32 time low, u32 time high, u32 16 and the id bytes.
std::string keyset_hex(std::uint8_t seed, const std::string& hint) {
  return le32(1) + le32(1) + le32(static_cast<std::uint32_t>(hint.size())) + hex_of(hint) + le32(2) + le32(0) +
         le32(0) + le32(seed) + le32(0) + le32(16) + hex_of(std::string(16, static_cast<char>(seed)));
}

TEST(ProxyStg, CarriedOperationsSendTheirMethodAndArgumentTypesAndReadTheirResults) {
  session_t s;
  auto storage = s.proxy<IStg, CProxyStg>(kStgId);
  stglib::shared::CItemsPathMap paths;
  stglib::shared::AddItemPath(paths, "vm/disk0.vmdk");
  stglib::pod::protocol::CFastBufferStream pathsBytes;
  stglib::shared::SerializeItemsPathMap(paths, pathsBytes);
  const std::string pathsHex = hex_of(pathsBytes.GetBuffer()->GetData(), pathsBytes.GetBuffer()->GetSize());
  // TYPED lines name the arguments with their tags: 1 text, 3 bool, 6 i32, 7 u32, 13 blob.
  const std::vector<typed_case_t> cases = {
      {[&] {
         const auto stat = storage->GetStat();
         EXPECT_EQ(stat.totalSize, 0x1122334455667788u);
         EXPECT_EQ(stat.compressionPercent, 64);
       },
       "TYPED Stg.GetStat \n", ""},
      {[&] { EXPECT_EQ(storage->GetStdBlockSize(), 1048576u); }, "TYPED Stg.GetStdBlockSize \n", ""},
      {[&] {
         const auto layer = storage->TryGetFileLayer("vm", "disk0.vmdk");
         ASSERT_NE(layer, nullptr);
         EXPECT_EQ(dynamic_cast<const stglib::pod::CProxyFileLayer&>(*layer).GetObjId(), 40u);
       },
       "TYPED Stg.TryGetFileLayer FileName:1 FolderPath:1\n", "FileName=disk0.vmdk FolderPath=vm"},
      {[&] { storage->Close(); }, "TYPED Stg.Close \n", ""},
      {[&] { EXPECT_NE(std::dynamic_pointer_cast<stglib::pod::CProxyFolder>(storage->CreateFolder("vm/a")), nullptr); },
       "TYPED Stg.CreateFolder Path:1\n", "MethodName=CreateFolder ObjId=30 Path=vm/a\n"},
      {[&] {
         auto map = std::make_shared<stglib::shared::CItemsPathMap>(paths);
         EXPECT_NE(storage->GetCrossItemsReader(std::make_shared<stglib::shared::CItemsPathMapCollection>(map)),
                   nullptr);
       },
       "TYPED Stg.GetCrossItemsReader PathsMap:13\n", "PathsMap=" + pathsHex + "\n"},
      {[&] { storage->Check(6); }, "TYPED Stg.Check Level:6\n", "Level=6 "},
      {[&] {
         std::vector<SStgItemInfo> items{{0, "mine", 9}};
         storage->EnumStgItems(items);
         EXPECT_EQ(describe(items), "0:mine:9;3:vm/disk0.vmdk:10;5:vm/disk1.vmdk:20;4:vm/disk2.vmdk:30;");
       },
       "TYPED Stg.EnumStgItems \n", ""},
      {[&] { EXPECT_NE(storage->GetStgPartitions(), nullptr); }, "TYPED Stg.GetStgPartitions \n", ""},
      // No key sets: the count alone, which needs no protected connection.
      {[&] { storage->UpdateKeySet({}); }, "TYPED Stg.UpdateKeySets NumberOfSets:7\n", "NumberOfSets=0 "},
      {[&] { storage->SetKeySets({}); }, "TYPED Stg.SetKeySets NumberOfSets:7\n", ""},
      {[&] { storage->RemoveStorageKeys(true); }, "TYPED Stg.RemoveOrphanedKeys RemoveStorageKeys:3\n",
       "RemoveStorageKeys=1"},
      {[&] { storage->RemoveMetaKey(); }, "TYPED Stg.RemoveMetaKey \n", ""},
      {[&] { storage->ActivateMetaKeySet(); }, "TYPED Stg.ActivateMetaKeySet \n", ""},
  };
  EXPECT_TRUE(storage->NeedsClose());
  const std::string out = run_typed_cases(s, cases, [&] { storage.reset(); });
  EXPECT_THAT(out, Not(HasSubstr("KeySets=")));
  for (const char* line :
       {"CheckPodObject ClassName=FileLayer ObjId=40", "CheckPodObject ClassName=Folder ObjId=20",
        "CheckPodObject ClassName=CrossItemStgReader ObjId=50", "CheckPodObject ClassName=StgPartitionLayer ObjId=45",
        "DeletePodObject ClassName=Stg ObjId=30"})
    EXPECT_THAT(out, HasSubstr(line));
}

TEST(ProxyStg, AFileLayerIsOptionalAndTheArchiveReaderCostsOneMoreCall) {
  class arch_backup_reader_t : public stglib::shared::IArchBackupReader {
   public:
    std::shared_ptr<stglib::shared::IArchBlockReader> CreateArchBlockReader(const std::string& folder,
                                                                            const std::string& name,
                                                                            std::uint64_t blockSize) override {
      asked.push_back(folder + "|" + name + "|" + std::to_string(blockSize));
      return nullptr;
    }
    std::vector<std::string> asked;
  };
  session_t s;
  auto storage = s.proxy<CProxyStg, CProxyStg>(kStgId);
  const auto reader = std::make_shared<arch_backup_reader_t>();
  storage->SetArchBackupReader(reader);
  EXPECT_EQ(storage->TryGetFileLayer("vm", "missing"), nullptr);
  EXPECT_TRUE(reader->asked.empty());
  EXPECT_NE(storage->TryGetFileLayer("vm", "disk0.vmdk"), nullptr);
  EXPECT_THAT(reader->asked, testing::ElementsAre("vm|disk0.vmdk|1048576"));
  storage.reset();
  const std::string out = s.finish();
  // The missing layer: its call alone, then the found one with its check and the block size.
  EXPECT_THAT(out, HasSubstr("TYPED Stg.TryGetFileLayer FileName:1 FolderPath:1\n"
                             "RECV 0 InvokePodObject ClassName=Stg FileName=disk0.vmdk"));
  EXPECT_THAT(out, HasSubstr("CheckPodObject ClassName=FileLayer ObjId=40\n"
                             "RECV 0 InvokePodObject ClassName=Stg MethodName=GetStdBlockSize ObjId=30\n"));
}

TEST(ProxyStg, StorageItemListingsKeepWhatWasReadBeforeDamage) {
  struct case_t {
    std::uint64_t objId;
    std::string items;  // after the caller's own "0:mine:9;"
    std::string failure;
  };
  const std::vector<case_t> cases = {
      // A count of 0xFFFFFFFF is -1: no items, and no failure.
      {32, "0:mine:9;", testsupport::kNoException},
      // The third item is cut: two stay.
      {33, "0:mine:9;3:vm/disk0.vmdk:10;5:vm/disk1.vmdk:20;", "Attempted to read beyond buffer boundary."},
  };
  session_t s;
  for (const case_t& c : cases) {
    auto storage = s.proxy<IStg, CProxyStg>(c.objId);
    std::vector<SStgItemInfo> items{{0, "mine", 9}};
    const std::string what = testsupport::what_of([&] { storage->EnumStgItems(items); });
    EXPECT_EQ(describe(items), c.items) << c.objId;
    EXPECT_EQ(what.substr(0, what.find('\n')), c.failure) << what;
    if (c.failure != testsupport::kNoException) {
      EXPECT_THAT(what, HasSubstr("Failed to get list of items in remote storage"));
    }
  }
  s.finish();
}

TEST(ProxyStg, PartitionsOfObjectIdZeroAreRefusedWithoutAnotherCall) {
  session_t s;
  auto storage = s.proxy<IStg, CProxyStg>(34);
  EXPECT_EQ(first_msg_of([&] { storage->GetStgPartitions(); }), "Cannot create stub StgPartitionLayer object.");
  storage.reset();
  EXPECT_THAT(s.finish(), Not(HasSubstr("StgPartitionLayer ObjId")));
}

TEST(ProxyStg, KeySetsAreReplacedOnlyByAWholeAnswer) {
  struct case_t {
    std::uint64_t objId;
    std::string keySets;  // the ids' first bytes after the call
    std::string failure;
  };
  const std::vector<case_t> cases = {
      {30, "11;22;", testsupport::kNoException},
      // A count of 0 leaves the caller's key sets.
      {35, "99;", testsupport::kNoException},
      // Three announced, the third cut: nothing changes.
      {36, "99;", "Attempted to read beyond buffer boundary."},
      // A count the bytes cannot hold is refused before anything is read.
      {37, "99;",
       "The record announces 4294967295 key sets, but only 115 bytes remain (each takes at least 52 bytes)."},
  };
  session_t s;
  for (const case_t& c : cases) {
    auto storage = s.proxy<IStg, CProxyStg>(c.objId);
    key_sets_t keySets{keyset(0x99, L"mine")};
    EXPECT_EQ(first_msg_of([&] { storage->EnumKeySets(keySets); }), c.failure) << c.objId;
    EXPECT_EQ(describe(keySets), c.keySets) << c.objId;
  }
  s.finish();
}

TEST(ProxyStg, KeySetsAreNotSentOverAConnectionWithoutAVerifiedEncryptedPeer) {
  session_t s;
  auto storage = s.proxy<IStg, CProxyStg>(kStgId);
  const key_sets_t keySets{keyset(0x11, L"first")};
  for (const std::string method : {"UpdateKeySets", "SetKeySets"}) {
    EXPECT_EQ(
        first_msg_of([&] {
          if (method == "UpdateKeySets")
            storage->UpdateKeySet(keySets);
          else
            storage->SetKeySets(keySets);
        }),
        "Key sets are not sent by \"" + method + "\" over a connection that is not encrypted with a verified peer.");
  }
  storage.reset();
  EXPECT_THAT(s.finish(), Not(HasSubstr("KeySets")));
}

TEST(ProxyStg, KeySetsGoBackToBackOverAVerifiedEncryptedConnection) {
  testsupport::localhost_tls_t tls;
  ASSERT_TRUE(tls.made);
  session_t s(tls.service_args(), tls.connector());
  auto storage = s.proxy<IStg, CProxyStg>(kStgId);
  const key_sets_t keySets{keyset(0x11, L"first"), keyset(0x22, L"second")};
  storage->UpdateKeySet(keySets);
  storage->SetKeySets(keySets);
  storage.reset();
  const std::string out = s.finish();
  const std::string blob = keyset_hex(0x11, "first") + keyset_hex(0x22, "second");
  for (const std::string method : {"UpdateKeySets", "SetKeySets"}) {
    EXPECT_THAT(out, HasSubstr("TYPED Stg." + method + " KeySets:13 NumberOfSets:7\n"));
    EXPECT_THAT(out, HasSubstr("KeySets=" + blob + " MethodName=" + method + " NumberOfSets=2 ObjId=30\n"));
  }
}

TEST(ProxyStg, OperationsNotCarriedThrowTheirOwnTextAndSendNothing) {
  session_t s;
  auto storage = s.proxy<IStg, CProxyStg>(kStgId);
  std::ostringstream sink;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"GetClusterAlign", [&] { storage->GetClusterAlign(); }},
      {"GetPath", [&] { storage->GetPath(); }},
      {"GetFormat", [&] { storage->GetFormat(); }},
      {"OpenFolder", [&] { storage->OpenFolder("vm"); }},
      {"Dump", [&] { storage->Dump(std::string("/tmp/x")); }},
      {"Dump", [&] { storage->Dump(sink); }},
      {"RebuildDeduplicationIndex", [&] { storage->RebuildDeduplicationIndex(); }},
      {"RebuildFreeBlockIndex", [&] { storage->RebuildFreeBlockIndex(); }},
      {"VisitStgItems", [&] { storage->VisitStgItems("", nullptr); }},
      {"CopyCompactedBlockStore", [&] { storage->CopyCompactedBlockStore(nullptr, nullptr, false, false); }},
      {"GetMetaPtr", [&] { storage->GetMetaPtr(); }},
      {"GetMetaVersion", [&] { storage->GetMetaVersion(); }},
  };
  for (const auto& [name, call] : cases)
    EXPECT_EQ(first_msg_of(call), "CProxyStg::" + name + " is not implemented.") << name;
  EXPECT_EQ(testsupport::first_msg_of<exc::CNotImplExc>(
                [&] { storage->GetCrossItemsWriter(nullptr, stglib::tstg::SMetaFlushSettings{}); }),
            "Method CProxyStg::GetCrossItemsWriter is not implemented.");
  storage.reset();
  EXPECT_THAT(s.finish(), Not(HasSubstr("TYPED Stg.")));
}

TEST(ProxyStg, BlockSizeSentAsSixtyFourBitsIsRefused) {
  session_t s;
  auto storage = s.proxy<IStg, CProxyStg>(31);
  EXPECT_THAT(first_msg_of([&] { storage->GetStdBlockSize(); }),
              testing::StartsWith("Invalid argument type. Expected type: ["));
  storage.reset();
  s.finish();
}

}  // namespace proxy_stg_test
