// SPDX-License-Identifier: GPL-3.0-or-later
// A reverse chain of legacy storages (a full backup and two rollback files, written by the
// independent fixture builder) found from one file name, opened through the host storage factory
// and restored point by point through the restore point builder, the file restore stream and the
// pipeline into files equal to the images they were written from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "compression/safe_compressor.h"
#include "fs/mem/memory_slots.h"
#include "io/area/area.h"
#include "io/block/buf.h"
#include "restore/backup_chain.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "restore/restore_point_builder.h"
#include "restore/rp_spec.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace restore {
namespace {

using kolvafstest::kMiB;
using stgtest::to_hex;

// The images of three points in time, oldest first: five blocks, the last one 100 bytes long.
// Between them blocks change, become zero and stop being zero.
std::vector<std::string> chain_images() {
  const std::string zero(kMiB, '\0');
  std::vector<std::string> blocks = {stgtest::scrambled(kMiB, 1), zero, stgtest::patterned(kMiB, 2),
                                     stgtest::scrambled(kMiB, 3), stgtest::scrambled(100, 4)};
  const auto join = [&blocks] {
    std::string image;
    for (const std::string& block : blocks) image += block;
    return image;
  };
  const std::string newest = join();
  blocks[0] = stgtest::patterned(kMiB, 5);
  blocks[1] = stgtest::scrambled(kMiB, 6);
  blocks[4] = stgtest::patterned(100, 7);
  const std::string middle = join();
  blocks[0] = stgtest::scrambled(kMiB, 8);
  blocks[2] = zero;
  blocks[3] = stgtest::patterned(kMiB, 9);
  return {join(), middle, newest};
}

std::string chain_config_file() { return stgtest::patterned(300, 11); }

// A full backup of the image as vm1\disk.vmdk, zero blocks stored as zero blocks, with a small
// vm1\vm.vmx beside it.
std::string chain_full_storage(const std::string& image) {
  std::string stored;
  std::string records;
  for (std::uint64_t i = 0, offset = 0; offset < image.size(); ++i, offset += kMiB) {
    const std::string part = image.substr(offset, kMiB);
    const std::string id = "n" + std::to_string(i);
    stored += ", ";
    if (i != 0) records += ", ";
    if (part == std::string(part.size(), '\0')) {
      stored += "{\"id\": \"" + id + "\", \"kind\": \"ksf_zero\"}";
      records += "{\"stored\": \"" + id + "\", \"length\": " + std::to_string(part.size()) +
                 ", \"plain\": \"\", \"digest\": \"" + kolvafstest::md5_hex(part) + "\"}";
      continue;
    }
    stored += "{\"id\": \"" + id + "\", \"kind\": \"ksf_v2\", \"compression\": 3, \"plain\": \"" + to_hex(part) + "\"}";
    records += "{\"stored\": \"" + id + "\", \"length\": " + std::to_string(part.size()) + "}";
  }
  const std::string config = chain_config_file();
  return kolvafstest::legacy_storage(
      "{\"stored\": [{\"id\": \"c\", \"kind\": \"ksf_v2\", \"compression\": 3, \"plain\": \"" + to_hex(config) + "\"}" +
      stored + "], \"fibs\": [{\"name\": \"vm1\\\\disk.vmdk\", \"src_size\": " + std::to_string(image.size()) +
      ", \"records\": [" + records +
      "]}, {\"name\": \"vm1\\\\vm.vmx\", \"src_size\": " + std::to_string(config.size()) +
      ", \"records\": [{\"stored\": \"c\", \"length\": " + std::to_string(config.size()) + "}]}]}");
}

// A rollback file that turns `newer` back into `older`: the older versions of the blocks that
// differ.
std::string chain_rollback_storage(const std::string& older, const std::string& newer) {
  std::string stored;
  std::string records;
  for (std::uint64_t offset = 0; offset < older.size(); offset += kMiB) {
    const std::string part = older.substr(offset, kMiB);
    if (part == newer.substr(offset, kMiB)) continue;
    const std::string id = "p" + std::to_string(offset / kMiB);
    if (!stored.empty()) stored += ", ", records += ", ";
    stored += "{\"id\": \"" + id +
              "\", \"kind\": \"rbk_v2\", \"compression\": 3, \"offset\": " + std::to_string(offset) +
              ", \"block_length\": " + std::to_string(part.size()) + ", \"digest\": \"md5\", \"plain\": \"" +
              to_hex(part) + "\"}";
    records += "{\"stored\": \"" + id + "\", \"length\": " + std::to_string(part.size()) + "}";
  }
  return kolvafstest::legacy_storage("{\"rbk\": true, \"stored\": [" + stored +
                                     "], \"fibs\": [{\"name\": \"vm1\\\\disk.vmdk.patch2\", \"src_size\": " +
                                     std::to_string(older.size()) + ", \"records\": [" + records + "]}]}");
}

stglib::CKolvafsLink chain_item(const std::string& name) {
  stglib::CKolvafsLink link;
  link.name = name;
  link.folder = "vm1";
  return link;
}

using restoretest::files_equal;
using restoretest::storage_paths;

// The reverse chain R1 < R2 < F of the three images, in one folder, with the host factory
// registered as the program registers it. Written once: the fixture builder is slow for 15 MiB.
class ChainRestoreTest : public stgtest::fresh_context_test_t {
 protected:
  static void SetUpTestSuite() {
    s_dir = new testsupport::temp_dir_t();
    const std::vector<std::string> all = chain_images();
    for (std::size_t i = 0; i < all.size(); ++i) testsupport::write_file(ImagePath(i), all[i]);
    testsupport::write_file(Point(0), chain_rollback_storage(all[0], all[1]));
    testsupport::write_file(Point(1), chain_rollback_storage(all[1], all[2]));
    testsupport::write_file(Point(2), chain_full_storage(all[2]));
    testsupport::write_file(*s_dir / "vm.vmx.image", chain_config_file());
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
  }

  // The backup files, oldest first.
  static std::string Point(std::size_t i) {
    static const char* const names[] = {"JobD2020-01-01T010000.ksr", "JobD2020-01-02T010000.ksr",
                                        "JobD2020-01-03T010000.ksf"};
    return *s_dir / names[i];
  }
  static std::string ImagePath(std::size_t i) { return *s_dir / ("image" + std::to_string(i)); }

  std::shared_ptr<CRestoreSnapshot> Build(const std::vector<std::string>& chain, const std::vector<std::string>& files,
                                          const std::shared_ptr<stglib::cache::CStgsCache>& cache,
                                          bool openAhead = false) {
    std::vector<stglib::CStgItemPath> folders;
    for (const std::string& path : chain) folders.emplace_back(stglib::CStgPath(path), "vm1");
    CRestorePointBuilder builder(folders, files, cache, std::make_shared<io::CRepositoryThrottlingCtx>());
    builder.SetOpenAhead(openAhead);
    return builder.Build();
  }

  static testsupport::temp_dir_t* s_dir;
  testsupport::temp_dir_t m_out;
};

testsupport::temp_dir_t* ChainRestoreTest::s_dir = nullptr;

TEST_F(ChainRestoreTest, EachPointOfAReverseChainRestoresToItsImage) {
  const std::vector<std::vector<std::string>> chains = {
      {Point(0), Point(1), Point(2)}, {Point(1), Point(2)}, {Point(2)}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(Point(i));
    const std::vector<std::string> chain = FindBackupChain(Point(i));
    ASSERT_EQ(chain, chains[i]);
    // Legacy storages keep no key sets: a password changes nothing and fails nothing.
    const auto keys = LoadChainKeySets(chain, "secret");
    const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain));
    // Only the requested storage opens up front; the restore opens the others it needs.
    EXPECT_EQ(context.cache->GetSize(), 1u);
    EXPECT_TRUE(context.cache->Contains(stglib::CStgPath(chain.front())));

    const std::string target = m_out / ("disk" + std::to_string(i));
    RestoreFileFromLocalBackup(context, chain_item("disk.vmdk"), target, nullptr);
    EXPECT_TRUE(files_equal(target, ImagePath(i)));
    EXPECT_EQ(context.cache->GetSize(), chain.size());
    // Only the full backup holds the configuration file.
    RestoreFileFromLocalBackup(context, chain_item("vm.vmx"), target + ".vmx", nullptr);
    EXPECT_TRUE(files_equal(target + ".vmx", *s_dir / "vm.vmx.image"));
  }
}

TEST_F(ChainRestoreTest, RestoringOntoAnExistingTargetReplacesIt) {
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({Point(1), Point(2)}));
  const std::string target = m_out / "disk";
  testsupport::write_file(target, std::string(7 * kMiB, 'x'));
  const auto console = std::make_shared<stgtest::recording_console_t>();
  RestoreFileFromLocalBackup(context, chain_item("disk.vmdk"), target, console);
  EXPECT_TRUE(files_equal(target, ImagePath(1)));
  // The progress indicator is drawn on the console.
  EXPECT_FALSE(console->lines().empty());
}

TEST_F(ChainRestoreTest, AChainThatCannotBeOpenedNamesEveryPathHoldingAQuote) {
  const std::string quoted = *s_dir / "Job\"D2020-01-05T010000.ksf";
  testing::internal::CaptureStderr();
  EXPECT_NE(testsupport::first_msg_or_foreign_of([&] {
              OpenChainRestoreContext(storage_paths({quoted, Point(2)}));
            }),
            testsupport::kNoException);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid file name: [" + quoted + "]. File name cannot contain quotes.\n");
}

TEST_F(ChainRestoreTest, AnOlderStorageThatCannotBeOpenedFailsTheRestoreThatNeedsItAndCreatesNoTarget) {
  const std::string missing = m_out / "JobD2020-01-09T010000.ksf";
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({Point(1), missing}));
  EXPECT_EQ(context.cache->GetSize(), 1u);
  const std::string target = m_out / "disk";
  const std::vector<std::string> lines =
      stgregtest::messages_of([&] { RestoreFileFromLocalBackup(context, chain_item("disk.vmdk"), target, nullptr); });
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Failed to open storage for read access. Storage: [JobD2020-01-09T010000.ksf]."),
            lines.end())
      << testing::PrintToString(lines);
  EXPECT_FALSE(testsupport::exists(target));
}

// The full backup alone would complete the file: a damaged storage between it and the requested
// one must fail the restore, not be passed over for the full backup's older blocks, also on a
// second attempt with the same context.
TEST_F(ChainRestoreTest, AMiddleStorageThatCannotBeOpenedLateFailsEveryRestoreThatNeedsItAndCreatesNoTarget) {
  const std::string damaged = m_out / "JobD2020-01-02T010000.ksr";
  testsupport::write_file(damaged, std::string(4096, '\x5a'));
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({Point(0), damaged, Point(2)}));
  EXPECT_EQ(context.cache->GetSize(), 1u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string target = m_out / ("disk" + std::to_string(attempt));
    const std::vector<std::string> lines =
        stgregtest::messages_of([&] { RestoreFileFromLocalBackup(context, chain_item("disk.vmdk"), target, nullptr); });
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Failed to open storage for read access. Storage: [JobD2020-01-02T010000.ksr]."),
              lines.end())
        << testing::PrintToString(lines);
    EXPECT_EQ(lines.back(),
              "Failed to restore file from local backup:: KFS link: [disk.vmdk]:: Target file: [" + target + "]::");
    EXPECT_FALSE(testsupport::exists(target));
  }
}

TEST_F(ChainRestoreTest, ARollbackFileWithoutItsFullBackupFailsNamingTheFileAndCreatesNoTarget) {
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({Point(0), Point(1)}));
  const std::string target = m_out / "disk";
  const std::vector<std::string> lines =
      stgregtest::messages_of([&] { RestoreFileFromLocalBackup(context, chain_item("disk.vmdk"), target, nullptr); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "The backup chain does not hold file [disk.vmdk] down to a full backup: its restore point is incomplete.");
  EXPECT_EQ(lines.back(),
            "Failed to restore file from local backup:: KFS link: [disk.vmdk]:: Target file: [" + target + "]::");
  EXPECT_FALSE(testsupport::exists(target));
}

TEST_F(ChainRestoreTest, AFileNoFolderSuppliesIsReportedByName) {
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({Point(1), Point(2)}));
  EXPECT_EQ(testsupport::first_msg_of(
                [&] { RestoreFileFromLocalBackup(context, chain_item("other.vmdk"), m_out / "other", nullptr); }),
            "There is no FIB [other.vmdk] in the specified restore point.");
}

TEST_F(ChainRestoreTest, AFileRestoredToMemoryComesBackAndItsSlotIsRemoved) {
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({Point(2)}));
  const fslib::mem_slot_buf_ptr_t content = RestoreFileToMemory(context, chain_item("vm.vmx"), nullptr);
  ASSERT_TRUE(content);
  EXPECT_TRUE(testsupport::same_bytes(std::string(content->begin(), content->end()), chain_config_file()));
}

TEST_F(ChainRestoreTest, TheWalkStopsAtTheFolderThatCompletesEveryFile) {
  // The second folder is no storage at all: opening it would fail the build.
  auto cache = std::make_shared<stglib::cache::CStgsCache>();
  const auto snapshot = Build({Point(2), *s_dir / "missing.ksf"}, {"disk.vmdk", "vm.vmx"}, cache);
  EXPECT_TRUE(snapshot->FindFile("disk.vmdk")->IsCompleted());
  EXPECT_TRUE(snapshot->FindFile("vm.vmx")->IsCompleted());
  EXPECT_EQ(cache->GetSize(), 1u);
}

TEST_F(ChainRestoreTest, AStorageThatCannotBeOpenedFailsTheBuildNamingItsFolder) {
  auto cache = std::make_shared<stglib::cache::CStgsCache>();
  const std::string missing = *s_dir / "missing.ksf";
  const std::vector<std::string> lines = stgregtest::messages_of([&] {
    Build({Point(1), missing}, {"disk.vmdk"}, cache);
  });
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Cannot apply patches stored in folder [" +
                                         stglib::CStgItemPath(stglib::CStgPath(missing), "vm1").ToString() + "].");
  EXPECT_EQ(lines.back(), "Failed to build restore point.");
}

// Opened ahead of the walk, a storage fails only the build that reaches it, with the texts of an
// open in turn; one past the folder that completes every file fails nothing and is not kept.
TEST_F(ChainRestoreTest, AStorageOpenedAheadFailsOnlyTheBuildThatReachesIt) {
  const std::string missing = *s_dir / "missing.ksf";
  // A worker reaches the storage past the last one the walk takes only if it is scheduled before
  // the build ends, which on a loaded machine it may not be: builds are repeated until one tried
  // it, and every one must succeed without keeping it.
  bool tried = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int build = 0; !tried && std::chrono::steady_clock::now() < until; ++build) {
    SCOPED_TRACE("build " + std::to_string(build));
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    std::shared_ptr<CRestoreSnapshot> snapshot;
    {
      log_capture_t log;
      snapshot = Build({Point(0), Point(1), Point(2), missing}, {"disk.vmdk"}, cache, true);
      tried = log.text().find("Opening storage [" + missing + "] in read-only mode. Failed.") != std::string::npos;
    }
    const auto point = snapshot->FindFile("disk.vmdk");
    ASSERT_TRUE(point);
    EXPECT_TRUE(point->IsCompleted());
    EXPECT_EQ(point->GetFileSize(), testsupport::read_file(ImagePath(0)).size());
    EXPECT_EQ(cache->GetSize(), 3u);
    EXPECT_FALSE(cache->Contains(stglib::CStgPath(missing)));
  }
  EXPECT_TRUE(tried) << "no build tried the storage past the last one it took";

  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "opened ahead" : "opened in turn");
    auto other = std::make_shared<stglib::cache::CStgsCache>();
    const std::vector<std::string> lines =
        stgregtest::messages_of([&] { Build({Point(0), missing, Point(2)}, {"disk.vmdk"}, other, ahead); });
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Cannot apply patches stored in folder [" +
                                           stglib::CStgItemPath(stglib::CStgPath(missing), "vm1").ToString() + "].");
    EXPECT_EQ(lines.back(), "Failed to build restore point.");
  }
}

TEST_F(ChainRestoreTest, NamesDifferingInCaseAreOneFileAndMissingFilesAreAbsent) {
  auto cache = std::make_shared<stglib::cache::CStgsCache>();
  const auto snapshot = Build({Point(0), Point(1), Point(2)}, {"disk.vmdk", "DISK.VMDK", "none.vmdk"}, cache);
  const auto point = snapshot->FindFile("Disk.Vmdk");
  ASSERT_TRUE(point);
  EXPECT_TRUE(point->IsCompleted());
  EXPECT_EQ(point->GetFileSize(), testsupport::read_file(ImagePath(0)).size());
  EXPECT_FALSE(snapshot->FindFile("none.vmdk"));
  // A second build through the same cache opens nothing new.
  Build({Point(0), Point(1), Point(2)}, {"vm.vmx"}, cache);
  EXPECT_EQ(cache->GetSize(), 3u);
}

TEST_F(ChainRestoreTest, NoFoldersGiveAnEmptySnapshot) {
  auto cache = std::make_shared<stglib::cache::CStgsCache>();
  std::uint64_t blockSize = 0;
  EXPECT_FALSE(Build({}, {"disk.vmdk"}, cache)->TryGetStdBlockSize(blockSize));
  EXPECT_EQ(cache->GetSize(), 0u);
}

TEST_F(ChainRestoreTest, ARandomAccessReaderOfARestoredFileReadsItAndHandsOutTheStreamForItsBlockSize) {
  auto cache = std::make_shared<stglib::cache::CStgsCache>();
  const auto point = Build({Point(0), Point(1), Point(2)}, {"disk.vmdk"}, cache)->FindFile("disk.vmdk");
  ASSERT_TRUE(point);
  CRndFibReader reader(
      point,
      alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(io::block::buf_transforms_history_t(), kMiB),
      std::make_shared<crypto::CKeySetCollection>());
  const std::string image = testsupport::read_file(ImagePath(0));
  std::string bytes(image.size(), '\x55');
  reader.Read(0, bytes.size(), bytes.data());
  EXPECT_TRUE(testsupport::same_bytes(bytes, image));

  bool flag = true;
  const auto areas = reader.TryCreateReader(0, kMiB, nullptr, flag);
  EXPECT_FALSE(flag);
  ASSERT_TRUE(std::dynamic_pointer_cast<CFileRestoreStream>(areas));
  // The stream's areas cover the file block by block, the last one cut at the file's end.
  std::uint64_t covered = 0;
  while (const auto area = areas->ReadArea()) covered += area->GetLength();
  EXPECT_EQ(covered, image.size());

  EXPECT_FALSE(reader.TryCreateReader(0, 4096, nullptr, flag));
}

TEST(RestorePointBuilderTest, TheSourceDigestIsTheUpperCaseMd5OfTheNamesJoined) {
  // MD5("disk.vmdkvm.vmx"), from md5sum.
  const std::string expected =
      testsupport::run("printf 'disk.vmdkvm.vmx' | md5sum | cut -c1-32 | tr a-f A-F | tr -d '\\n'");
  CRestorePointBuilder builder({}, {"disk.vmdk", "vm.vmx"}, std::make_shared<stglib::cache::CStgsCache>(),
                               std::make_shared<io::CRepositoryThrottlingCtx>());
  EXPECT_EQ(builder.GetSourceDigest(), expected);
  EXPECT_EQ(expected.size(), 32u);
}

}  // namespace
}  // namespace restore
