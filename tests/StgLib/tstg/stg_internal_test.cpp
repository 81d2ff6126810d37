// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/cloud/cloud_digest_block_map.h"
#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"
#include "StgLib/stglib/shared/restorepoint/arch_backup_reader_source.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/blocks/digest_data_block_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/items_visitor.h"
#include "core/util/hex_str.h"
#include "io/block/zero_block_digest.h"
#include "tests/StgLib/cloudclientlib/memory_object_store.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stginttest {
namespace {

using stglib::tstg::CStgInternal;
using stgtest::count_of;
using testing::ElementsAre;
using testing::HasSubstr;

// Checks what a built CStgInternal hands out, how it behaves once ResetContext has closed it, and
// how its blocks and items are walked. Most storages come from created_t, whose display path must
// equal kPath because the closed message quotes it. After a close the format stays reachable while
// the other accessors throw, yet objects fetched earlier keep working, even when the close races
// with readers. Small recording classes stand in for archive sources, block maps and visitors, so
// that calls and their order can be compared exactly. Failure texts are compared through lines_of,
// which puts "tr:" before the lines that follow the thrown message.
const std::string kPath = "/data/meta.ksf";

TEST(StgInternalTest, AfterACloseEveryAccessorButGetFormatFailsNamingTheStorageAndTheClose) {
  created_t s;
  const auto& in = *s.internals;
  // The messages identify the instance by its pointer in hex, so the expected text has to be built
  // from this very object.
  const std::string address = util::to_hex_str(static_cast<const void*>(s.internals.get()));
  const std::string closed = "Storage '" + kPath + "' is closed.";
  const std::string reset = "tr:Storage [" + address + "] context was reset.";
  {
    log_capture_t log;
    s.internals->ResetContext();
    EXPECT_EQ(count_of(log.text(), "Resetting context of the storage [" + address + "] '" + kPath + "'."), 1u);
  }
  // The format is still served after the reset, which is why GetFormat is missing from the table
  // of failing calls.
  EXPECT_EQ(s.internals->GetFormat()->GetStdBlockSize(), static_cast<std::int64_t>(kMiB));

  struct case_t {
    const char* name;
    std::function<void()> call;
    // The accessor's own trace line, left empty if it adds none. GetMembers therefore expects two
    // lines, GetMeta three.
    std::string ownLine;
  };
  // Exists to give VisitStgBlocks an argument; the call has to throw on the closed storage.
  class no_blocks_t : public stglib::tstg::IBlocksVisitor {
   public:
    void VisitBlock(std::uint64_t, const std::vector<std::uint8_t>&, const stglib::tstg::keyset_id_ptr_t&, std::uint8_t,
                    bool, std::uint64_t, std::uint32_t) override {}
    std::uint64_t Finish() override { return 0; }
  } visitor;
  // TryGetExtFsFactory is listed too: it tolerates a missing factory, but not a closed storage. It
  // shares its trace line with GetExtFsFactory.
  const std::vector<case_t> cases = {
      {"GetMembers", [&] { in.GetMembers(); }, ""},
      {"GetMeta", [&] { in.GetMeta(); }, "Failed to get storage metadata reference from storage internals."},
      {"GetMetaPtr", [&] { in.GetMetaPtr(); }, "Failed to get storage metadata pointer from storage internals."},
      {"GetBlocksStore", [&] { in.GetBlocksStore(); }, "Failed to get blocks store from storage internals."},
      {"GetBlockReader", [&] { in.GetBlockReader(); }, ""},
      {"GetExtFsFactory", [&] { in.GetExtFsFactory(); }, "Failed to get external FS factory from storage internals."},
      {"TryGetExtFsFactory", [&] { in.TryGetExtFsFactory(); },
       "Failed to get external FS factory from storage internals."},
      {"GetPartitionLayer", [&] { in.GetPartitionLayer(); }, ""},
      {"GetStgPath", [&] { in.GetStgPath(); }, ""},
      {"GetDisplayPath", [&] { in.GetDisplayPath(); }, "Failed to get display path from storage internals."},
      {"GetSparseDictionary", [&] { in.GetSparseDictionary(); },
       "Failed to obtain sparse dictionary from storage internals."},
      {"GetArchBackupReaderSource", [&] { in.GetArchBackupReaderSource(); }, ""},
      {"GetArchBackupReader", [&] { in.GetArchBackupReader("/f", "x"); }, ""},
      {"VisitStgBlocks", [&] { in.VisitStgBlocks(visitor); }, ""},
  };
  for (const case_t& c : cases) {
    std::vector<std::string> expected = {closed, reset};
    if (!c.ownLine.empty()) expected.push_back("tr:" + c.ownLine);
    EXPECT_EQ(lines_of(c.call), expected) << c.name;
  }
  // A close changes nothing more the second time, and fails nothing.
  log_capture_t log;
  // The new capture counts this call alone, so a repeated reset still logs its line once.
  s.internals->ResetContext();
  EXPECT_EQ(count_of(log.text(), "Resetting context of the storage [" + address + "]"), 1u);
}

TEST(StgInternalTest, ObjectsFetchedBeforeACloseKeepWorking) {
  created_t s;
  const auto meta = s.internals->GetMetaPtr();
  const auto blocks = s.internals->GetBlocksStore();
  const auto layer = s.internals->GetPartitionLayer();
  // The reference and the pointer must lead to the same object. These identity checks come before
  // the reset, since the accessors throw afterwards.
  EXPECT_EQ(&s.internals->GetMeta(), meta.get());
  EXPECT_EQ(s.internals->GetDisplayPath(), kPath);
  EXPECT_EQ(s.internals->GetStgPath().ToString(), stglib::CStgPath(kPath).ToString());
  // The sparse dictionary is no separate object but the zero block digest owned by the format.
  EXPECT_EQ(&s.internals->GetSparseDictionary(), &meta->GetStgFormat()->GetZeroBlockDigest());
  EXPECT_TRUE(s.internals->GetBlockReader());

  // The three local shared pointers now stand on their own: the metadata must still list and
  // flush, and the block store must still count.
  s.internals->ResetContext();
  EXPECT_TRUE(meta->GetDir()->GetRoot());
  EXPECT_EQ(blocks->GetBlocksCount(), 0u);
  EXPECT_EQ(layer, s.layer);
  meta->Flush(false, "after close");
}

TEST(StgInternalTest, OnlyGetExtFsFactoryInsistsOnAFactory) {
  created_t s;
  // A single line is expected, without any "tr:" line, unlike the failure of the same accessor on
  // a closed storage.
  EXPECT_EQ(lines_of([&] { s.internals->GetExtFsFactory(); }),
            std::vector<std::string>{"External FS factory is not initialized"});
  EXPECT_FALSE(s.internals->TryGetExtFsFactory());

  const auto factory = std::make_shared<stglib::shared::CHtExtFs>("/data", true);
  // Opens a second set of internals over the layer that the first one still uses, this time with a
  // factory.
  const auto internals = CStgInternal::Open(s.layer, factory, false, nullptr, nullptr, false);
  EXPECT_EQ(internals->GetExtFsFactory(), factory);
  EXPECT_EQ(internals->TryGetExtFsFactory(), factory);
}

// Returns one fixed reader for all requests, so a test can compare pointers, and notes each
// request as path|name|blockSize.
class recording_source_t : public stglib::shared::IArchBackupReaderSource {
 public:
  std::shared_ptr<stglib::shared::IArchBackupReader> CreateArchBackupReader(const std::string& itemPath,
                                                                            const std::string& itemName,
                                                                            std::uint64_t blockSize) override {
    calls.push_back(itemPath + "|" + itemName + "|" + std::to_string(blockSize));
    return reader;
  }
  std::shared_ptr<stglib::shared::IArchBackupReader> reader =
      std::make_shared<stglib::shared::CUnknownArchBackupReader>(util::guid_t());
  std::vector<std::string> calls;
};

TEST(StgInternalTest, ArchiveReadersComeFromTheSourceWithTheItemAndTheStandardBlockSize) {
  created_t s;
  EXPECT_FALSE(s.internals->GetArchBackupReaderSource());
  // Without a source the result is a null reader, not an exception.
  EXPECT_FALSE(s.internals->GetArchBackupReader("/vm", "disk"));

  const auto source = std::make_shared<recording_source_t>();
  const auto internals = CStgInternal::Open(s.layer, nullptr, false, source, nullptr, false);
  EXPECT_EQ(internals->GetArchBackupReaderSource(), source);
  EXPECT_EQ(internals->GetArchBackupReader("/vm", "disk"), source->reader);
  // The caller passes no block size. The 1048576 is the standard block size of the storage, added
  // on the way to the source. Exactly one entry also shows that fetching the source created no
  // reader.
  EXPECT_THAT(source->calls, ElementsAre("/vm|disk|1048576"));
}

// A map of a kind the storage cannot keep its blocks in.
class other_map_t : public stglib::shared::IDigestBlockMap {
 public:
  void AddBlock(const io::block::data_block_ref_t&) override {}
  // Throws if reached, so a read attempt would replace the refusal message that the test expects.
  io::block::data_block_ref_t ReadBlock(const io::block::digest_ref_t&, const io::block::keyset_id_ptr_t&) override {
    throw std::runtime_error("not read");
  }
  std::shared_ptr<io::block::IDataBlockSource> CreateBlockSource(const io::block::digest_ref_t&,
                                                                 const io::block::keyset_id_ptr_t&,
                                                                 std::uint64_t) override {
    return nullptr;
  }
  std::shared_ptr<stglib::tstg::IMetaFlushSink> CreateFlushSink() override { return nullptr; }
  // A filled-in id, so the refusal is tied to the kind of the map and not to a missing id.
  util::guid_t GetStorageId() override { return util::guid_t("{01234567-89ab-cdef-0123-456789abcdef}"); }
};

TEST(StgInternalTest, DigestBlockMapsOfAnUnknownKindAreRefusedAndNoInternalsAreBuilt) {
  created_t s;
  EXPECT_EQ(testsupport::first_msg_of([&] {
              // A null map gets the same refusal as a map of an unknown kind.
              CStgInternal::CreateDigestDataBlockStore(nullptr, s.internals->GetMeta().GetBlocksStoreMeta());
            }),
            "Unsupported IDigestBlockMap type.");
  // Declared outside the lambda so that it can be inspected after the throw: the assignment must
  // never take place.
  std::shared_ptr<CStgInternal> internals;
  EXPECT_EQ(testsupport::first_msg_of([&] {
              internals = CStgInternal::Create(s.layer, nullptr, nullptr, kMiB, 3, std::make_shared<other_map_t>());
            }),
            "Unsupported IDigestBlockMap type.");
  EXPECT_FALSE(internals);
}

TEST(StgInternalTest, AStorageOverACloudBlockMapKeepsItsBlocksInTheMap) {
  const util::guid_t id("{00112233-4455-6677-8899-aabbccddeeff}");
  const auto store = std::make_shared<cloudtest::memory_object_store_t>(4);
  const auto map = std::make_shared<stglib::shared::CCloudDigestBlockMap>("bk", id, store, false);
  const auto file = std::make_shared<fault_stg_file_t>();
  const auto internals = CStgInternal::Create(layer_of(file), nullptr, nullptr, kMiB, 3, map);
  EXPECT_EQ(internals->GetFormat()->GetExternalStorageId(), id);
  // The concrete reader type tells where blocks are read from: with a cloud map it has to be the
  // digest-based reader.
  EXPECT_TRUE(std::dynamic_pointer_cast<stglib::tstg::CDigestDataBlockReader>(internals->GetBlockReader()));
}

TEST(StgInternalTest, TheDumpNamesTheFormatThenTheLayerOneLevelDeeperThenTheMetadata) {
  created_t s;
  std::ostringstream out;
  s.internals->Dump(stglib::tstg::CDumpIndent(1), out);
  // Finding the text at position 0 makes this a prefix test. Indent level 1 gives four spaces for
  // the heading, and the layer one level deeper gets eight.
  EXPECT_EQ(out.str().rfind("    Storage file format: \n        Normal storage partition layer.\n", 0), 0u)
      << out.str();
  std::ostringstream meta;
  s.internals->GetMeta().Dump(stglib::tstg::CDumpIndent(1), meta);
  // Compares the tail of the full dump, as long as the metadata dump, with that dump made
  // separately at the same indent. Nothing may follow the metadata.
  EXPECT_EQ(out.str().substr(out.str().size() - meta.str().size()), meta.str());

  s.internals->ResetContext();
  std::ostringstream closed;
  // The heading is written before the closed state is noticed, so the stream keeps that one line
  // although the call throws.
  EXPECT_EQ(testsupport::first_msg_of([&] { s.internals->Dump(stglib::tstg::CDumpIndent(0), closed); }),
            "Storage '" + kPath + "' is closed.");
  EXPECT_EQ(closed.str(), "Storage file format: \n");
}

// Keeps the ids of blocks that are in use and skips the rest, so the expected list also depends on
// the usage flag.
class counting_blocks_t : public stglib::tstg::IBlocksVisitor {
 public:
  void VisitBlock(std::uint64_t id, const std::vector<std::uint8_t>&, const stglib::tstg::keyset_id_ptr_t&,
                  std::uint8_t, bool inUse, std::uint64_t, std::uint32_t) override {
    if (inUse) ids.push_back(id);
  }
  std::uint64_t Finish() override { return ids.size(); }
  std::vector<std::uint64_t> ids;
};

TEST(StgInternalTest, TheBlockWalkSeesEveryStoredBlock) {
  const auto internals =
      CStgInternal::Open(layer_of(file_of(fixture_image())), nullptr, false, nullptr, nullptr, false);
  counting_blocks_t visitor;
  internals->VisitStgBlocks(visitor);
  // ElementsAre checks order as well: the three blocks of the fixture image arrive by ascending
  // id.
  EXPECT_THAT(visitor.ids, ElementsAre(0u, 1u, 2u));
}

// Readers racing the close see either the members or the closed failure, and
// what they fetched stays usable.
TEST(StgInternalStressTest, FetchesRacingACloseGetTheMembersOrTheClosedFailure) {
  created_t s;
  constexpr int kThreads = 6;
  std::atomic<int> started{0};
  std::atomic<int> fetched{0};
  std::atomic<int> refused{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures the locals by reference, so the threads must be joined before the counters or the
    // storage go out of scope.
    threads.emplace_back([&] {
      ++started;
      for (int i = 0; i < 5000; ++i) {
        try {
          // The close may fall between these two fetches. The iteration then counts as refused,
          // although the first fetch succeeded.
          const auto blocks = s.internals->GetBlocksStore();
          const auto meta = s.internals->GetMetaPtr();
          // Uses the store after fetching it, possibly after the close, to show that it stays
          // usable. It must stay at zero blocks because nothing is written.
          if (!blocks || !meta || blocks->GetBlocksCount() != 0) ++wrong;
          ++fetched;
        } catch (const exc::exc_base_t& e) {
          // Other texts count as wrong. Other exception types are not caught and would end the
          // process.
          if (e.get_first_msg() != "Storage '" + kPath + "' is closed.") ++wrong;
          ++refused;
        }
      }
    });
  }
  while (started < kThreads) std::this_thread::yield();
  while (fetched < 1000) std::this_thread::yield();
  // Waiting for all threads and 1000 fetches first puts the close after real work has been done,
  // usually with many of the iterations still to come.
  s.internals->ResetContext();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(fetched, 0);
  // Each iteration ends in exactly one of the two counters, so 6 threads with 5000 rounds must add
  // up to 30000.
  EXPECT_EQ(fetched + refused, kThreads * 5000);
  EXPECT_TRUE(s.internals->GetFormat());
}

// --- The items walk ----------------------------------------------------------------------------

class recording_visitor_t : public stglib::tstg::IItemsVisitor {
 public:
  void VisitFolder(const std::string& path, const std::shared_ptr<stglib::tstg::CFolderMeta>& folder) override {
    visits.push_back("F " + path + " (" + (folder ? folder->GetName() : "null") + ")");
  }
  void VisitItem(const std::string& path, const std::shared_ptr<stglib::tstg::IDirElemMeta>& item) override {
    // Throws before recording, so the refused item does not appear in the visits.
    if (path == failAt) throw exc::runtime_exc_t("visitor refused");
    visits.push_back("I " + path + " (" + std::to_string(item->GetType()) + " " + item->GetName() + ")");
  }
  std::vector<std::string> visits;
  std::string failAt;
};

// Root: folder A (patch x, folder C (increment z)), increment y, folder B.
class StgItemsWalkTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because creating a storage reads options from the library
    // context.
    stgtest::fresh_context_test_t::SetUp();
    s = std::make_unique<created_t>();
    const auto root = s->internals->GetMeta().GetDir()->GetRoot();
    bool opened = false;
    const auto a = root->CreateSubfolder("A");
    a->CreatePatch("x", 100, opened);
    root->CreateIncrement("y", opened);
    root->CreateSubfolder("B");
    a->CreateSubfolder("C")->CreateIncrement("z", opened);
  }

  // Uses a new visitor per walk, so results never mix. If the walk throws, the visits are lost
  // with it; a test that needs them must keep its own visitor.
  std::vector<std::string> walk(const std::string& rootPath) {
    const auto visitor = std::make_shared<recording_visitor_t>();
    CStgInternal::VisitStgItems(s->internals, rootPath, visitor);
    return visitor->visits;
  }

  std::unique_ptr<created_t> s;
};

TEST_F(StgItemsWalkTest, ItemsOfAFolderComeBeforeItsSubfoldersWhichAreEnteredLastListedFirst) {
  // The root reports y and then has A and B waiting. B was listed last and is entered first; A
  // follows with x, then C with z.
  const std::vector<std::string> fromRoot = {"F / ()",       "I /y (5 y)", "F /B (B)",      "F /A (A)",
                                             "I /A/x (4 x)", "F /A/C (C)", "I /A/C/z (5 z)"};
  EXPECT_EQ(walk("/"), fromRoot);
  log_capture_t log;
  EXPECT_EQ(walk(""), fromRoot);
  // The closing line starts with the same text as the opening one, so one walk matches twice here,
  // while the ok text matches once.
  EXPECT_EQ(count_of(log.text(), "Enumerating storage items (root folder: '')."), 2u);
  EXPECT_EQ(count_of(log.text(), "Enumerating storage items (root folder: ''). ok."), 1u);
  EXPECT_EQ(walk("/A"), (std::vector<std::string>{"F /A (A)", "I /A/x (4 x)", "F /A/C (C)", "I /A/C/z (5 z)"}));
  // The starting path is reported as typed, with its trailing slash. Paths below it are joined
  // without doubling the slash, giving "A/x".
  EXPECT_EQ(walk("A/"), (std::vector<std::string>{"F A/ (A)", "I A/x (4 x)", "F A/C (C)", "I A/C/z (5 z)"}));
}

TEST_F(StgItemsWalkTest, DeniedPathsAreNeitherReportedNorEntered) {
  const auto context = stglib::CStgLibContext::Get();
  context->EnableInternalPathPermissions();
  // The flag decides about the contents: with false A itself is reported but not its item x, while
  // with true A/C brings z along. B has no entry and disappears. The entries have no leading
  // slash, although the walk reports one.
  context->AllowInternalPath("A", false);
  context->AllowInternalPath("A/C", true);
  context->AllowInternalPath("y", false);
  EXPECT_EQ(walk("/"), (std::vector<std::string>{"F / ()", "I /y (5 y)", "F /A (A)", "F /A/C (C)", "I /A/C/z (5 z)"}));
}

TEST_F(StgItemsWalkTest, AFailureOfTheWalkOrTheVisitorEndsItWithTheWalksLine) {
  const auto visitor = std::make_shared<recording_visitor_t>();
  visitor->failAt = "/A/x";
  log_capture_t log;
  const auto lines = lines_of([&] { CStgInternal::VisitStgItems(s->internals, "/", visitor); });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"visitor refused", "tr:Failed to list storage items (root folder: '/')."}));
  EXPECT_EQ(count_of(log.text(), "Enumerating storage items (root folder: '/'). Failed."), 1u);
  // The visits made before the failure remain, ending with the folder that holds the refused item.
  // C, which would come after x, is not reached.
  EXPECT_EQ(visitor->visits.back(), "F /A (A)");

  // The trace line quotes the path as given, with its slash, whereas the folder lookup's own
  // message drops it. Taking the last line leaves open what stands in between.
  EXPECT_EQ(lines_of([&] { walk("/A/none"); }).back(), "tr:Failed to list storage items (root folder: '/A/none').");
  EXPECT_THAT(testsupport::first_msg_of([&] { walk("/A/none"); }), HasSubstr("There is no subfolder [A/none]"));
}

TEST(StgInternalWalkTest, AnEmptyStorageHasOnlyItsRootFolder) {
  created_t s;
  const auto visitor = std::make_shared<recording_visitor_t>();
  CStgInternal::VisitStgItems(s.internals, "", visitor);
  // An empty starting path is reported as "/", and the root folder has an empty name.
  EXPECT_EQ(visitor->visits, std::vector<std::string>{"F / ()"});
}

}  // namespace
}  // namespace stginttest
