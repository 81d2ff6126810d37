// SPDX-License-Identifier: GPL-3.0-or-later
// Storages of the current format opened by path through the host storage factory: one written by
// the library's own write side, one by the independent builder from the byte layouts, and legacy
// storages upgraded on a read/write open.
#include "StgLib/stglib/current_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "compression/digest_engine.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace stglib::currentformattest {
namespace {

using itemlayertest::data_fib_block;
using itemlayertest::kBlock;
using itemlayertest::text_of;
using stgregtest::od_version_word;
using stgtest::test_restore_point_t;

// Exports the layers into one in-memory restore point and returns the file it puts together.
// Callers pass an increment before the file it builds on and expect the increment's blocks to win
// over that file's.
std::string restore(const std::string& name, const std::vector<std::shared_ptr<shared::IFileLayer>>& layers,
                    std::uint64_t blockSize = kBlock) {
  const auto point = std::make_shared<test_restore_point_t>(name, 0, blockSize);
  for (const auto& layer : layers) layer->ExportFileBase(point, false);
  point->SetCompleted(nullptr);
  return point->Restore();
}

// The builder's storage of "folder/DISK.img" with an increment "DISK.img.inc" whose block 0
// shares the FIB's stored block 1.
const std::string& builder_image() {
  // A function-local static, so the Python builder runs once per process and later callers share
  // the same bytes.
  static const std::string image = [] {
    std::string spec = itemlayertest::fib_spec("image");
    // Drops the closing brace of the JSON object so that the "increments" member can be appended;
    // the last brace of the added text closes the object again.
    spec.pop_back();
    spec += R"(,"increments":[{"name":"DISK.img.inc","fib_size":)" + std::to_string(4 * kBlock + 30000) +
            R"(,"entries":[{"fib":0,"type":0,"size":65536,"block":1}]}]})";
    return testsupport::run_python_fixture("stg_image_builder.py", spec);
  }();
  return image;
}

// Default options with Dedup switched off, used for the three files that the write test creates.
tstg::SFibRecordOptions write_options() {
  tstg::SFibRecordOptions options;
  options.Dedup = false;
  return options;
}

class CurrentFormatTest : public stgtest::fresh_context_test_t {
 protected:
  std::string Path(const std::string& name) const { return m_dir / name; }

  // For tests that need neither the partition layer, which is dropped here, nor an archive reader.
  // The archive test calls Open4Read itself because it has to pass one.
  std::shared_ptr<shared::IRestoreStg> OpenRead(const std::string& path) {
    std::shared_ptr<shared::IStgPartitionLayer> layer;
    return m_factory->Open4Read(CStgPath("HostFS", path, fslib::extent_location_t()), layer, nullptr, nullptr);
  }

  // Declared before the factory, so it is destroyed after it: the directory is still there while
  // the factory goes away.
  testsupport::temp_dir_t m_dir;
  std::shared_ptr<CHtStgFactory> m_factory = stgregtest::make_host_factory();
};

TEST_F(CurrentFormatTest, AStorageWrittenFromTheLayoutsOpensByPathAndRestoresEveryFile) {
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, builder_image());
  const auto storage = OpenRead(path);
  // AsStg doubles as the format check: it gives null for a legacy storage, as the test of the
  // interrupted upgrade shows.
  ASSERT_NE(current_format::AsStg(storage), nullptr);
  EXPECT_EQ(storage->GetStdBlockSize(), kBlock);

  const auto fib = storage->TryGetFileLayer("folder", "DISK.img");
  ASSERT_NE(fib, nullptr);
  const std::string plain = itemlayertest::fib_plain();
  EXPECT_TRUE(restore("DISK.img", {fib}) == plain);

  const auto increment = storage->TryGetFileLayer("folder", "DISK.img.inc");
  ASSERT_NE(std::dynamic_pointer_cast<tstg::IIncrement>(increment), nullptr);
  std::string expected = plain;
  // The increment's entry for block 0 points to the stored block 1 of the base file, so the merged
  // file begins with that block's bytes twice. Blocks without an entry come from the base.
  expected.replace(0, kBlock, plain.substr(kBlock, kBlock));
  EXPECT_TRUE(restore("DISK.img", {increment, fib}) == expected);
  // A missing file is reported as null and not as an exception, so callers have to check the
  // result.
  EXPECT_EQ(storage->TryGetFileLayer("folder", "absent"), nullptr);

  // The registry's views of the opened storage.
  const auto current = current_format::AsStg(storage);
  // Converting to the current-format view and back must give the same object, not a second wrapper
  // around the storage.
  EXPECT_EQ(current_format::AsRestoreStg(current), storage);
  EXPECT_NE(storage->GetStgPartitions(), nullptr);
  EXPECT_TRUE(storage->NeedsClose());
  storage->Close();
  // After Close a lookup throws even for a file that exists, so a closed storage cannot be
  // mistaken for one that lacks the file.
  EXPECT_THAT(testsupport::first_msg_of([&] { storage->TryGetFileLayer("folder", "DISK.img"); }),
              testing::MatchesRegex("Storage '.*' is closed\\."));
}

TEST_F(CurrentFormatTest, AStorageWrittenByTheLibraryThroughTheFactoryReopensAndRestoresEveryFile) {
  const std::string path = Path("New.ksf");
  // Two full blocks and a tail of 1000 bytes, so the write covers both whole blocks and a short
  // last one.
  const std::string big = text_of(1, kBlock) + text_of(2, kBlock) + text_of(3, 1000);
  const std::string small = text_of(9, 700);
  {
    const auto storage =
        m_factory->Open4Write(CStgPath("HostFS", path, fslib::extent_location_t()), kBlock, 3, nullptr, nullptr);
    ASSERT_NE(std::dynamic_pointer_cast<tstg::CTStg>(storage), nullptr);
    const auto& internals = std::dynamic_pointer_cast<tstg::CTStg>(storage)->GetInternals();
    // One call creates both levels: the code below fetches {"vm", "disks"} as well as {"vm"}
    // without creating either.
    storage->CreateFolder("vm/disks");
    bool opened = false;
    const auto folder = internals->GetMeta().GetDir()->GetFolder({"vm", "disks"});
    const auto fib = tstg::OpenIntFibForUpdate("vm/disks", folder->CreateIntFib("big.vmdk", nullptr, opened), internals,
                                               write_options());
    // Runs for i = 0, 1 and 2. On the last pass substr stops at the end of the string and yields
    // the 1000 remaining bytes.
    for (std::uint64_t i = 0; i * kBlock < big.size(); ++i)
      fib->AppendBlock(data_fib_block(i, big.substr(i * kBlock, kBlock)));
    fib->Complete();
    const auto other = tstg::OpenIntFibForUpdate(
        "vm", internals->GetMeta().GetDir()->GetFolder({"vm"})->CreateIntFib("small.nvram", nullptr, opened), internals,
        write_options());
    other->AppendBlock(data_fib_block(0, small));
    other->Complete();
    const auto increment = tstg::OpenIncrementForUpdate("vm/disks", folder->CreateIncrement("big.vmdk.inc", opened),
                                                        internals, write_options());
    // Block 1 is the sole block written to the increment; blocks 0 and 2 of the newer file have to
    // come from big.vmdk when both layers are restored.
    increment->WriteBlock(data_fib_block(1, text_of(20, kBlock)));
    // Passes the size of the whole file, not the amount written: the increment holds one block but
    // describes a file of two blocks and 1000 bytes.
    increment->Complete(big.size());
    storage->GetMetaPtr()->Flush(false, std::string());
    storage->Close();
  }
  // Read from the file itself after the storage was closed, so it checks what reached the disk and
  // not what the objects hold in memory.
  EXPECT_EQ(od_version_word(path), "12");

  {
    const auto storage = OpenRead(path);
    const auto fib = storage->TryGetFileLayer("vm/disks", "big.vmdk");
    ASSERT_NE(fib, nullptr);
    EXPECT_TRUE(restore("big.vmdk", {fib}) == big);
    const auto increment = storage->TryGetFileLayer("vm/disks", "big.vmdk.inc");
    ASSERT_NE(increment, nullptr);
    std::string newer = big;
    // The offset and the length are both kBlock, so this replaces block 1, the one the increment
    // wrote, and leaves the first block and the tail as they were.
    newer.replace(kBlock, kBlock, text_of(20, kBlock));
    EXPECT_TRUE(restore("big.vmdk", {increment, fib}) == newer);
    const auto nvram = storage->TryGetFileLayer("vm", "small.nvram");
    ASSERT_NE(nvram, nullptr);
    EXPECT_TRUE(restore("small.nvram", {nvram}) == small);
  }

  // With the readers gone, a read/write open finds the storage and keeps what it holds.
  const auto again =
      m_factory->Open4Write(CStgPath("HostFS", path, fslib::extent_location_t()), 1048576, 0, nullptr, nullptr);
  EXPECT_EQ(again->GetStdBlockSize(), kBlock) << "an existing storage keeps its block size";
  // The lookup after the read/write open shows that Open4Write did not start an empty storage over
  // the existing file.
  EXPECT_TRUE(restore("small.nvram", {again->TryGetFileLayer("vm", "small.nvram")}) == small);
}

TEST_F(CurrentFormatTest, TheFactoryListsTheItemsOfAStorageWrittenFromTheLayouts) {
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, builder_image());
  // The list starts with a foreign entry to show that GetStgDir replaces its content: the result
  // has 2 items, not 3.
  std::vector<tstg::SStgItemInfo> items = {{1, "earlier", 0}};
  m_factory->GetStgDir(CStgPath(path), items);
  ASSERT_EQ(items.size(), 2u);
  // Plain files are listed as kind 3 and increments as kind 5, with the full path starting at a
  // slash.
  EXPECT_EQ(items[0].kind, 3);
  EXPECT_EQ(items[0].name, "/folder/DISK.img");
  EXPECT_EQ(items[0].size, itemlayertest::fib_plain().size());
  EXPECT_EQ(items[1].kind, 5);
  EXPECT_EQ(items[1].name, "/folder/DISK.img.inc");

  testsupport::write_file(path, stginttest::uninitialized_image());
  log_capture_t log;
  // The list still holds the two items from before. For a storage that was not initialized the
  // call does not throw: it empties the list and leaves a message in the log.
  m_factory->GetStgDir(CStgPath(path), items);
  EXPECT_TRUE(items.empty());
  EXPECT_NE(log.text().find("Storage is not initialized"), std::string::npos) << log.text();
}

// The archive of one backup: serves every archived block as the given bytes and records which
// item asked.
class recording_archive_t : public shared::IArchBackupReader, public shared::IArchBlockReader {
 public:
  explicit recording_archive_t(std::string bytes) : m_bytes(std::move(bytes)) {}

  std::shared_ptr<shared::IArchBlockReader> CreateArchBlockReader(const std::string& itemText,
                                                                  const std::string& itemName,
                                                                  std::uint64_t blockSize) override {
    items.push_back(itemText + "|" + itemName + "|" + std::to_string(blockSize));
    // Builds a pointer that owns nothing: it shares an empty owner and merely points to this
    // object. The archive is already owned by the test, and a second owner would delete it twice.
    // The reader is therefore valid only while the test keeps the archive alive.
    return std::shared_ptr<shared::IArchBlockReader>(std::shared_ptr<void>(), this);
  }
  // Returns the same bytes whatever index is asked for, so the restored content alone cannot
  // reveal a wrong index; the recorded list does that.
  io::block::data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t, std::uint32_t,
                                            const pool::pooled_buffer_t&, const std::shared_ptr<crypto::CKeySetId>&,
                                            std::uint32_t, const std::string&) override {
    blocks.push_back(blockIndex);
    return itemlayertest::plain_block(m_bytes);
  }
  io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                   std::uint32_t, const pool::pooled_buffer_t&,
                                                   const std::shared_ptr<crypto::CKeySetId>&, std::uint32_t) override {
    // Makes a test fail if the code under test reads part of a block, a path that these tests do
    // not expect.
    throw std::runtime_error("not used");
  }

  // One entry per reader created, in the form item text, item name and block size joined by "|".
  std::vector<std::string> items;
  std::vector<std::uint64_t> blocks;

 private:
  std::string m_bytes;
};

TEST_F(CurrentFormatTest, ArchivedBlocksAreReadThroughTheArchiveReaderTheFactoryWasGiven) {
  // The seed 77 appears again as "data":77 in the entry below, whose digest is the MD5 of these
  // same bytes. The string served by the archive thus matches what the storage recorded for the
  // block.
  const std::string archived = text_of(77, kBlock);
  std::string spec = itemlayertest::fib_spec("image");
  spec.pop_back();
  // Type 3 marks a block whose bytes come from the archive, unlike the type 0 entry in
  // builder_image that names a block inside the storage.
  spec += R"(,"increments":[{"name":"DISK.img.inc","fib_size":)" + std::to_string(4 * kBlock + 30000) +
          R"(,"entries":[{"fib":1,"type":3,"size":65536,"data":77,"digest":")" +
          testsupport::hex(alglib::calc::CalcMd5Digest(archived.data(), archived.size())) + R"("}]}]})";
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, testsupport::run_python_fixture("stg_image_builder.py", spec));

  const auto archive = std::make_shared<recording_archive_t>(archived);
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  const auto storage =
      m_factory->Open4Read(CStgPath("HostFS", path, fslib::extent_location_t()), layer, nullptr, archive);
  const auto fib = storage->TryGetFileLayer("folder", "DISK.img");
  const auto increment = storage->TryGetFileLayer("folder", "DISK.img.inc");
  ASSERT_NE(increment, nullptr);
  std::string expected = itemlayertest::fib_plain();
  expected.replace(kBlock, kBlock, archived);
  EXPECT_TRUE(restore("DISK.img", {increment, fib}) == expected);
  // Exactly one request, for block 1: the other blocks of the restored file were served without
  // asking the archive.
  EXPECT_EQ(archive->blocks, std::vector<std::uint64_t>{1});
  ASSERT_EQ(archive->items.size(), 1u);
  EXPECT_THAT(archive->items[0], testing::HasSubstr("DISK.img.inc|65536"));
}

TEST_F(CurrentFormatTest, VerifyingTheMetadataLoadsItAndAnUninitializedStorageFails) {
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, builder_image());
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  m_factory->VerifyMeta(CStgPath(path), layer);
  EXPECT_NE(layer, nullptr);

  testsupport::write_file(path, stginttest::uninitialized_image());
  // Cleared so that the failing call does not start with the layer left over from the successful
  // one.
  layer.reset();
  // The messages run from the cause outwards: first the reason, then the context that names the
  // storage.
  EXPECT_EQ(
      stgregtest::messages_of([&] { m_factory->VerifyMeta(CStgPath(path), layer); }),
      (std::vector<std::string>{"Storage not initialized.", "Failed to verify storage [" + path + "] metadata."}));
}

TEST_F(CurrentFormatTest, AnUnencryptedStorageHasNoKeySets) {
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, builder_image());
  key_sets_t keySets;
  // Asking an unencrypted storage is not an error; the call returns normally and leaves the
  // collection empty.
  m_factory->RetrieveKeySetsFromEncryptedStorage(CStgPath(path), keySets);
  EXPECT_TRUE(keySets.empty());
}

// A legacy storage of version 1 whose FIB is one full 1 MiB block and a short one.
std::string upgradable_legacy_image(const std::string& first, const std::string& second) {
  // The double backslash stands in a raw string, so JSON receives it as an escape for a single
  // one. The name vm1\disk.vmdk is later found as file "disk.vmdk" in folder "vm1".
  return kolvafstest::legacy_storage(R"({"version": 1, "digest": "md5", "stored": [)"
                                     R"(  {"id": "a", "kind": "ksf_v2", "compression": 3, "plain": ")" +
                                     stgtest::to_hex(first) +
                                     R"("},)"
                                     R"(  {"id": "b", "kind": "ksf_v2", "compression": 3, "plain": ")" +
                                     stgtest::to_hex(second) +
                                     R"("}],)"
                                     R"( "fibs": [{"name": "vm1\\disk.vmdk", "records": [)"
                                     R"(    {"stored": "a", "length": )" +
                                     std::to_string(first.size()) + R"(}, {"stored": "b", "length": )" +
                                     std::to_string(second.size()) + "}]}]}");
}

TEST_F(CurrentFormatTest, AReadWriteOpenUpgradesAVersionOneLegacyStorageInPlace) {
  // The first record fills a block of 1048576 bytes exactly and the second is a short tail. This
  // layout fits the upgraded storage; the records of 4096 and 3000 bytes in the failure test do
  // not.
  const std::string first = stgtest::patterned(1048576, 1);
  const std::string second = stgtest::patterned(3000, 2);
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, upgradable_legacy_image(first, second));
  // Makes sure the file starts out as version 1; otherwise the check for 12 at the end would prove
  // nothing about an upgrade.
  ASSERT_EQ(od_version_word(path), "1");

  log_capture_t log;
  const auto storage =
      m_factory->Open4Write(CStgPath("HostFS", path, fslib::extent_location_t()), 1048576, 0, nullptr, nullptr);
  EXPECT_NE(log.text().find("Storage was successfully upgraded."), std::string::npos) << log.text();
  EXPECT_EQ(storage->GetStdBlockSize(), 1048576u);
  const auto fib = storage->TryGetFileLayer("vm1", "disk.vmdk");
  ASSERT_NE(fib, nullptr);
  EXPECT_TRUE(restore("disk.vmdk", {fib}, 1048576) == first + second);
  storage->Close();
  // Reads the file at the same path after Close, which shows that the upgrade changed this storage
  // and did not put the result beside it.
  EXPECT_EQ(od_version_word(path), "12");
}

// An upgrade head file written from its layout: "UPGHEAD1", the old size, H, F, the new first
// piece, the old head and the MD5 of all of it.
std::string head_file(std::uint64_t oldSize, const std::string& first, const std::string& head) {
  std::string out = "UPGHEAD1";
  // Numbers are written with the lowest byte first: a size of 7096, which is 0x1BB8, becomes B8 1B
  // followed by six zero bytes.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((oldSize >> (8 * i)) & 0xFF);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((std::uint64_t{head.size()} >> (8 * i)) & 0xFF);
  // This length takes 4 bytes while the two sizes before it take 8, so the first piece begins at
  // offset 8 + 8 + 8 + 4 = 28.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((std::uint32_t(first.size()) >> (8 * i)) & 0xFF);
  out += first + head;
  // Computed before the digest is appended, so it covers the marker, the numbers and both pieces
  // but not itself.
  const auto digest = alglib::calc::CalcMd5Digest(out.data(), out.size());
  return out + std::string(digest.begin(), digest.end());
}

TEST_F(CurrentFormatTest, AnUpgradeCutShortIsPutBackBeforeTheVersionWordIsRead) {
  // The copy of a new head over a legacy storage stopped while its first piece was written: the
  // version word already reads as the current format, the rest of the page does not.
  const std::string legacy = stgregtest::legacy_storage_image(1);
  const std::string copied = builder_image();
  std::string newFirst = copied.substr(0, 4096);
  // Changes the last byte of the saved first piece, so the first 4096 bytes of the storage differ
  // from it although their version word is already the new one. This stands for a piece that was
  // written in part.
  newFirst.back() = static_cast<char>(newFirst.back() ^ 0x5A);
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, copied);
  testsupport::write_file(path + ".upgrade.head", head_file(legacy.size(), newFirst, legacy));
  ASSERT_EQ(od_version_word(path), "12");

  std::shared_ptr<shared::IStgPartitionLayer> layer;
  const auto storage = m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr);
  EXPECT_EQ(current_format::AsStg(storage), nullptr) << "the legacy storage is back";
  const auto fib = storage->TryGetFileLayer("vm1", "disk.vmdk");
  ASSERT_NE(fib, nullptr);
  // The legacy file consists of two records of 4096 and 3000 bytes, 7096 in total, so its records
  // were read and not just its header.
  EXPECT_EQ(fib->GetSrcFileSize(), 4096u + 3000u);
  // Compares the whole file, so its length has to return to that of the legacy storage as well;
  // bytes left behind from the copy would fail here.
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), legacy));
  EXPECT_FALSE(testsupport::exists(path + ".upgrade.head"));
}

// A head file beside a storage whose lock another holder has belongs to an upgrade at work, here in
// the middle of its copy: the new metadata is in place behind the first piece, which is still legacy. Putting the
// legacy head back and removing the head file would let the copy's last piece land on a legacy head
// with no copy left to undo it: every open, listing and query fails instead and changes nothing.
TEST_F(CurrentFormatTest, AStorageBeingUpgradedElsewhereIsNeitherRepairedNorRead) {
  const std::string legacy = stgregtest::legacy_storage_image(1);
  const std::string copied = builder_image();
  // These two checks guard the setup: the new image must reach beyond the first piece of 4096
  // bytes, and the legacy image must fit inside it, or the file built below would not show a copy
  // halfway through.
  ASSERT_GT(copied.size(), 4096u);
  ASSERT_LT(legacy.size(), 4096u);
  // The legacy bytes come first, followed by the new image from that same offset on, so the file
  // has the new length while its version word is still the legacy one.
  const std::string midCopy = legacy + copied.substr(legacy.size());
  const std::string head = head_file(legacy.size(), copied.substr(0, 4096), legacy);
  const std::string path = Path("Job.ksf");
  const std::string saved = path + ".upgrade.head";
  const CStgPath stgPath("HostFS", path, fslib::extent_location_t());
  const std::string busy =
      "Storage [" + path + "] is being upgraded by another process; try again when it has finished.";

  // Each entry wraps one public way into the storage, so the loop below can demand the same
  // message and the same untouched files from all five.
  const struct {
    const char* name;
    std::function<void()> call;
  } operations[] = {
      {"Open4Read", [&] { OpenRead(path); }},
      {"GetStgVersion", [&] { m_factory->GetStgVersion(stgPath); }},
      {"GetStgDir",
       [&] {
         std::vector<tstg::SStgItemInfo> items;
         m_factory->GetStgDir(stgPath, items);
       }},
      {"VerifyMeta",
       [&] {
         std::shared_ptr<shared::IStgPartitionLayer> layer;
         m_factory->VerifyMeta(stgPath, layer);
       }},
      {"Open4Write", [&] { m_factory->Open4Write(stgPath, 1048576, 0, nullptr, nullptr); }},
  };
  // Each hold function takes the lock and returns an owner of unspecified type; destroying that
  // owner releases the lock. This lets one loop treat a foreign process and this process alike.
  const struct {
    const char* name;
    std::function<std::shared_ptr<void>()> hold;
  } holders[] = {
      {"another process", [&] { return std::make_shared<testsupport::lock_holder_t>(path); }},
      // An upgrade in another thread of this process holds the path through the process's lock table.
      {"this process",
       [&] { return std::make_shared<shared::CHtStgFile>(stgPath, posix::posix_file_t::Open4ReadWrite(path)); }},
  };
  for (const auto& holder : holders) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) + " while " + holder.name + " upgrades");
      // Both files are written anew before the lock is taken, so a case does not depend on what
      // the one before it left. Two holders and five operations give ten cases.
      testsupport::write_file(path, midCopy);
      testsupport::write_file(saved, head);
      // Lives until the end of the loop body, so the lock covers the call and the checks after it
      // and is gone before the next case rewrites the files.
      const std::shared_ptr<void> lock = holder.hold();
      EXPECT_EQ(testsupport::first_msg_of([&] { operation.call(); }), busy);
      EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), midCopy));
      // Stops the test if the head file is gone, because the next line reads it.
      ASSERT_TRUE(testsupport::exists(saved));
      EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(saved), head));
    }
  }

  // With nobody holding it, the head file is a crash's leftover again and the legacy head comes back.
  EXPECT_EQ(m_factory->GetStgVersion(stgPath), 1u);
  // Asking for the version was enough to bring the legacy bytes back; the repair does not need an
  // open for writing.
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), legacy));
  EXPECT_FALSE(testsupport::exists(saved));
}

TEST_F(CurrentFormatTest, AFailedUpgradeLeavesTheLegacyStorageAsItWas) {
  // Records of 4096 and 3000 bytes do not fit the 1 MiB blocks of the upgraded storage.
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, stgregtest::legacy_storage_image(1));
  // Read back before the open, so the comparison at the end is made against the bytes on disk.
  const std::string before = testsupport::read_file(path);
  const std::vector<std::string> messages = stgregtest::messages_of([&] {
    m_factory->Open4Write(CStgPath("HostFS", path, fslib::extent_location_t()), 1048576, 0, nullptr, nullptr);
  });
  // Has to stop the test when it fails, since back() on an empty list would be undefined.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_THAT(messages, testing::Contains("Failed to upgrade storage [" + path + "]."));
  // The last message is the outermost one, added by the open itself; the failed upgrade is
  // reported somewhere before it.
  EXPECT_EQ(messages.back(), "Failed to open storage for read/write access. Storage: [" + path + "].");
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), before));
  EXPECT_NE(OpenRead(path), nullptr) << "still a legacy storage";
}

}  // namespace
}  // namespace stglib::currentformattest
