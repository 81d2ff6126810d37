// SPDX-License-Identifier: GPL-3.0-or-later
// Items whose record options ask for encryption, written by every recorder with plain blocks (no
// encryptor in front of them): the synthetic recorder with and without a rollback, the
// traditional recorder's full FIB and increment, and both again through each kind of backup
// apartment from backup specifications. The storage files then hold none of the blocks' bytes,
// and a restore with the password alone gives every image back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "backup/apartment_maker.h"
#include "backup/apartments/backup_apartment.h"
#include "backup/recorders/synth_backup_spec.h"
#include "backup/recorders/trad_b_recorder.h"
#include "backup/recorders/trad_backup_spec.h"
#include "core/io/in_out.h"
#include "crypto/crypter/password_key_sets.h"
#include "crypto/runtime_key_store.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "restore/chain_key_sets.h"
#include "tests/StgLib/tstg/int_fib_object_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/synth_recorder_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup::encrypted_item_recorders_test {
namespace {

using namespace synthtest;
const std::uint64_t B = kBlock;
constexpr const char* kPassword = "sealed";

// Random blocks, which no codec shrinks, so a block stored in clear shows in the file: four of
// them, a zero block and a short tail.
std::string first_image() {
  return intfibtest::random_bytes(4 * B, 1) + std::string(B, '\0') + intfibtest::random_bytes(B / 3, 2);
}
// Blocks 1 and 3 changed, the tail a full block and one more block.
std::string second_image() {
  std::string s = first_image().substr(0, 5 * B);
  s.replace(B, B, intfibtest::random_bytes(B, 3));
  s.replace(3 * B, B, intfibtest::random_bytes(B, 4));
  return s + intfibtest::random_bytes(B, 5) + intfibtest::random_bytes(B, 6);
}

stglib::CKolvafsLink link_of(const std::string& storagePath) {
  stglib::CKolvafsLink link;
  link.storagePath = storagePath;
  link.folder = kFolder;
  link.name = kFile;
  return link;
}

// A restore point: the chain's files, upper layer first, and the image it gives back.
struct point_t {
  std::vector<std::string> chain;
  std::string image;
};

class EncryptedItemRecordersTest : public backuptest::host_context_test_t {
 protected:
  void TearDown() override {
    Lock();
    host_context_test_t::TearDown();
  }

  // New key sets of the password, the writer holding the storage key set it encrypts with; the
  // storages keep it sealed by the password.
  void NewKeys() {
    Lock();
    m_keys = alglib::crypter::MakePasswordKeySets(kPassword, "");
    CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Lease(m_keys.storage);
    m_unlocked = true;
  }
  // The writer is gone, and its key set with it (the process's key store outlives the test).
  void Lock() {
    if (m_unlocked) CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Release(*m_keys.storage->GetId());
    m_unlocked = false;
  }

  std::string Fresh(const std::string& name) {
    const std::string path = m_dir / name;
    const auto storage = backuptest::create_storage(path, B);
    storage->UpdateKeySet(m_keys.stored);
    storage->CreateFolder(kFolder);
    backuptest::commit_and_close(storage);
    return path;
  }
  io::block::crypto_policy_t Policy() const { return io::block::crypto_policy_t(true, m_keys.storage->GetId(), true); }
  stglib::tstg::SFibRecordOptions Options() const {
    auto options = *plain_options();
    options.CryptoPolicy = Policy();
    return options;
  }

  // One run through a recorder made here; the storages close with the recorder's cache.
  void Synthetic(const std::string& full, const std::string* rollback, const std::string& image,
                 const std::string& previous) {
    const stglib::CStgItemPath rollbackFolder = rollback ? folder_in(*rollback) : stglib::CStgItemPath();
    recorder_t recorder(folder_in(full), rollback ? &rollbackFolder : nullptr);
    write_image(*recorder->StartFibRecording(item_of(kFile, Options()), false), image, previous);
  }
  void Traditional(const std::vector<std::string>& previous, const std::string& target, const std::string& image,
                   const std::string& previousImage) {
    std::vector<stglib::CStgItemPath> chain;
    for (const auto& path : previous) chain.push_back(folder_in(path));
    auto cache = std::make_shared<stglib::cache::CStgsCache>();
    {
      CTradBRecorder recorder(chain, folder_in(target), {kFile}, SPrevBackupsAccessMode(), cache,
                              std::make_shared<io::CRepositoryThrottlingCtx>());
      write_image(*recorder.StartFibRecording(item_of(kFile, Options()), false), image, previousImage);
    }
    cache->CloseAll();
  }
  // One run from the specification through a new apartment of the kind.
  void ThroughApartment(std::int32_t kind, const std::shared_ptr<IBackupSpec>& spec, const std::string& image,
                        const std::string& previous) {
    std::shared_ptr<IBackupApartment> apartment = CreateBackupApartment(kind);
    {
      const auto recorder = apartment->InitBRecorder(spec, m_console, m_throttling);
      const auto handle = recorder->StartFibRecording(spec->MakeRecordingItem(image.size()), false);
      write_image(*handle, image, previous);
    }
    apartment->CloseAllStgs();
  }
  std::shared_ptr<IBackupSpec> SyntheticSpec(const std::string& full, const std::string* rollback) const {
    return std::make_shared<CSynthBackupSpecV3>(
        link_of(full), rollback ? std::make_shared<stglib::CKolvafsLink>(link_of(*rollback)) : nullptr, false, false,
        false, Policy());
  }
  std::shared_ptr<IBackupSpec> TraditionalSpec(const std::vector<std::string>& previous,
                                               const std::string& target) const {
    std::vector<stglib::CKolvafsLink> links;
    for (const auto& path : previous) links.push_back(link_of(path));
    return std::make_shared<CTradBackupSpecV5>(links, link_of(target), false, SPrevBackupsAccessMode(), Policy());
  }

  void CheckThroughApartment(std::int32_t kind, const std::string& prefix);

  testsupport::temp_dir_t m_dir;
  alglib::crypter::SPasswordKeySets m_keys = alglib::crypter::MakePasswordKeySets(kPassword, "");
  bool m_unlocked = false;
  std::istringstream m_in;
  std::ostringstream m_out;
  io::CStdInOut m_console{&m_in, &m_out};
  apartment_throttling_t m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
};

// The non-zero blocks of the image whose bytes the file holds.
std::vector<std::uint64_t> blocks_in_clear(const std::string& file, const std::string& image) {
  std::vector<std::uint64_t> found;
  for (std::uint64_t id = 0; id * B < image.size(); ++id) {
    const std::string block = image.substr(id * B, B);
    if (all_zero(block)) continue;
    const std::string slice = block.substr(block.size() / 2, 64);
    if (file.find(slice) != std::string::npos) found.push_back(id);
  }
  return found;
}

TEST_F(EncryptedItemRecordersTest, EveryRecorderFedPlainBlocksStoresNoneInClearAndThePasswordRestoresThem) {
  const std::string a = first_image();
  const std::string b = second_image();
  const struct {
    const char* name;
    std::function<std::vector<point_t>()> run;
  } roads[] = {
      {"synthetic full backup",
       [&] {
         const std::string full = Fresh("SynD2026-12-01T220000.ksf");
         Synthetic(full, nullptr, a, "");
         return std::vector<point_t>{{{full}, a}};
       }},
      {"synthetic backup with a rollback",
       [&] {
         const std::string full = Fresh("RbkD2026-12-02T220000.ksf");
         const std::string rollback = Fresh("RbkD2026-12-01T220000.ksr");
         Synthetic(full, nullptr, a, "");
         Synthetic(full, &rollback, b, a);
         return std::vector<point_t>{{{full}, b}, {{rollback, full}, a}};
       }},
      {"traditional full backup and increment",
       [&] {
         const std::string full = Fresh("TrdD2026-12-01T220000.ksf");
         const std::string increment = Fresh("TrdD2026-12-02T220000.ksi");
         Traditional({}, full, a, "");
         Traditional({full}, increment, b, a);
         return std::vector<point_t>{{{full}, a}, {{increment, full}, b}};
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    NewKeys();
    const std::vector<point_t> points = road.run();
    for (const point_t& point : points)
      for (const std::string& file : point.chain) {
        const std::string bytes = testsupport::read_file(file);
        EXPECT_EQ(blocks_in_clear(bytes, a), std::vector<std::uint64_t>{}) << file;
        EXPECT_EQ(blocks_in_clear(bytes, b), std::vector<std::uint64_t>{}) << file;
      }
    // A new process: only the password opens the key sets.
    Lock();
    Renew();
    for (const point_t& point : points) {
      const auto keys = restore::LoadChainKeySets(point.chain, kPassword);
      EXPECT_TRUE(restores_to(m_dir.path(), point.chain, point.image)) << point.chain.front();
    }
  }
}

// A synthetic backup with a rollback and a traditional full backup with an increment, from their
// specifications through an apartment of the kind.
void EncryptedItemRecordersTest::CheckThroughApartment(std::int32_t kind, const std::string& prefix) {
  const std::string a = first_image();
  const std::string b = second_image();
  NewKeys();
  const std::string full = Fresh(prefix + "SynD2026-12-02T220000.ksf");
  const std::string rollback = Fresh(prefix + "SynD2026-12-01T220000.ksr");
  ThroughApartment(kind, SyntheticSpec(full, nullptr), a, "");
  ThroughApartment(kind, SyntheticSpec(full, &rollback), b, a);
  const std::string tradFull = Fresh(prefix + "TrdD2026-12-01T220000.ksf");
  const std::string increment = Fresh(prefix + "TrdD2026-12-02T220000.ksi");
  ThroughApartment(kind, TraditionalSpec({}, tradFull), a, "");
  ThroughApartment(kind, TraditionalSpec({tradFull}, increment), b, a);
  const std::vector<std::string> files = {full, rollback, tradFull, increment};
  for (const std::string& file : files) {
    const std::string bytes = testsupport::read_file(file);
    EXPECT_EQ(blocks_in_clear(bytes, a), std::vector<std::uint64_t>{}) << file;
    EXPECT_EQ(blocks_in_clear(bytes, b), std::vector<std::uint64_t>{}) << file;
  }
  Lock();
  Renew();
  const auto keys = restore::LoadChainKeySets(files, kPassword);
  const std::vector<point_t> points = {{{full}, b}, {{rollback, full}, a}, {{tradFull}, a}, {{increment, tradFull}, b}};
  for (const point_t& point : points)
    EXPECT_TRUE(restores_to(m_dir.path(), point.chain, point.image)) << point.chain.front();
}

TEST_F(EncryptedItemRecordersTest, BackupsThroughTheMultiThreadedApartmentStoreNoneInClear) {
  CheckThroughApartment(0, "Mta");
}

TEST_F(EncryptedItemRecordersTest, BackupsThroughTheSingleThreadedApartmentStoreNoneInClear) {
  CheckThroughApartment(1, "Sta");
}

TEST_F(EncryptedItemRecordersTest, BackupsThroughTheWanCacheApartmentStoreNoneInClear) {
  CheckThroughApartment(2, "Wan");
}

// Without the key set unlocked the writer cannot encrypt: the run fails with a text naming it,
// and nothing of the image reaches the file.
TEST_F(EncryptedItemRecordersTest, APlainBlockWhoseKeySetIsNotUnlockedFailsTheRunAndStaysOutOfTheFile) {
  const std::string full = Fresh("LckD2026-12-01T220000.ksf");
  const std::string a = first_image();
  EXPECT_NE(
      testsupport::what_of([&] {
        Synthetic(full, nullptr, a, "");
      }).find("the key set [" + m_keys.storage->GetId()->ToString() + "] it is to be encrypted under is not unlocked."),
      std::string::npos);
  EXPECT_EQ(blocks_in_clear(testsupport::read_file(full), a), std::vector<std::uint64_t>{});
}

}  // namespace
}  // namespace backup::encrypted_item_recorders_test
