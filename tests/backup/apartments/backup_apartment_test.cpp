// SPDX-License-Identifier: GPL-3.0-or-later
// The single-threaded and WAN-cache backup apartments over storages on disk: which storages each
// opens, keeps and closes, and the storage operations they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/pod/args_container.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "backup/apartment_maker.h"
#include "backup/apartments/apartment_stg_ops.h"
#include "backup/apartments/backup_apartment.h"
#include "backup/apartments/sta_backup_apartment.h"
#include "backup/apartments/wan_cache_backup_apartment.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/io/in_out.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "io/digest/file_signature.h"
#include "io/throttling.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "restore/rp_spec.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace backup::apartment_test {
namespace {

using itemlayertest::data_fib_block;
using itemlayertest::kBlock;
using itemlayertest::text_of;
using testsupport::first_msg_of;

constexpr const char* kFolder = "vm";
constexpr const char* kFile = "disk.img";

// A storage that reports the statistics it is given.
class stat_stg_t : public stgregtest::recording_stg_t {
 public:
  explicit stat_stg_t(const stglib::shared::SStgStat& stat) : m_stat(stat) {}
  stglib::shared::SStgStat GetStat() override { return m_stat; }

 private:
  stglib::shared::SStgStat m_stat;
};

// The host factory, counting its read-only opens by path; paths given a statistics record open as a
// storage that reports it.
class counting_factory_t : public stglib::CHtStgFactory {
 public:
  counting_factory_t()
      : CHtStgFactory(std::make_shared<io::CRepositoryThrottlingCtx>(), std::make_shared<io::CNetworkTrottlingCtx>()) {}

  std::shared_ptr<stglib::shared::IRestoreStg> Open4Read(
      const stglib::CStgPath& path, std::shared_ptr<stglib::shared::IStgPartitionLayer>& layer,
      const std::shared_ptr<stglib::cache::CStgConnectionsCache>& connections,
      const std::shared_ptr<stglib::shared::IArchBackupReader>& archReader) override {
    ++reads[path.GetPath()];
    const auto stat = stats.find(path.GetPath());
    if (stat != stats.end()) return std::make_shared<stat_stg_t>(stat->second);
    return CHtStgFactory::Open4Read(path, layer, connections, archReader);
  }

  std::map<std::string, int> reads;
  std::map<std::string, stglib::shared::SStgStat> stats;
};

// The STA apartment and the WAN-cache one, each over the same storages.
class BackupApartmentTest : public backuptest::host_context_test_t {
 protected:
  void SetUp() override {
    backuptest::host_context_test_t::SetUp();
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, m_factory);
  }

  // A storage of the current format with the FIB "vm/disk.img" of the bytes, or with only the folder.
  std::string WriteStorage(const std::string& name, const std::string& bytes, bool withFib = true) {
    const std::string path = m_dir / name;
    const auto storage = backuptest::create_storage(path, kBlock);
    const auto folder = storage->CreateFolder(kFolder);
    if (withFib) {
      auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
      options->Dedup = false;
      const auto fib = folder->BeginIntFIBWrite(kFile, nullptr, options);
      for (std::uint64_t b = 0; b * kBlock < bytes.size(); ++b)
        fib->AppendBlock(data_fib_block(b, bytes.substr(b * kBlock, kBlock)));
      fib->Complete();
    }
    backuptest::commit_and_close(storage);
    return path;
  }

  std::string WriteLegacy(const std::string& name) {
    const std::string path = m_dir / name;
    testsupport::write_file(path, stgregtest::legacy_storage_image());
    return path;
  }

  static std::shared_ptr<restore::CRPSpec> Spec(const std::vector<std::string>& paths) {
    std::vector<stglib::CStgItemPath> items;
    for (const auto& path : paths) items.emplace_back(stglib::CStgPath(path), kFolder);
    return std::make_shared<restore::CRPSpec>(items);
  }

  int Reads(const std::string& path) const {
    const auto found = m_factory->reads.find(path);
    return found == m_factory->reads.end() ? 0 : found->second;
  }

  testsupport::temp_dir_t m_dir;
  std::shared_ptr<counting_factory_t> m_factory = std::make_shared<counting_factory_t>();
  apartment_throttling_t m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  std::string m_image = text_of(1, kBlock) + text_of(2, kBlock) + text_of(3, 1000);
};

// What the stream hands out, written into a file through the transmission pipeline.
std::string Restore(const std::shared_ptr<restore::IFileRestoreStream>& stream, const std::string& target) {
  const auto writer = restore::CreateItemTargetWriter(target, *stream);
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(stream->GetBlockSize(), 0);
  cfg->SetCompression(io::block::kCompressionNone);
  cfg->EnableOrdering();
  alglib::transmission::RunFileTransmission(stream, writer, cfg);
  return testsupport::read_file(target);
}

// Type 0, the multi-threaded apartment, has tests of its own (mta_apartment_test.cpp).
TEST_F(BackupApartmentTest, TheFactoryMakesTheKindsOfThisBuildAndNamesTheOthers) {
  const struct {
    std::int32_t type;
    const char* error;
  } cases[] = {
      {1, nullptr},
      {2, nullptr},
      {3, "Unsupported type of the backup apartment '3'."},
      {-1, "Unsupported type of the backup apartment '-1'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    if (c.error) {
      EXPECT_EQ(first_msg_of([&] { CreateBackupApartment(c.type); }), c.error);
      continue;
    }
    const auto apartment = CreateBackupApartment(c.type);
    EXPECT_EQ(apartment->GetType(), c.type);
    EXPECT_FALSE(apartment->IsBusy());
    const auto args = std::make_shared<stglib::pod::protocol::CArgsContainer>();
    EXPECT_EQ(first_msg_of([&] { apartment->InvokePodObject(args, args, 0); }),
              std::string(c.type == 1 ? "CStaBackupApartment" : "CWanCacheBackupApartment") +
                  "::InvokePodObject is not implemented.");
  }
}

TEST_F(BackupApartmentTest, OnlyTheSingleThreadedApartmentLogsItsLifeUnderItsAddress) {
  log_capture_t log;
  std::string id;
  {
    const auto sta = CreateBackupApartment(1);
    id = util::to_hex_str(static_cast<const void*>(sta.get()));
    EXPECT_NE(log.text().find("STA backup apartment is created, id '" + id + "'."), std::string::npos) << log.text();
  }
  EXPECT_NE(log.text().find("STA backup apartment is closed, id '" + id + "'."), std::string::npos) << log.text();
  EXPECT_EQ(id.size(), 18u);

  log_capture_t quiet;
  CreateBackupApartment(2).reset();
  EXPECT_EQ(quiet.records(), 0u) << quiet.text();
}

TEST_F(BackupApartmentTest, StatisticsAreFourDecimalLinesOfAStorageOpenedOutsideAnyCache) {
  m_factory->stats["/stat.ksf"] = stglib::shared::SStgStat{1000, 800, 20, 0};
  const std::string real = WriteStorage("real.ksf", m_image);
  std::shared_ptr<stglib::shared::IStgPartitionLayer> layer;
  const std::string realStat =
      FormatStgStat(m_factory->CHtStgFactory::Open4Read(stglib::CStgPath(real), layer, nullptr, nullptr)->GetStat());
  ASSERT_EQ(std::count(realStat.begin(), realStat.end(), '\n'), 3);

  for (const std::int32_t type : {1, 2}) {
    SCOPED_TRACE(type);
    const auto apartment = CreateBackupApartment(type);
    const int before = Reads("/stat.ksf");
    EXPECT_EQ(apartment->GetStgStat("/stat.ksf", m_throttling), "1000\n800\n20\n0");
    EXPECT_EQ(Reads("/stat.ksf"), before + 1);
    EXPECT_EQ(apartment->GetStgStat(real, m_throttling), realStat);
    EXPECT_EQ(apartment->GetStgsCache()->GetSize(), 0u);
  }

  // The WAN-cache apartment opens the storage again even while its cache holds it.
  const auto wan = CreateBackupApartment(2);
  wan->OpenStgForRead("/stat.ksf", m_throttling);
  const int before = Reads("/stat.ksf");
  EXPECT_EQ(wan->GetStgStat("/stat.ksf", m_throttling), "1000\n800\n20\n0");
  EXPECT_EQ(Reads("/stat.ksf"), before + 1);
  EXPECT_EQ(wan->GetStgsCache()->GetSize(), 1u);
}

TEST_F(BackupApartmentTest, TheSingleThreadedApartmentKeepsNothingBetweenCalls) {
  const std::string path = WriteStorage("full.ksf", m_image);
  const auto sta = CreateBackupApartment(1);
  const auto first = sta->GetStgsCache();
  const auto second = sta->GetStgsCache();
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetSize(), 0u);

  sta->OpenStgForRead(path, m_throttling);
  sta->OpenStgForWrite(path, m_throttling);
  sta->CloseStg(stglib::CStgPath(path));
  sta->CloseAllStgs();
  sta->ResetStgsCache();
  EXPECT_EQ(Reads(path), 0);

  struct recording_op_t : ISynchronizedOperation {
    void Run(const std::shared_ptr<stglib::cache::CStgsCache>& cache) override { caches.push_back(cache); }
    std::vector<std::shared_ptr<stglib::cache::CStgsCache>> caches;
  } op;
  sta->RunSynchronized(op);
  sta->RunSynchronized(op);
  ASSERT_EQ(op.caches.size(), 2u);
  EXPECT_NE(op.caches[0], op.caches[1]);

  // The restore point outlives the stream it came from and the call's cache.
  const auto point = sta->CreateFileRestorePoint(kFile, Spec({path}), m_throttling);
  ASSERT_TRUE(point);
  EXPECT_TRUE(point->IsCompleted());
  EXPECT_EQ(point->GetFileSize(), m_image.size());
  EXPECT_TRUE(Restore(std::make_shared<restore::CFileRestoreStream>(point), m_dir / "sta.img") == m_image);
  // Each call opens the storage for itself.
  sta->CreateFileRestoreStream(kFile, Spec({path}), m_throttling);
  EXPECT_EQ(Reads(path), 2);
}

TEST_F(BackupApartmentTest, TheWanCacheApartmentKeepsWhatItOpensUntilCloseStgOrReset) {
  const std::string path = WriteStorage("full.ksf", m_image);
  const auto wan = CreateBackupApartment(2);
  const auto cache = wan->GetStgsCache();
  EXPECT_EQ(wan->GetStgsCache(), cache);

  wan->OpenStgForRead(path, m_throttling);
  EXPECT_EQ(Reads(path), 1);
  log_capture_t log;
  const auto stream = wan->CreateFileRestoreStream(kFile, Spec({path}), m_throttling);
  EXPECT_EQ(stream->GetFileSize(), m_image.size());
  const auto point = wan->CreateFileRestorePoint(kFile, Spec({path}), m_throttling);
  EXPECT_TRUE(Restore(stream, m_dir / "wan.img") == m_image);
  EXPECT_TRUE(Restore(std::make_shared<restore::CFileRestoreStream>(point), m_dir / "wan2.img") == m_image);
  EXPECT_EQ(Reads(path), 1) << "taken from the cache, not opened again";
  EXPECT_NE(log.text().find("Storage [" + stglib::CStgPath(path).ToString() + "] was retrieved from the cache."),
            std::string::npos)
      << log.text();

  struct cache_op_t : ISynchronizedOperation {
    void Run(const std::shared_ptr<stglib::cache::CStgsCache>& given) override { seen = given; }
    std::shared_ptr<stglib::cache::CStgsCache> seen;
  } op;
  wan->RunSynchronized(op);
  EXPECT_EQ(op.seen, cache);

  wan->CloseAllStgs();
  EXPECT_EQ(cache->GetSize(), 1u) << "a change of buffering closes nothing here";
  wan->CloseStg(stglib::CStgPath(m_dir / "other.ksf"));
  EXPECT_EQ(cache->GetSize(), 1u);
  wan->CloseStg(stglib::CStgPath(path));
  EXPECT_EQ(cache->GetSize(), 0u);

  wan->OpenStgForRead(path, m_throttling);
  EXPECT_EQ(Reads(path), 2);
  wan->ResetStgsCache();
  const auto fresh = wan->GetStgsCache();
  EXPECT_NE(fresh, cache);
  EXPECT_EQ(fresh->GetSize(), 0u);
  EXPECT_EQ(cache->GetSize(), 1u) << "the old cache goes with its last holder";
}

TEST_F(BackupApartmentTest, AnItemCheckStopsAtTheFirstStorageHoldingTheItem) {
  const std::string with = WriteStorage("with.ksf", m_image);
  const std::string without = WriteStorage("without.ksf", m_image, false);
  // Never written: opening it would fail the check.
  const std::string missing = m_dir / "missing.ksf";
  const std::string item = std::string(kFolder) + "/" + kFile;
  const struct {
    const char* name;
    std::vector<std::string> paths;
    bool exists;
  } cases[] = {
      {"empty restore point", {}, false},
      {"held by the second", {without, with, missing}, true},
      {"held by none", {without}, false},
  };
  for (const std::int32_t type : {1, 2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(type) + " " + c.name);
      const auto apartment = CreateBackupApartment(type);
      log_capture_t log;
      EXPECT_EQ(apartment->IsItemExistInRestorePoint(item, Spec(c.paths), m_throttling), c.exists);
      EXPECT_NE(log.text().find("Checking if item [" + item + "] exists in the specified restore point."),
                std::string::npos);
      EXPECT_NE(log.text().find("Restore consolidation config:"), std::string::npos);
      EXPECT_NE(log.text().find(std::string("Item [") + item + "] " + (c.exists ? "exists" : "was NOT found") +
                                " in the specified restore point."),
                std::string::npos)
          << log.text();
      EXPECT_EQ(Reads(missing), 0);
    }
  }

  const auto sta = CreateBackupApartment(1);
  const auto lines = stgregtest::messages_of([&] {
    sta->IsItemExistInRestorePoint(item, Spec({missing, with}), m_throttling);
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Failed to check whether item [" + item + "] exists in the restore point provided.");
}

TEST_F(BackupApartmentTest, AnExternalFibSignatureIsReadFromTheCacheOrAFreshOpenAndErased) {
  const std::string path = WriteStorage("ext.ksf", m_image, false);
  const std::string replica = text_of(9, kBlock) + text_of(10, 500);
  const auto digests = std::make_shared<digest::digests_array_t>(16, 2);
  for (std::uint64_t b = 0; b < 2; ++b) {
    const std::string digest(16, static_cast<char>('a' + b));
    digests->SetElement(b, digest.data(), digest.size());
  }
  {
    const auto storage = m_factory->Open4Write(stglib::CStgPath(path), kBlock, 0, nullptr, nullptr);
    storage->OpenFolder(kFolder)->ImportExtFibMeta(
        "ext.vmdk", std::make_shared<stglib::shared::CExtFibIdentity>(extfibtest::identity_of("/replica/ext.vmdk")),
        std::make_shared<cnt::CPropsDictionary>(), replica.size(), digests);
    backuptest::commit_and_close(storage);
  }
  stglib::CKolvafsLink link;
  link.storagePath = path;
  link.folder = kFolder;
  link.name = "ext.vmdk";

  const auto check = [&](const std::shared_ptr<digest::file_signature_t>& signature) {
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->GetFileSize(), replica.size());
    EXPECT_EQ(signature->GetBlockSize(), kBlock);
    ASSERT_EQ(signature->GetDigests()->GetCount(), 2u);
    EXPECT_TRUE(*signature->GetDigests() == *digests);
  };
  // Uncached: opened read-only for each export, and the cache stays empty.
  const auto sta = CreateBackupApartment(1);
  check(sta->GetExtFibSignature(link, m_throttling));
  const auto wan = CreateBackupApartment(2);
  check(wan->GetExtFibSignature(link, m_throttling));
  EXPECT_EQ(Reads(path), 2);
  EXPECT_EQ(wan->GetStgsCache()->GetSize(), 0u);

  // Cached: logged and taken as it is.
  wan->OpenStgForRead(path, m_throttling);
  {
    log_capture_t log;
    check(wan->GetExtFibSignature(link, m_throttling));
    EXPECT_EQ(Reads(path), 3);
    EXPECT_NE(log.text().find("Storage [" + stglib::CStgPath(path).ToString() + "] was retrieved from the cache."),
              std::string::npos)
        << log.text();
  }
  wan->CloseStg(stglib::CStgPath(path));

  sta->EraseExtFibSignature(link, m_throttling);
  const auto lines = stgregtest::messages_of([&] { sta->GetExtFibSignature(link, m_throttling); });
  ASSERT_FALSE(lines.empty()) << "erased";

  // A link into a folder the storage does not hold fails naming it, both ways.
  link.folder = "gone";
  const std::string missing = "Folder [gone] was not found in storage [" + path + "].";
  EXPECT_EQ(first_msg_of([&] { sta->GetExtFibSignature(link, m_throttling); }), missing);
  EXPECT_EQ(first_msg_of([&] { sta->EraseExtFibSignature(link, m_throttling); }), missing);
}

// The FIB's size and its block digests are stored apart: a damaged size must not pair the digests
// with the wrong blocks of the replica.
TEST(ExtFibSignatureTest, DigestsMustBeOnePerBlockOfTheSize) {
  const digest::digests_array_t two(16, 2);
  const digest::digests_array_t none(16, 0);
  const struct {
    std::uint64_t fibSize;
    std::uint64_t blockSize;
    const digest::digests_array_t* digests;
    bool accepted;
  } cases[] = {
      {2 * kBlock, kBlock, &two, true},
      {kBlock + 1, kBlock, &two, true},
      {0, kBlock, &none, true},
      {2 * kBlock + 1, kBlock, &two, false},
      {kBlock, kBlock, &two, false},
      {5 * kBlock, kBlock, &two, false},
      {0, kBlock, &two, false},
      {kBlock, kBlock, &none, false},
      {2 * kBlock, 0, &two, false},
      {kBlock, kBlock, nullptr, false},
      {~std::uint64_t{0}, kBlock, &two, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fibSize << " bytes in blocks of " << c.blockSize);
    const std::string text =
        testsupport::what_of([&] { CheckSignatureCoversFib("ext.vmdk", c.fibSize, c.blockSize, c.digests); });
    if (c.accepted) {
      EXPECT_EQ(text, testsupport::kNoException);
    } else {
      EXPECT_EQ(text, util::str_format("The signature of the external FIB [ext.vmdk] is damaged: it holds [%1] "
                                       "block digests for [%2] bytes in blocks of [%3] bytes.",
                                       c.digests ? c.digests->GetCount() : 0, c.fibSize, c.blockSize));
    }
  }
}

TEST_F(BackupApartmentTest, ASignatureOfALegacyStorageIsRefusedAndAFailedEraseSaysSo) {
  const std::string path = WriteLegacy("legacy.ksf");
  stglib::CKolvafsLink link;
  link.storagePath = path;
  link.folder = kFolder;
  link.name = "ext.vmdk";
  const std::string refused =
      "The specified storage [" + stglib::CStgPath(path).ToString() + "] does not support metadata export.";
  for (const std::int32_t type : {1, 2}) {
    SCOPED_TRACE(type);
    const auto apartment = CreateBackupApartment(type);
    EXPECT_EQ(first_msg_of([&] { apartment->GetExtFibSignature(link, m_throttling); }), refused);
    const auto lines = stgregtest::messages_of([&] { apartment->EraseExtFibSignature(link, m_throttling); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Failed to erase ext. fib signature.");
  }
}

TEST_F(BackupApartmentTest, TheContextsApartmentKindChangesOnlyToAKindThatCanBeMade) {
  const auto context = stglib::CStgLibContext::Get();
  EXPECT_FALSE(context->HasBackupApartment());
  // An empty holder makes the multi-threaded default.
  EXPECT_EQ(GetCurrentBackupApartment()->GetType(), 0);
  {
    log_capture_t changed;
    context->SetBackupApartmentKind(1);
    EXPECT_NE(changed.text().find("Changing backup apartment from 'MTA' to 'STA'."), std::string::npos)
        << changed.text();
  }
  const auto sta = GetCurrentBackupApartment();
  EXPECT_EQ(sta->GetType(), 1);

  log_capture_t log;
  context->SetBackupApartmentKind(1);
  EXPECT_EQ(log.text().find("Changing backup apartment"), std::string::npos);
  EXPECT_EQ(first_msg_of([&] { context->SetBackupApartmentKind(3); }), "Unsupported type of the backup apartment '3'.");
  EXPECT_NE(log.text().find("Changing backup apartment from 'STA' to '3'."), std::string::npos) << log.text();
  EXPECT_EQ(GetCurrentBackupApartment(), sta);

  context->SetBackupApartmentKind(2);
  EXPECT_EQ(GetCurrentBackupApartment()->GetType(), 2);
}

// Recorders come from the recorder factory; the WAN-cache apartment opens their storages through
// the cache it keeps, the single-threaded one through a cache of the recorder's own.
TEST_F(BackupApartmentTest, RecordersOpenTheirStoragesThroughTheApartmentsCache) {
  const std::string path = WriteStorage("full.ksf", m_image);
  const stglib::CStgItemPath item{stglib::CStgPath(path), kFolder};
  std::istringstream in;
  std::ostringstream out;
  io::CStdInOut console(&in, &out);
  for (const std::int32_t type : {1, 2}) {
    SCOPED_TRACE(type);
    const auto apartment = CreateBackupApartment(type);
    const auto recorder = apartment->OpenSynthBRecorder(item, nullptr, console, m_throttling);
    ASSERT_NE(recorder, nullptr);
    std::uint64_t size = 0;
    EXPECT_TRUE(recorder->TryGetFibSize(kFile, size));
    EXPECT_EQ(size, m_image.size());
    EXPECT_EQ(recorder->GetStdBlockSize(), kBlock);
    if (type == 2) {
      EXPECT_EQ(apartment->GetStgsCache()->GetSize(), 1u);
      apartment->CloseStg(stglib::CStgPath(path));
    }
  }
}

}  // namespace
}  // namespace backup::apartment_test
