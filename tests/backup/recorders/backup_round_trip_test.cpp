// SPDX-License-Identifier: GPL-3.0-or-later
// Images written through the write pipeline (digests, LZ4, AES-256 under a password's key sets)
// into storages on disk by the record handles, then found, unlocked and restored by the restore
// engine into files equal to the images, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "backup/recorders/sb_fib_record_handle.h"
#include "backup/recorders/tb_fib_increment_recorder.h"
#include "core/synch/completion_port.h"
#include "crypto/crypter/crypt_processor.h"
#include "crypto/crypter/password_key_sets.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "io/area/area_read_dev.h"
#include "io/area/async_area_processor.h"
#include "io/area/data_area.h"
#include "io/block/compression_spec.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/chain_writer.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace backup::round_trip_test {
namespace {

using namespace backuptest;
// Doubles as the block size given to the pipeline, the storages and the record handle, so byte n *
// kMiB of an image is the start of block n. The block ids the tests expect rest on that.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr const char* kFolder = "vm";
constexpr const char* kFile = "disk.img";
// The two escapes are the UTF-8 form of one non-ASCII letter, so the password is not plain ASCII.
// The p after them is no hex digit, which ends the last escape without splitting the literal.
constexpr const char* kPassword = "Round tr\xC3\xADp";

// A xorshift generator: equal size and seed give equal bytes, so the tests can call image_a()
// again instead of keeping a copy to compare with.
std::string random_bytes(std::uint64_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  // A zero state would stay zero through the three shifts and fill the text with zeros; the + 1
  // makes seed 0 start from 1.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Two random MiBs, a zero MiB, a MiB of text and a 300 KiB tail.
std::string image_a() {
  // By block id: 0 and 1 random, 2 zero, 3 text, 4 the short tail. That makes five blocks, the
  // bound of the sparse check below.
  return random_bytes(2 * kMiB, 1) + std::string(kMiB, '\0') + testsupport::numbered_lines("text", 1, kMiB) +
         random_bytes(300 * 1024, 2);
}

// Blocks 1 and 4 changed, grown by a MiB and a bit.
std::string image_b() {
  std::string s = image_a();
  s.replace(kMiB, kMiB, random_bytes(kMiB, 11));
  // Pads the 300 KiB tail to a full MiB, so the next replace swaps block 4 for one of the same
  // size and the text stays at 5 MiB.
  s.resize(5 * kMiB, '\0');
  s.replace(4 * kMiB, kMiB, testsupport::numbered_lines("changed", 4, kMiB));
  // Adds block 5 in full and block 6 with 77 bytes, so the image has seven blocks and ends inside
  // one.
  return s + random_bytes(kMiB + 77, 12);
}

// A null key set leaves the crypto policy at its default, which is how the unencrypted backups are
// made.
std::shared_ptr<stglib::tstg::SFibRecordOptions> options_for(const crypto::keyset_ptr_t& keySet) {
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  options->Dedup = false;
  options->Compression =
      io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
  // The options carry just the id of the key set; the encrypting is done by the writer that
  // write_full wraps around the recorder's.
  if (keySet) options->CryptoPolicy = io::block::crypto_policy_t(true, keySet->GetId(), true);
  return options;
}

// The filter holds the digests of the previous backup, against which unchanged blocks are dropped.
// A full backup passes null and so keeps its blocks.
alglib::transmission::transmission_cfg_ptr_t pipeline_cfg(std::shared_ptr<digest::digests_array_t> filter) {
  return testsupport::backup_pipeline_cfg(kMiB, std::move(filter));
}

// The reader gets a pointer and a size, not the string; a temporary image in the argument list
// lives until this call returns.
void run_pipeline(const std::string& image, const std::shared_ptr<io::area::area_write_dev_t>& writer,
                  const alglib::transmission::transmission_cfg_ptr_t& cfg) {
  alglib::transmission::RunFileTransmission(
      io::area::baseimpl::CreateBasicAreaReaderFromMemory(kMiB, image.data(), image.size()), writer, cfg);
}

// A full backup of the image into a new storage at the path.
void write_full(const std::string& path, const std::string& image, const alglib::crypter::SPasswordKeySets* keys) {
  const auto storage = create_storage(path, kMiB);
  // The key sets first: every encrypted block names one.
  if (keys != nullptr) storage->UpdateKeySet(keys->stored);
  // With no keys this stays null, and the same null then selects default options and skips the
  // crypting writer below.
  const crypto::keyset_ptr_t keySet = keys != nullptr ? keys->storage : nullptr;
  const auto fib = storage->CreateFolder(kFolder)->BeginIntFIBWrite(kFile, nullptr, options_for(keySet));
  const auto handle = CSbFibRecordHandle::Create(fib, false, kMiB);
  std::shared_ptr<io::area::area_write_dev_t> writer = handle->GetAreaWriter();
  // The crypting writer stands in front of the recorder's own, so blocks are already encrypted
  // when they reach the record handle.
  if (keySet) writer = std::make_shared<testsupport::crypting_area_writer_t>(keySet, writer);
  run_pipeline(image, writer, pipeline_cfg(nullptr));
  // The callers open the path again for reading or restore from it, so the storage has to be
  // committed and closed before returning.
  commit_and_close(storage);
}

// Names the item by folder and file alone; the storages to look in come from the chain given to
// the restore.
stglib::CKolvafsLink item() {
  stglib::CKolvafsLink link;
  link.name = kFile;
  link.folder = kFolder;
  return link;
}

// GoogleTest builds a new fixture object for each test, so the fixed file names under m_dir do not
// collide between tests.
class BackupRoundTripTest : public host_context_test_t {
 protected:
  // Restores the file of the chain (newest first) and compares it with the image through cmp.
  bool RestoresTo(const std::vector<std::string>& chain, const std::string& image) {
    // Both file names are fixed, so a second call within one test works on the same two files.
    const std::string expected = m_dir / "expected.img";
    testsupport::write_file(expected, image);
    const std::string target = m_dir / "restored.img";
    const restore::SChainRestoreContext context = restore::OpenChainRestoreContext(restoretest::storage_paths(chain));
    restore::RestoreFileFromLocalBackup(context, item(), target, nullptr);
    // False means the files differ; a refused chain leaves this method as an exception instead,
    // which the tests catch with what_of.
    return restoretest::files_equal(target, expected);
  }

  testsupport::temp_dir_t m_dir;
};

TEST_F(BackupRoundTripTest, EncryptedImageRestoresEqualAndTheZeroMibIsStoredSparse) {
  const auto keys = alglib::crypter::MakePasswordKeySets(kPassword, "the hint");
  const std::string path = m_dir / "JobD2026-12-01T220000.ksf";
  write_full(path, image_a(), &keys);
  {
    const auto storage = open_read(path);
    const auto fib = std::dynamic_pointer_cast<stglib::tstg::IFib>(storage->TryGetFileLayer(kFolder, kFile));
    ASSERT_NE(fib, nullptr);
    EXPECT_EQ(fib->GetFibSize(), image_a().size());
    for (std::uint64_t id = 0; id < 5; ++id) {
      bool sparse = false;
      EXPECT_TRUE(fib->TryCheckBlockIsSparse(id, sparse));
      // Block 2 is the zero MiB of image_a(); the random, text and tail blocks must not be marked
      // sparse.
      EXPECT_EQ(sparse, id == 2) << id;
    }
    // No password has been given to this storage, yet the block can be read: it arrives still
    // encrypted.
    EXPECT_TRUE(fib->ReadBlockEx(0)->GetDataBlock().IsEncrypted());
    storage->Close();
  }
  Renew();
  // Tried before the keys are loaded, as afterwards the same restore is expected to succeed.
  const std::string locked = testsupport::what_of([&] { RestoresTo({path}, image_a()); });
  EXPECT_NE(locked, testsupport::kNoException) << "restored without the password";
  // RestoresTo takes no keys, so this call, with its result held to the end of the test, is what
  // separates the refused restore from the accepted one.
  const auto chainKeys = restore::LoadChainKeySets({path}, kPassword);
  EXPECT_TRUE(RestoresTo({path}, image_a()));
}

TEST_F(BackupRoundTripTest, ForwardIncrementOverTheFullBackupRestoresTheNewImage) {
  const std::string full = m_dir / "JobD2026-12-01T220000.ksf";
  const std::string inc = m_dir / "JobD2026-12-02T220000.ksi";
  write_full(full, image_a(), nullptr);
  // Describes the item as the previous backup left it: its name, old size and block digests.
  auto stat = std::make_shared<CTbItemStat>();
  stat->itemName = kFile;
  stat->fileSize = image_a().size();
  {
    const auto storage = open_read(full);
    const auto fib = std::dynamic_pointer_cast<stglib::tstg::IFib>(storage->TryGetFileLayer(kFolder, kFile));
    ASSERT_NE(fib, nullptr);
    // The digests come from the stored full backup, not from the image, so the test also covers
    // what the full run recorded.
    stat->digests = fib->GetBlockDigests();
    storage->Close();
  }
  const auto storage = create_storage(inc, kMiB);
  const auto increment = storage->CreateFolder(kFolder)->BeginIncrementWrite(kFile, options_for(nullptr));
  const auto handle = CTbFibIncrementRecordHandle::Create(stat, increment);
  // The handle passes on the old digests as the pipeline's filter, so blocks equal to the full
  // backup's do not reach its writer.
  run_pipeline(image_b(), handle->GetAreaWriter(), pipeline_cfg(handle->GetDigests()));
  // Only the changed and new blocks went into the increment.
  for (std::uint64_t id = 0; id < 7; ++id) EXPECT_EQ(increment->HasBlock(id), id == 1 || id >= 4) << id;
  commit_and_close(storage);
  // Newest first: blocks 0, 2 and 3 are absent from the increment and have to come from the full
  // backup behind it.
  EXPECT_TRUE(RestoresTo({inc, full}, image_b()));
  // Writing the increment must leave the full backup restorable to the old image by itself.
  EXPECT_TRUE(RestoresTo({full}, image_a()));
}

TEST_F(BackupRoundTripTest, IncrementOfAFailedRunIsRefused) {
  const std::string full = m_dir / "JobD2026-12-01T220000.ksf";
  const std::string inc = m_dir / "JobD2026-12-02T220000.ksi";
  write_full(full, image_a(), nullptr);
  const auto storage = create_storage(inc, kMiB);
  const auto increment = storage->CreateFolder(kFolder)->BeginIncrementWrite(kFile, options_for(nullptr));
  const auto handle = CTbFibIncrementRecordHandle::Create(std::make_shared<CTbItemStat>(), increment);
  const std::string b = image_b();
  // Hands block 1 of the new image straight to the recorder, without the pipeline, so the
  // increment holds some data when the run fails.
  handle->GetRecorder()->ProcessArea(io::area::CDataArea::CreateShared(
      0, io::block::CreateFibBlock(kMiB, 1, rectest::plain_block(b.substr(kMiB, kMiB)))));
  auto port = std::make_shared<synch::completion_port_t>();
  // The recorder learns of the failure through this port: it is already failed when Finalize
  // receives it.
  port->set_failed(std::runtime_error("the source failed"));
  handle->GetRecorder()->Finalize(port);
  // The storage itself is committed normally, so the refusal comes from what the increment records
  // about its run, not from a missing or unfinished storage.
  commit_and_close(storage);
  const std::string text = testsupport::what_of([&] { RestoresTo({inc, full}, image_b()); });
  EXPECT_NE(text.find("Incremental backup of the item was not completed."), std::string::npos) << text;
}

}  // namespace
}  // namespace backup::round_trip_test
