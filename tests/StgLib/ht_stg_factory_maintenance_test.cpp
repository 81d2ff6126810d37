// SPDX-License-Identifier: GPL-3.0-or-later
// The host storage factory's maintenance operations on "HostFS" storages in temporary files:
// compaction into a new storage, the archiving index, and the queries of the format page and the
// metadata against a storage written by the independent builder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StgLib/stglib/current_format.h"
#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/copy_progress.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/items_visitor.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_arch_index.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "compression/digest_engine.h"
#include "core/crypto/keyset_id.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "tests/StgLib/obj_stg/obj_stg_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::htmainttest {
namespace {

using itemlayertest::data_fib_block;
using itemlayertest::kBlock;
using itemlayertest::text_of;
using stgregtest::messages_of;
using testing::ElementsAre;
using testing::Pair;

// Even, so that deleting the odd-numbered items leaves exactly kItems / 2 = 3 of them; the
// compaction test builds its size and version arithmetic on that half.
constexpr std::uint64_t kItems = 6;
// Counts the short tail as a block: an item is kBlocksPerItem - 1 = 3 full blocks plus one partial
// block.
constexpr std::uint64_t kBlocksPerItem = 4;

// Item n of "vm": full blocks of its own and a short tail.
std::string item_file(std::uint64_t n) {
  // The seeds keep every block's text apart: item 2 takes 200, 201 and 202 for its full blocks and
  // 299 for its tail. That holds while an item has fewer than 100 blocks.
  std::string out;
  for (std::uint64_t b = 0; b + 1 < kBlocksPerItem; ++b) out += text_of(100 * n + b, kBlock);
  return out + text_of(100 * n + 99, 7000);
}

// Zero-based, like the item numbers: item 0 is "disk0.img". Writing, deleting and looking up all
// go through this name.
std::string item_name(std::uint64_t n) { return "disk" + std::to_string(n) + ".img"; }

// Reads an item back as a reader of the storage would: the layer exports into a test restore
// point, the point is marked completed without an error, and only then are its bytes taken.
std::string restore(const std::shared_ptr<shared::IFileLayer>& layer) {
  const auto point = std::make_shared<stgtest::test_restore_point_t>("file", 0, kBlock);
  layer->ExportFileBase(point, false);
  point->SetCompleted(nullptr);
  return point->Restore();
}

// Throws when the file is missing, so a size comparison cannot pass on a file that was never
// written.
std::uint64_t size_of(const std::string& path) { return std::filesystem::file_size(path); }

// Counts how often the compaction asks for its progress, and for how many blocks.
class recording_progress_factory_t : public tstg::ICopyProgressFactory {
 public:
  // Records the request and hands back a null progress object, so the compaction also has to run
  // with nothing to report to.
  tstg::copy_progress_ptr_t CreateCopyProgress(std::uint64_t blocksCount) override {
    counts.push_back(blocksCount);
    return nullptr;
  }
  std::vector<std::uint64_t> counts;
};

// Keeps folders and items in one list, each with its kind in front, so that a test can check the
// order between the two kinds and not just which paths came up.
class recording_visitor_t : public tstg::IItemsVisitor {
 public:
  void VisitFolder(const std::string& path, const std::shared_ptr<tstg::CFolderMeta>&) override {
    visits.push_back("folder " + path);
  }
  void VisitItem(const std::string& path, const std::shared_ptr<tstg::IDirElemMeta>&) override {
    visits.push_back("item " + path);
  }
  std::vector<std::string> visits;
};

// Gives each test a directory and a host factory of its own. The tests write a source with
// WriteSource, run one factory operation on it, then judge the result by the files' bytes, the
// messages thrown and the log.
class HtStgFactoryMaintenanceTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    // The base goes first, so that the factory is registered in the context set up for this test.
    stgtest::fresh_context_test_t::SetUp();
    // The archiving index reaches the factory through the path's platform word.
    CStgLibContext::Get()->AddFactory(CStgPath::kHostFsPlatform, m_factory);
  }

  std::string Path(const std::string& name) const { return m_dir / name; }
  static CStgPath HostPath(const std::string& path) { return CStgPath("HostFS", path, fslib::extent_location_t()); }

  // A storage of kItems FIBs in "vm", written through the storage object's folders, with the
  // odd-numbered ones deleted afterwards when `deleteOdd` is set.
  void WriteSource(const std::string& path, bool deleteOdd) {
    // The 3 is the cluster alignment, which a compacted copy is later expected to report
    // unchanged.
    const auto storage = m_factory->Open4Write(HostPath(path), kBlock, 3, nullptr, nullptr);
    const auto folder = storage->CreateFolder("vm");
    auto options = std::make_shared<tstg::SFibRecordOptions>();
    // Without deduplication the source's size follows from the blocks written, which the size
    // check after a compaction relies on.
    options->Dedup = false;
    for (std::uint64_t n = 0; n < kItems; ++n) {
      const auto fib = folder->BeginIntFIBWrite(item_name(n), nullptr, options);
      const std::string bytes = item_file(n);
      // Runs four times for an item: three full blocks, then substr cuts the last one to the
      // remaining 7000 bytes.
      for (std::uint64_t b = 0; b * kBlock < bytes.size(); ++b)
        fib->AppendBlock(data_fib_block(b, bytes.substr(b * kBlock, kBlock)));
      // Each FIB is completed before the next one begins, and all of them before any deletion.
      fib->Complete();
    }
    if (deleteOdd) {
      // Removes items 1, 3 and 5 after all six were written. The blocks were already stored by
      // then, which gives a compaction something to leave out.
      for (std::uint64_t n = 1; n < kItems; n += 2) folder->Delete(item_name(n));
    }
    // Closed before returning, so the tests can read, cut or reopen the file with no writer left
    // on it.
    storage->Close();
  }

  // The partition layer that Open4Read hands back is dropped on return; callers work through the
  // storage alone. Tests that pass the storage on to another operation open it themselves and hold
  // the layer too.
  std::shared_ptr<shared::IRestoreStg> OpenRead(const std::string& path) {
    std::shared_ptr<shared::IStgPartitionLayer> layer;
    return m_factory->Open4Read(HostPath(path), layer, nullptr, nullptr);
  }

  // Declared before m_factory, and members are destroyed in reverse order, so the directory
  // outlasts the fixture's own hold on the factory.
  testsupport::temp_dir_t m_dir;
  std::shared_ptr<CHtStgFactory> m_factory = stgregtest::make_host_factory();
};

TEST_F(HtStgFactoryMaintenanceTest, CompactionAfterDeletingHalfTheItemsGivesASmallerStorageThatRestoresTheRest) {
  const std::string source = Path("Job.ksf");
  WriteSource(source, true);
  // Taken before the first compaction and compared after each one, so a change made by either mode
  // would show.
  const std::string sourceBytes = testsupport::read_file(source);

  // Mode 0 commits after every item, any other mode only once at the end.
  const struct {
    std::uint8_t mode;
    const char* target;
  } cases[] = {{0, "PerItem.ksf"}, {1, "Once.ksf"}};
  // Filled in the order of the cases: index 0 is the storage committed per item, index 1 the one
  // committed once.
  std::vector<std::uint64_t> metaVersions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string target = Path(c.target);
    const auto progress = std::make_shared<recording_progress_factory_t>();
    m_factory->CloneAndCompactStg(m_factory, nullptr, HostPath(source), HostPath(target), nullptr, c.mode, false,
                                  progress);
    EXPECT_EQ(progress->counts.size(), 1u) << "the progress the caller gave is asked once";
    // The three deleted items' blocks are not copied.
    EXPECT_LT(size_of(target) + (kItems / 2) * (kBlocksPerItem - 1) * kBlock, size_of(source) + kBlock)
        << size_of(target) << " " << size_of(source);
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(source), sourceBytes)) << "the source is only read";

    const auto compacted = OpenRead(target);
    // Stops the test here if the target does not open as a storage of the current format; the
    // checks below would otherwise go through a null pointer.
    ASSERT_NE(current_format::AsStg(compacted), nullptr);
    EXPECT_EQ(compacted->GetStdBlockSize(), kBlock);
    EXPECT_EQ(compacted->GetClusterAlign(), 3u);
    for (std::uint64_t n = 0; n < kItems; ++n) {
      SCOPED_TRACE(n);
      // The lookup answers null for a name that is not there, so a deleted item is told by its
      // missing layer and not by an exception.
      const auto layer = compacted->TryGetFileLayer("vm", item_name(n));
      if (n % 2 == 1) {
        EXPECT_EQ(layer, nullptr);
        continue;
      }
      ASSERT_NE(layer, nullptr);
      // Compared inside EXPECT_TRUE, so a mismatch prints a plain false instead of two whole disk
      // images.
      EXPECT_TRUE(restore(layer) == item_file(n));
    }
    metaVersions.push_back(m_factory->GetStgMetaVersion(HostPath(target)));
  }
  // Both modes copy the same three items, so the versions differ only by the commits: 6 / 2 = 3
  // more in mode 0.
  EXPECT_EQ(metaVersions[0], metaVersions[1] + kItems / 2) << "one more commit per remaining item";
}

TEST_F(HtStgFactoryMaintenanceTest, ALegacyStorageIsNotCompactedAndNoTargetIsCreated) {
  const std::string source = Path("Old.ksf");
  const std::string target = Path("New.ksf");
  testsupport::write_file(source, stgregtest::legacy_storage_image(1));
  log_capture_t log;
  // messages_of returns the messages of the whole failure, cause first. A list of exactly one line
  // shows that the refusal reaches the caller without an outer message around it.
  EXPECT_EQ(messages_of([&] {
              m_factory->CloneAndCompactStg(m_factory, nullptr, HostPath(source), HostPath(target), nullptr, 0, false,
                                            nullptr);
            }),
            std::vector<std::string>{"Unable to compact storage [" + source + "]. Storage is not upgraded."});
  // The refusal has to come before the target is opened for writing, and before the part of the
  // operation that logs a failed attempt.
  EXPECT_FALSE(testsupport::exists(target));
  EXPECT_EQ(log.text().find("Attempt to clone and compact storage has failed"), std::string::npos) << log.text();
}

TEST_F(HtStgFactoryMaintenanceTest, AStorageIsNeitherCompactedNorIndexedIntoItsOwnFile) {
  const std::string source = Path("Job.ksf");
  WriteSource(source, false);
  const std::string before = testsupport::read_file(source);
  // The same file under another name too: the truncation of an existing target would empty it.
  const std::string alias = Path("alias.ksf");
#ifdef _WIN32
  // Wine makes no symbolic links.
  std::filesystem::create_hard_link(source, alias);
#else
  // Opening the link opens the source itself, so comparing path strings would not notice that both
  // names lead to one file.
  std::filesystem::create_symlink(source, alias);
#endif
  // Three spellings of one file: the same path, a link to it, and the path with an extra "/./" in
  // the middle. Only the first equals the source as text.
  for (const std::string& target : {source, alias, Path(".") + "/Job.ksf"}) {
    SCOPED_TRACE(target);
    // The message names the target as the caller spelled it, so it differs for each of the three.
    const std::string refusal = "Unable to clone storage [" + source + "] into its own file [" + target + "].";
    log_capture_t log;
    EXPECT_EQ(messages_of([&] {
                m_factory->CloneAndCompactStg(m_factory, nullptr, HostPath(source), HostPath(target), nullptr, 0, false,
                                              nullptr);
              }),
              std::vector<std::string>{refusal});
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(source), before));
    // The cleanup after a failed compaction deletes the target, which here would be the source.
    // The refusal must therefore come before that cleanup can apply.
    EXPECT_EQ(log.text().find("Deleting file"), std::string::npos) << log.text();

    std::shared_ptr<shared::IStgPartitionLayer> layer;
    // Indexing takes an open storage instead of a path, so the source is held open for reading
    // while its own file is offered as the index.
    const auto storage = current_format::AsStg(m_factory->Open4Read(HostPath(source), layer, nullptr, nullptr));
    // Other messages may stand around the refusal here, so it is looked for among them instead of
    // being the whole list.
    EXPECT_THAT(messages_of([&] { tstg::CTStgArchIndex::Create(HostPath(target), storage); }),
                testing::Contains(refusal));
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(source), before));
  }
  // Nothing was deleted from this source, so an odd-numbered item must still be found after all
  // the refused attempts.
  EXPECT_NE(OpenRead(source)->TryGetFileLayer("vm", item_name(1)), nullptr);
}

TEST_F(HtStgFactoryMaintenanceTest, ACompactionThatFailsWhileCopyingRemovesTheTarget) {
  const std::string source = Path("Job.ksf");
  const std::string target = Path("New.ksf");
  // All six items are kept, so the compaction has to copy the blocks at the end of the file, where
  // the cut is made.
  WriteSource(source, false);
  // The metadata stays whole; the last data blocks are cut off, so the copy reads short.
  std::filesystem::resize_file(source, size_of(source) - 2 * kBlock);
  log_capture_t log;
  // Mode 1 commits only at the end, so the copy fails before the target has had its commit.
  const std::vector<std::string> messages = messages_of([&] {
    m_factory->CloneAndCompactStg(m_factory, nullptr, HostPath(source), HostPath(target), nullptr, 1, false, nullptr);
  });
  ASSERT_FALSE(messages.empty());
  EXPECT_THAT(messages, testing::Contains("Failed to copy compacted block store."));
  // A target that was begun but not finished must not stay behind, where it could be mistaken for
  // a compacted storage.
  EXPECT_FALSE(testsupport::exists(target));
  const std::string text = log.text();
  // The failure line prints the full storage path with its platform word, while the deletion line
  // below prints the bare file path.
  EXPECT_NE(text.find("Attempt to clone and compact storage has failed. Target storage: [HostFS://" + target + "]."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Deleting file [" + target + "]."), std::string::npos) << text;
}

TEST_F(HtStgFactoryMaintenanceTest, TheArchivingIndexIsCreatedAndOpenedThroughTheFactory) {
  const std::string source = Path("Job.ksf");
  const std::string index = Path("Job.idx");
  WriteSource(source, true);
  // Declared outside the block because the source is closed at the block's end, while its version
  // is still compared with the index's twice.
  std::uint64_t sourceVersion = 0;
  {
    std::shared_ptr<shared::IStgPartitionLayer> layer;
    const auto storage = current_format::AsStg(m_factory->Open4Read(HostPath(source), layer, nullptr, nullptr));
    ASSERT_NE(storage, nullptr);
    sourceVersion = storage->GetMetaVersion();
    // Create is given no factory: it finds the one registered in SetUp through the platform word
    // of the path.
    tstg::CTStgArchIndex::Create(HostPath(index), storage);
  }
  EXPECT_EQ(m_factory->GetStgMetaVersion(HostPath(index)), sourceVersion);
  EXPECT_LT(size_of(index), size_of(source)) << "an index holds no data blocks";

  {
    const auto opened = tstg::CTStgArchIndex::Open(HostPath(index), true);
    ASSERT_NE(opened, nullptr);
    const auto visitor = std::make_shared<recording_visitor_t>();
    opened->VisitItems(visitor);
    // A parent is visited before what it holds, starting at the root. The deleted disks 1, 3 and 5
    // do not appear, so the index shows the source as it stood after the deletions.
    EXPECT_THAT(visitor->visits, ElementsAre("folder /", "folder /vm", "item /vm/disk0.img", "item /vm/disk2.img",
                                             "item /vm/disk4.img"));
    // A baseline for the key set added below: the single set found after reopening must come from
    // that commit.
    EXPECT_TRUE(opened->EnumKeySets().empty());
#ifndef _WIN32
    // Linux holds the storage's lock as the system's advisory lock; Windows takes no system lock.
    EXPECT_TRUE(stgtest::other_process_can_lock(index, true)) << "opened for reading only";
#endif
  }
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x5A);
  // A fixed id, kept outside the block that writes it, so that the key set read back can be
  // recognised at the end.
  const auto id = crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
  {
    // The path is given as a plain string here, without the platform word. The block's end
    // releases the writable index, so the later open reads from the file and not from this object.
    const auto writable = tstg::CTStgArchIndex::Open(index, false);
#ifndef _WIN32
    EXPECT_FALSE(stgtest::other_process_can_lock(index, true)) << "opened for writing";
#endif
    crypto::CKeySetCollection keySets;
    keySets.PushBack(std::make_shared<crypto::CKeySet>(id, crypto::enAes256Cbc, L"hint", crypto::enArchiveRole,
                                                       crypto::key_list_t{}, crypto::repair_rec_list_t{},
                                                       FILETIME{1, 2}));
    // Appending comes first and the commit after it; the reopened index below shows whether the
    // pair reached the file.
    writable->AppendKeySets(keySets);
    writable->Commit("archive key set");
  }
  const auto reopened = tstg::CTStgArchIndex::Open(HostPath(index), true);
  const auto keySets = reopened->EnumKeySets();
  ASSERT_EQ(keySets.size(), 1u) << "the commit reached the file";
  EXPECT_EQ(keySets[0]->GetId()->ToString(), id->ToString());
  // Unlike the commits of a compaction, which raise the target's version, this one leaves the
  // index at the version of the storage it was made from.
  EXPECT_EQ(m_factory->GetStgMetaVersion(HostPath(index)), sourceVersion) << "an index keeps its version";

  const std::string missing = Path("gone.idx");
  // The cause comes first and the outer message after it. The open is for reading, so a missing
  // index is an error and must not be created on the way.
  EXPECT_EQ(messages_of([&] { m_factory->OpenArchIndex(HostPath(missing), true); }),
            (std::vector<std::string>{"File doesn't exist.",
                                      "Failed to open storage partitioning, storage '" + missing + "'."}));
  EXPECT_FALSE(testsupport::exists(missing));
}

TEST_F(HtStgFactoryMaintenanceTest, CloneMetaTruncatesAnExistingTargetAndRemovesItWhenTheCloneFails) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows storage open lets no one cut the file under it";
#endif
  const std::string source = Path("Job.ksf");
  WriteSource(source, false);
  const std::string path = Path("clone.ksf");
  // An existing target with content of its own, so that the clone takes the truncating path
  // instead of creating a new file.
  testsupport::write_file(path, std::string(5000, 'x'));
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  // Opened while the file is still whole: the open has to succeed, and only the later copy of the
  // metadata may run into the missing part.
  const auto storage = current_format::AsStg(m_factory->Open4Read(HostPath(source), layer, nullptr, nullptr));
  // The metadata pages not loaded yet are cut off: the copy of the metadata reads short.
  std::filesystem::resize_file(source, 3 * 4096);

  log_capture_t log;
  // StartsWith leaves the rest of the message free, so the test does not depend on what follows
  // the opening words.
  EXPECT_THAT(messages_of([&] { m_factory->CloneMeta(HostPath(path), storage, false, nullptr); }),
              testing::Contains(testing::StartsWith("Retrieved less bytes from the storage")));
  // The target goes away although it existed before the call: its old content was lost at the
  // truncation, so there is nothing left to keep.
  EXPECT_FALSE(testsupport::exists(path));
  const std::string text = log.text();
  EXPECT_NE(text.find("Metafile  '" + path + "' already exists, truncating it"), std::string::npos) << text;
  EXPECT_NE(text.find("Attempt to clone storage meta has failed, target storage: [HostFS://" + path + "]."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Deleting file [" + path + "]."), std::string::npos) << text;
}

TEST_F(HtStgFactoryMaintenanceTest, CloneMetaOfAClosedStorageFailsBeforeTheTargetIsTouched) {
  const std::string source = Path("Job.ksf");
  WriteSource(source, false);
  const std::string path = Path("clone.ksf");
  // Short known content: were the target opened for truncation, these four bytes would be gone.
  testsupport::write_file(path, "keep");
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  const auto closed = current_format::AsStg(m_factory->Open4Read(HostPath(source), layer, nullptr, nullptr));
  // The object stays valid after Close, so the clone is handed a storage that exists but can no
  // longer be read.
  closed->Close();

  log_capture_t log;
  // MatchesRegex covers the whole message, and the ".*" leaves open how the storage names itself.
  EXPECT_THAT(testsupport::first_msg_of([&] { m_factory->CloneMeta(HostPath(path), closed, false, nullptr); }),
              testing::MatchesRegex("Storage '.*' is closed\\."));
  EXPECT_EQ(testsupport::read_file(path), "keep");
  const std::string text = log.text();
  // The failed attempt is still logged although the target was left alone; the missing truncation
  // line below shows how early the failure came.
  EXPECT_NE(text.find("Attempt to clone storage meta has failed, target storage: [HostFS://" + path + "]."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("truncating it"), std::string::npos) << text;
}

// The builder's storage of "folder/DISK.img" with five blocks and cluster alignment 3.
const std::string& builder_image() {
  // Built once per test program, on first use. If the builder throws, the static stays
  // uninitialized and the next call tries again.
  static const std::string image =
      stgtest::python_fixture("stg_image_builder.py", itemlayertest::fib_spec("image"));
  return image;
}

// Where the builder's docstring puts the two snapshot slots and the two banks of slot A.
constexpr std::uint64_t kSlotSize = 524288;
// 4096 + 4194304 + 4096 = 4202496 bytes.
constexpr std::uint64_t kBankSize = 4096 + 1024 * 4096 + 4096;
// The areas follow one another without gaps: slot A ends at 4096 + 524288 = 528384, where slot B
// begins; slot B ends at 1052672, where bank 0 begins; bank 0 ends at 1052672 + 4202496 = 5255168,
// where bank 1 begins.
constexpr std::uint64_t kSlotA = 4096;
constexpr std::uint64_t kSlotB = 528384;
constexpr std::uint64_t kBank0 = 1052672;
constexpr std::uint64_t kBank1 = 5255168;

TEST_F(HtStgFactoryMaintenanceTest, QueriesReadTheFormatPageAndMetadataOfAStorageWrittenFromTheLayouts) {
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, builder_image());
  const CStgPath stgPath = HostPath(path);

  EXPECT_EQ(m_factory->GetClusterAlign(stgPath), 3u);
  EXPECT_EQ(m_factory->GetStgMetaVersion(stgPath), 1u) << "the builder's snapshot holds version 1";

  // The expected digests are computed from the plain bytes and not taken from the storage, so the
  // export is checked against an independent source.
  std::vector<std::vector<std::uint8_t>> expected;
  const std::string& plain = itemlayertest::fib_plain();
  for (std::size_t at = 0; at < plain.size(); at += kBlock) {
    const auto digest =
        alglib::calc::CalcMd5Digest(plain.data() + at, std::min<std::size_t>(kBlock, plain.size() - at));
    expected.emplace_back(digest.begin(), digest.end());
  }
  // The order in which the export lists the blocks is not part of what is checked, so both lists
  // are sorted before they are compared.
  std::sort(expected.begin(), expected.end());
  // Starts with one digest already in the list, a single byte that cannot equal an MD5 digest, to
  // tell appending from replacing.
  block_digests_t digests = {{0xAA}};
  m_factory->ExportBlockDigests(stgPath, digests);
  ASSERT_EQ(digests.size(), 1 + expected.size()) << "appended to what the list held";
  EXPECT_EQ(digests.front(), std::vector<std::uint8_t>{0xAA});
  block_digests_t exported(digests.begin() + 1, digests.end());
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported, expected);

  const auto locations = std::make_shared<meta_locations_t>();
  log_capture_t log;
  m_factory->RetrieveMetaLocationOffsets(stgPath, locations);
  // The order is slot A, its two banks, then slot B, so it does not follow the offsets: slot B
  // lies before both banks in the file. No banks are expected for slot B.
  EXPECT_THAT(*locations, ElementsAre(Pair(kSlotA, kSlotSize), Pair(kBank0, kBankSize), Pair(kBank1, kBankSize),
                                      Pair(kSlotB, kSlotSize)));
  EXPECT_NE(log.text().find("Standard block size: \"65536\"."), std::string::npos) << log.text();
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), builder_image())) << "queries change nothing";
}

TEST_F(HtStgFactoryMaintenanceTest, QueriesOfAnUninitializedStorageFailWithTheFactorysLines) {
  const std::string path = Path("Job.ksf");
  // A copy, because builder_image() returns the one image shared by the tests and the next line
  // changes a byte.
  std::string image = builder_image();
  image[4] = 0;  // the format page's initialized word
  testsupport::write_file(path, image);
  const CStgPath stgPath = HostPath(path);

  // Called twice, once for the exception's type and once for its text, since messages_of reports
  // only the messages.
  EXPECT_THROW(m_factory->GetClusterAlign(stgPath), tstg::CTStgNotInitExc);
  EXPECT_EQ(messages_of([&] { m_factory->GetClusterAlign(stgPath); }),
            std::vector<std::string>{"Storage not initialized."});
  // The version and digest queries put a line of their own after the cause, while GetClusterAlign
  // above passes the cause on alone.
  EXPECT_EQ(messages_of([&] { m_factory->GetStgMetaVersion(stgPath); }),
            (std::vector<std::string>{"Storage not initialized.", "Failed to retrieve metadata version from storage"}));
  block_digests_t digests;
  EXPECT_EQ(messages_of([&] { m_factory->ExportBlockDigests(stgPath, digests); }),
            (std::vector<std::string>{"Storage not initialized.",
                                      "Failed to export block digests. Storage: [" + path + "]"}));
  // This query is checked through its line records instead of plain messages, because the trace
  // flag of the last line matters too.
  const auto lines = stgregtest::lines_of(
      [&] { m_factory->RetrieveMetaLocationOffsets(stgPath, std::make_shared<meta_locations_t>()); });
  // An assertion and not an expectation: the lines below index the list.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Storage not initialized.");
  EXPECT_EQ(lines[1].text, "Failed to load meta location info");
  EXPECT_EQ(lines[2].text, "Failed to retrieve meta location info");
  EXPECT_TRUE(lines[2].trace);
}

TEST_F(HtStgFactoryMaintenanceTest, MetaLocationsNeedAReadableVersion) {
  // The version is the first four bytes of the file, lowest byte first. The literals are built
  // with an explicit length of 4, because without it the string would end at the first zero byte
  // and hold one byte instead of four.
  const struct {
    std::string bytes;
    const char* version;
  } cases[] = {
      {stgregtest::legacy_storage_image(1), "1"},
      {std::string("\x08\x00\x00\x00", 4), "8"},
      {std::string("\x02\x00\x00\x00", 4), "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string path = Path("v.ksf");
    testsupport::write_file(path, c.bytes);
    const auto locations = std::make_shared<meta_locations_t>();
    const auto lines = stgregtest::lines_of([&] { m_factory->RetrieveMetaLocationOffsets(HostPath(path), locations); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string("Storage (version: '") + c.version + "') doesn't support collect meta info.");
    EXPECT_EQ(lines[1].text, "Failed to retrieve meta location info");
    EXPECT_TRUE(lines[1].trace);
    // The caller's list must stay untouched when the version is refused, with no partly collected
    // entries.
    EXPECT_TRUE(locations->empty());
  }
}

// An object of the root written in one update and read back through the same storage.
void WriteObject(obj_stg::IObjStg& objStg, const std::string& name, const std::string& bytes) {
  // The empty list in SObjPath{{}, name} places the object directly in the root. The lambda holds
  // name and bytes by reference, so it is usable only while this call lasts.
  objStg.Update({objstgtest::update([&](obj_stg::IObjStgUpdater& updater) {
    updater.WriteObject(obj_stg::SObjPath{{}, name}, objstgtest::buffer_of(bytes));
  })});
}

std::vector<std::string> RootObjects(obj_stg::IObjStg& objStg) {
  std::vector<obj_stg::SObjPath> found;
  // A default SObjPath stands for the root. Names come back in the order of the enumeration; the
  // tests compare lists of at most one name, so they do not depend on it.
  objStg.EnumObjects(obj_stg::SObjPath{}, found);
  std::vector<std::string> names;
  for (const auto& path : found) names.push_back(path.name);
  return names;
}

TEST_F(HtStgFactoryMaintenanceTest, AnObjectStorageOnAMissingPathIsFormattedWithQuarterMebibyteBlocksAndReopens) {
  const std::string path = Path("objects.ksf");
  // Spans two blocks of the object storage's size, not of any other.
  const std::string bytes = objstgtest::random_bytes(CHtStgFactory::kObjStgBlockSize + 1000, 7);
  {
    log_capture_t log;
    // The storage lives only inside this block. It is released before the file is queried and
    // reopened below, so the later reads come from the file.
    const auto objStg = m_factory->OpenObjectStorage(HostPath(path));
    EXPECT_NE(log.text().find("File [" + path + "] does not exist."), std::string::npos) << log.text();
    WriteObject(*objStg, "a.bin", bytes);
  }
  EXPECT_EQ(m_factory->GetClusterAlign(HostPath(path)), 3u);
  EXPECT_EQ(OpenRead(path)->GetStdBlockSize(), CHtStgFactory::kObjStgBlockSize);

  // A new capture, so that the "does not exist" line of the first open cannot be mistaken for one
  // from the reopening.
  log_capture_t log;
  const auto reopened = m_factory->OpenObjectStorage(HostPath(path));
  EXPECT_EQ(log.text().find("does not exist"), std::string::npos) << log.text();
  EXPECT_EQ(RootObjects(*reopened), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(objstgtest::text_of(*reopened->ReadObject(obj_stg::SObjPath{{}, "a.bin"})), bytes);
}

TEST_F(HtStgFactoryMaintenanceTest, AnObjectStorageFileWithoutAnInitializedHeaderIsFormattedAnew) {
  const std::string path = Path("objects.ksf");
  std::string uninitialized;
  {
    // The storage is a temporary that ends with this statement, so the file is read on the next
    // line with no writer left on it. "old.bin" is there to be missed later: a storage that was
    // formatted anew cannot list it.
    WriteObject(*m_factory->OpenObjectStorage(HostPath(path)), "old.bin", "old");
    uninitialized = testsupport::read_file(path);
    uninitialized[4] = 0;  // the format page's initialized word
  }
  // The last case has two bytes where the version word needs four, again with an explicit length
  // because of the zero byte.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"format page not initialized", uninitialized},
      // What a format that failed right after creating the file leaves behind.
      {"empty file", std::string()},
      {"cut inside the version word", std::string("\x05\x00", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces whatever the previous case left at the path, so each case starts from its own
    // bytes.
    testsupport::write_file(path, c.bytes);
    {
      const auto objStg = m_factory->OpenObjectStorage(HostPath(path));
      // An empty root shows that the file was formatted and not merely repaired; for the first
      // case "old.bin" would otherwise reappear.
      EXPECT_TRUE(RootObjects(*objStg).empty());
      WriteObject(*objStg, "new.bin", "new");
    }
    EXPECT_EQ(OpenRead(path)->GetStdBlockSize(), CHtStgFactory::kObjStgBlockSize);
    // Opened once more after the writer is gone: the newly formatted storage must be found
    // initialized and keep its object instead of being formatted a second time.
    EXPECT_EQ(RootObjects(*m_factory->OpenObjectStorage(HostPath(path))), std::vector<std::string>{"new.bin"});
  }
}

TEST_F(HtStgFactoryMaintenanceTest, AnObjectStorageOfAnOlderVersionIsRefusedAndLeftAsItIs) {
  const std::string path = Path("objects.ksf");
  // Version word 4, then a nonzero word where the test above put a zero byte, so this file does
  // not count as uninitialized and must not be formatted over.
  const std::string bytes("\x04\x00\x00\x00\x01\x02\x03\x04", 8);
  testsupport::write_file(path, bytes);
  EXPECT_EQ(messages_of([&] { m_factory->OpenObjectStorage(HostPath(path)); }),
            std::vector<std::string>{"Object storage upgrade is not supported."});
  // The refusal must come before anything is written, since the file may hold objects that a
  // format would destroy.
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), bytes));
}

}  // namespace
}  // namespace stglib::htmainttest
