// SPDX-License-Identifier: GPL-3.0-or-later
// Chains of current-format storages written through the storage library's own write side: a
// forward chain (a full backup and two increments), plain and encrypted under key sets a password
// unlocks, and a reverse chain (two rollback files and the full backup). Each is found from one file
// name, unlocked, opened through the host storage factory and restored point by point into files
// equal to the images it was written from. A stored block damaged in the storage file fails the
// restore, naming the damage, and leaves no wrong bytes in the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/current_format.h"
#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "compression/compressor.h"
#include "compression/digest_engine.h"
#include "core/io/mem_stream.h"
#include "core/perf/event_ids.h"
#include "core/posix/posix_file.h"
#include "core/util/text_conv.h"
#include "crypto/cipher_context.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypter/keyset_recovery.h"
#include "crypto/crypter/password_key_sets.h"
#include "crypto/crypto_factories.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/openssl/openssl_module.h"
#include "crypto/repair_rec_blob.h"
#include "crypto/runtime_key_store.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "io/throttling.h"
#include "logging/context/common_lib_ctx.h"
#include "restore/backup_chain.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "restore/rp_spec.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/perf_capture.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace restore::currentchaintest {
namespace {

using stgtest::patterned;
using stgtest::scrambled;

constexpr std::uint64_t kBlock = 65536;
constexpr const char* kFolder = "vm1";
constexpr const char* kPassword = "Chain p\xC3\xA4ssword";
constexpr const char* kRecoveryLine = "--tr:Failed to recover collection of the keysets using provided password.";

const std::string& zero_block() {
  static const std::string zero(kBlock, '\0');
  return zero;
}

std::string join(const std::vector<std::string>& blocks) {
  std::string bytes;
  for (const std::string& block : blocks) bytes += block;
  return bytes;
}

std::uint64_t blocks_of(const std::string& bytes) { return (bytes.size() + kBlock - 1) / kBlock; }
std::string block_of(const std::string& bytes, std::uint64_t index) { return bytes.substr(index * kBlock, kBlock); }

// The files of the machine at one point in time.
struct point_files_t {
  std::string disk;
  std::string config;
  std::string nvram;
};

const char* const kFileNames[] = {"disk.img", "vm.cfg", "vm.nvram"};

const std::string& file_of(const point_files_t& files, std::size_t i) {
  return i == 0 ? files.disk : i == 1 ? files.config : files.nvram;
}

// Three points, oldest first. The disk grows, blocks change, become zero and stop being zero, and
// a run of zero blocks stays; the configuration file shrinks twice, the second time without a
// block of its own; the nvram file is only in the full backup.
const std::vector<point_files_t>& chain_points() {
  static const std::vector<point_files_t> points = [] {
    const std::string& z = zero_block();
    std::vector<std::string> disk = {scrambled(kBlock, 1),
                                     patterned(kBlock, 2),
                                     scrambled(kBlock, 3),
                                     z,
                                     z,
                                     z,
                                     patterned(kBlock, 4),
                                     scrambled(kBlock, 5),
                                     scrambled(kBlock, 6),
                                     patterned(kBlock, 7),
                                     scrambled(1000, 8)};
    std::vector<std::string> config = {patterned(kBlock, 20), scrambled(kBlock, 21), patterned(300, 22)};
    const std::string nvram = scrambled(7 * kBlock + 5000, 30);
    std::vector<point_files_t> all;
    all.push_back({join(disk), join(config), nvram});

    disk[0] = patterned(kBlock, 10);
    disk[4] = scrambled(kBlock, 11);
    disk[8] = z;
    disk[10] = scrambled(kBlock, 12);
    disk.insert(disk.end(), {scrambled(kBlock, 13), z, patterned(500, 14)});
    config = {config[0], scrambled(100, 23)};
    all.push_back({join(disk), join(config), nvram});

    disk[1] = scrambled(kBlock, 16);
    disk[3] = patterned(kBlock, 17);
    disk[7] = z;
    disk[13] = scrambled(500, 18);
    config.pop_back();
    all.push_back({join(disk), join(config), nvram});
    return all;
  }();
  return points;
}

// The key sets of a password-protected chain.
using chain_key_sets_t = alglib::crypter::SPasswordKeySets;

chain_key_sets_t make_password_key_sets(const std::string& password) {
  return alglib::crypter::MakePasswordKeySets(password, "the chain's password");
}

// What the storage keeps of one block: a sparse block for zeros, else the LZ4 form (or the plain
// bytes, for a file written without compression) with the MD5 of the plain bytes, encrypted when
// the chain has a key set.
class block_maker_t {
 public:
  block_maker_t(const crypto::keyset_ptr_t& keySet, bool compress)
      : m_compressor(io::block::kCompressionLz4, kBlock), m_compress(compress) {
    if (!keySet) return;
    auto keySets = std::make_shared<crypto::CKeySetCollection>();
    keySets->PushBack(keySet);
    m_crypter = alglib::crypter::CreateCrypter(keySet->GetId(), keySets, 1);
  }

  io::block::fib_block_ref_t Make(std::uint64_t index, const std::string& bytes) {
    const std::uint64_t offset = index * kBlock;
    if (bytes == std::string(bytes.size(), '\0')) return io::block::CreateSparseFibBlock(offset, index, bytes.size());
    const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
    std::memcpy(content->GetData(), bytes.data(), bytes.size());
    content->SetDataSize(bytes.size());
    const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
    io::block::data_block_ref_t block = io::block::CDataBlock::Create(
        bytes.size(), io::block::kCompressionNone, content, io::block::digest_ref_t(md5.data(), md5.size()), nullptr);
    if (m_compress) block->Compress(m_compressor);
    if (m_crypter) block->Crypt(*m_crypter);
    return io::block::CreateFibBlock(offset, index, block);
  }

 private:
  alglib::compress::CCompressorImpl m_compressor;
  bool m_compress;
  std::shared_ptr<io::ICrypter> m_crypter;
};

std::shared_ptr<stglib::tstg::SFibRecordOptions> record_options(const crypto::keyset_ptr_t& keySet, bool compress) {
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  // The blocks arrive compressed (and encrypted): the storage keeps them as they are.
  options->Compression =
      compress ? io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4)
               : io::block::compression_spec_t::Uncompressed();
  options->Dedup = false;
  if (keySet) options->CryptoPolicy = io::block::crypto_policy_t(true, keySet->GetId(), true);
  return options;
}

std::shared_ptr<stglib::shared::IStgPartitionLayer> host_layer(const std::string& path, posix::posix_file_ptr_t file) {
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
      std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), std::move(file)),
      std::make_shared<io::CRepositoryThrottlingCtx>());
}

enum class backup_kind_t {
  full,
  // The blocks that differ from the point before, and the new size.
  increment,
  // The blocks that turn the point after back into this one: patches of this point's size.
  rollback,
};

// Writes backup `point` of a chain into a new storage at the path; the full backup holds every
// file whole. The nvram file, never changed, has no increment or patch and is written without
// compression.
void write_backup(const std::string& path, backup_kind_t kind, std::size_t point, const chain_key_sets_t* keySets) {
  const crypto::keyset_ptr_t keySet = keySets != nullptr ? keySets->storage : nullptr;
  const auto storage =
      stglib::tstg::CreateStg(host_layer(path, posix::posix_file_t::CreateNew(path, 0)), nullptr, nullptr, kBlock, 0);
  // The key sets first: every encrypted block names one.
  if (keySets != nullptr) storage->UpdateKeySet(keySets->stored);
  const auto folder = storage->CreateFolder(kFolder);
  const point_files_t& files = chain_points()[point];
  for (std::size_t i = 0; i < 3; ++i) {
    const bool compress = i != 2;
    const auto options = record_options(keySet, compress);
    block_maker_t maker(keySet, compress);
    const std::string& bytes = file_of(files, i);
    if (kind == backup_kind_t::full) {
      const auto fib = folder->BeginIntFIBWrite(kFileNames[i], nullptr, options);
      for (std::uint64_t b = 0; b < blocks_of(bytes); ++b) fib->AppendBlock(maker.Make(b, block_of(bytes, b)));
      fib->Complete();
      continue;
    }
    if (kind == backup_kind_t::rollback) {
      const std::string& newer = file_of(chain_points()[point + 1], i);
      if (newer == bytes) continue;
      const auto patch = folder->BeginPatchWrite(
          kFileNames[i], std::make_shared<stglib::tstg::CIntFibSummary>(kFileNames[i], bytes.size(), true, false),
          options);
      for (std::uint64_t b = 0; b < blocks_of(bytes); ++b) {
        if (b >= blocks_of(newer) || block_of(newer, b) != block_of(bytes, b))
          patch->WriteBlock(maker.Make(b, block_of(bytes, b)));
      }
      patch->Complete();
      continue;
    }
    const std::string& older = file_of(chain_points()[point - 1], i);
    if (older == bytes) continue;
    const auto increment = folder->BeginIncrementWrite(kFileNames[i], options);
    for (std::uint64_t b = 0; b < blocks_of(bytes); ++b) {
      if (b >= blocks_of(older) || block_of(older, b) != block_of(bytes, b))
        increment->WriteBlock(maker.Make(b, block_of(bytes, b)));
    }
    increment->Complete(bytes.size());
  }
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
}

stglib::CKolvafsLink chain_item(const std::string& name) {
  stglib::CKolvafsLink link;
  link.name = name;
  link.folder = kFolder;
  return link;
}

using restoretest::files_equal;
using restoretest::storage_paths;

// Where a stored block's bytes lie in its storage file.
struct stored_extent_t {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  bool encrypted = false;
};

class extent_finder_t : public stglib::tstg::IBlocksVisitor {
 public:
  explicit extent_finder_t(std::uint64_t id) : m_id(id) {}
  void VisitBlock(std::uint64_t blockId, const std::vector<std::uint8_t>&,
                  const stglib::tstg::keyset_id_ptr_t& keySetId, std::uint8_t, bool, std::uint64_t offset,
                  std::uint32_t compressedSize) override {
    if (blockId != m_id) return;
    found.offset = offset;
    found.size = compressedSize;
    found.encrypted = keySetId != nullptr;
    ++matches;
  }
  std::uint64_t Finish() override { return 0; }

  stored_extent_t found;
  int matches = 0;

 private:
  std::uint64_t m_id;
};

// The extent of block `index` of a file the full backup at the path holds, found through the
// file's block descriptor and the storage's block descriptors.
stored_extent_t find_stored_block(const std::string& path, const std::string& file, std::uint64_t index) {
  const auto storage =
      stglib::tstg::OpenStg4Read(host_layer(path, posix::posix_file_t::Open4Read(path)), nullptr, nullptr, nullptr);
  const auto fib = std::dynamic_pointer_cast<stglib::tstg::IIntFib>(storage->TryGetFileLayer(kFolder, file));
  EXPECT_NE(fib, nullptr);
  if (!fib) return {};
  stglib::tstg::CFibBlockInfo info;
  EXPECT_TRUE(fib->GetBlockDescriptor(index, info));
  EXPECT_TRUE(info.IsStored());
  extent_finder_t finder(info.GetStorageBlockId());
  storage->VisitStgBlocks(finder);
  EXPECT_EQ(finder.matches, 1);
  storage->Close();
  return finder.found;
}

void flip_byte(const std::string& path, std::uint64_t offset) {
  std::string bytes = testsupport::read_file(path);
  ASSERT_LT(offset, bytes.size());
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
  testsupport::write_file(path, bytes);
}

// The chains written once for the suite, three points each, with the images beside them.
class CurrentChainRestoreTest : public stgtest::fresh_context_test_t {
 protected:
  static void SetUpTestSuite() {
    s_dir = new testsupport::temp_dir_t();
    s_keySets = new chain_key_sets_t(make_password_key_sets(kPassword));
    for (std::size_t point = 0; point < 3; ++point) {
      const backup_kind_t kind = point == 0 ? backup_kind_t::full : backup_kind_t::increment;
      write_backup(Point(false, point), kind, point, nullptr);
      write_backup(Point(true, point), kind, point, s_keySets);
      write_backup(ReversePoint(point), point == 2 ? backup_kind_t::full : backup_kind_t::rollback, point, nullptr);
      for (std::size_t i = 0; i < 3; ++i) testsupport::write_file(Image(point, i), file_of(chain_points()[point], i));
    }
  }
  static void TearDownTestSuite() {
    delete s_keySets;
    s_keySets = nullptr;
    delete s_dir;
    s_dir = nullptr;
  }

  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
  }

  // The backup files of a chain, oldest first.
  static std::string Point(bool encrypted, std::size_t point, const std::string& folder = "") {
    static const char* const names[] = {"D2026-12-01T220000.ksf", "D2026-12-02T220000.ksi", "D2026-12-03T220000.ksi"};
    return (folder.empty() ? s_dir->path() : folder) + "/" + (encrypted ? "Enc" : "Job") + names[point];
  }
  // A reverse chain of the same points: the newest is the full backup.
  static std::string ReversePoint(std::size_t point) {
    static const char* const names[] = {"RevD2026-12-01T220000.ksr", "RevD2026-12-02T220000.ksr",
                                        "RevD2026-12-03T220000.ksf"};
    return *s_dir / names[point];
  }
  static std::string Image(std::size_t point, std::size_t file) {
    return *s_dir / ("image" + std::to_string(point) + "." + kFileNames[file]);
  }

  // Restores every file of the point's chain into the test's output folder, through a context that
  // asks the chain's key sets given.
  void RestorePoint(const std::vector<std::string>& chain, std::size_t point,
                    const chain_key_sets_ptr_t& keys = nullptr) {
    const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain), keys);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(kFileNames[i]);
      const std::string target = Target(point, i);
      RestoreFileFromLocalBackup(context, chain_item(kFileNames[i]), target, nullptr);
      EXPECT_TRUE(files_equal(target, Image(point, i)));
    }
  }
  std::string Target(std::size_t point, std::size_t file) const {
    return m_out / ("restored" + std::to_string(point) + "." + kFileNames[file]);
  }

  // A copy of the chain in the test's own folder, to be damaged.
  std::vector<std::string> CopyChain(bool encrypted) {
    std::vector<std::string> chain;
    for (std::size_t point = 3; point-- > 0;) {
      chain.push_back(Point(encrypted, point, m_copies.path()));
      testsupport::write_file(chain.back(), testsupport::read_file(Point(encrypted, point)));
    }
    return chain;
  }

  static testsupport::temp_dir_t* s_dir;
  static chain_key_sets_t* s_keySets;
  testsupport::temp_dir_t m_out;
  testsupport::temp_dir_t m_copies;
};

testsupport::temp_dir_t* CurrentChainRestoreTest::s_dir = nullptr;
chain_key_sets_t* CurrentChainRestoreTest::s_keySets = nullptr;

TEST_F(CurrentChainRestoreTest, EachPointOfAForwardChainRestoresToItsImages) {
  const std::vector<std::vector<std::string>> chains = {
      {Point(false, 0)}, {Point(false, 1), Point(false, 0)}, {Point(false, 2), Point(false, 1), Point(false, 0)}};
  for (std::size_t point = 0; point < 3; ++point) {
    SCOPED_TRACE(Point(false, point));
    // Storages of the current format, as the version word at offset 0 says.
    EXPECT_EQ(stgregtest::od_version_word(Point(false, point)), "12");
    const std::vector<std::string> chain = FindBackupChain(Point(false, point));
    ASSERT_EQ(chain, chains[point]);
    // An unencrypted chain keeps no key sets: a password changes nothing and fails nothing.
    EXPECT_TRUE(RetrieveStorageKeySets(chain.front())->IsEmpty());
    const auto keys = LoadChainKeySets(chain, "any password");
    RestorePoint(chain, point);
  }
}

TEST_F(CurrentChainRestoreTest, EachPointOfAReverseChainRestoresToItsImages) {
  const std::vector<std::vector<std::string>> chains = {
      {ReversePoint(0), ReversePoint(1), ReversePoint(2)}, {ReversePoint(1), ReversePoint(2)}, {ReversePoint(2)}};
  for (std::size_t point = 0; point < 3; ++point) {
    SCOPED_TRACE(ReversePoint(point));
    EXPECT_EQ(stgregtest::od_version_word(ReversePoint(point)), "12");
    const std::vector<std::string> chain = FindBackupChain(ReversePoint(point));
    ASSERT_EQ(chain, chains[point]);
    RestorePoint(chain, point);
  }
}

// A command that names its files first reads the chain once for all of them: the restore points
// are built in one walk, the older storages are closed behind it, and every file still restores
// to its exact bytes from the layers its restore point kept.
TEST_F(CurrentChainRestoreTest, FilesNamedAheadRestoreFromOneWalkThatClosesTheOlderStorages) {
  const auto keys = LoadChainKeySets(FindBackupChain(Point(true, 2)), kPassword);
  for (const std::vector<std::string>& chain :
       {FindBackupChain(Point(false, 2)), FindBackupChain(Point(true, 2)), FindBackupChain(ReversePoint(0))}) {
    SCOPED_TRACE(chain.front());
    const std::size_t point = chain.front() == ReversePoint(0) ? 0 : 2;
    const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain));
    std::vector<stglib::CKolvafsLink> items;
    for (const char* name : kFileNames) items.push_back(chain_item(name));
    PrepareChainRestore(context, items);
    EXPECT_EQ(context.prepared->size(), 3u);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_TRUE(context.cache->Contains(stglib::CStgPath(chain[0])));
    EXPECT_FALSE(context.cache->Contains(stglib::CStgPath(chain[1])));
    EXPECT_FALSE(context.cache->Contains(stglib::CStgPath(chain[2])));

    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(kFileNames[i]);
      const std::string target = Target(point, i);
      RestoreFileFromLocalBackup(context, chain_item(kFileNames[i]), target, nullptr);
      EXPECT_TRUE(files_equal(target, Image(point, i)));
    }
    EXPECT_TRUE(context.prepared->empty()) << "each restore takes its own restore point";
    // Restored again without one: the file builds its restore point anew, reopening what it needs.
    const std::string again = m_out / "again";
    RestoreFileFromLocalBackup(context, chain_item(kFileNames[0]), again, nullptr);
    EXPECT_TRUE(files_equal(again, Image(point, 0)));
  }
}

TEST_F(CurrentChainRestoreTest, EachPointOfAnEncryptedChainRestoresToItsImagesOnceThePasswordUnlocksIt) {
  for (std::size_t point = 0; point < 3; ++point) {
    SCOPED_TRACE(Point(true, point));
    const std::vector<std::string> chain = FindBackupChain(Point(true, point));
    ASSERT_EQ(chain.size(), point + 1);
    EXPECT_EQ(RetrieveStorageKeySets(chain.front())->Size(), 2u);
    const auto keys = LoadChainKeySets(chain, kPassword);
    RestorePoint(chain, point);
  }
}

TEST_F(CurrentChainRestoreTest, AWrongPasswordFailsWithTheRecoveryLineAndLeavesTheBackupLocked) {
  // Key sets of their own: the process's key store keeps what other tests unlocked.
  const chain_key_sets_t keySets = make_password_key_sets(kPassword);
  const std::string path = m_copies / "LockedD2026-12-01T220000.ksf";
  write_backup(path, backup_kind_t::full, 0, &keySets);
  const std::vector<std::string> chain = FindBackupChain(path);
  ASSERT_EQ(chain, std::vector<std::string>{path});

  const std::string text = testsupport::what_of<alglib::crypter::CWrongPasswordExc>(
      [&] { (void)LoadChainKeySets(chain, "not the password"); });
  EXPECT_NE(text.find(kRecoveryLine), std::string::npos) << text;

  // Without the key no block can be read: the restore fails and no target holds the image.
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain));
  const std::string target = Target(0, 0);
  const std::vector<std::string> lines =
      stgregtest::messages_of([&] { RestoreFileFromLocalBackup(context, chain_item("disk.img"), target, nullptr); });
  ASSERT_FALSE(lines.empty()) << "restored without the key";
  EXPECT_EQ(lines.back(),
            "Failed to restore file from local backup:: KFS link: [disk.img]:: Target file: [" + target + "]::");
  EXPECT_FALSE(files_equal(target, Image(0, 0)));

  const auto keys = LoadChainKeySets(chain, kPassword);
  RestoreFileFromLocalBackup(context, chain_item("disk.img"), target, nullptr);
  EXPECT_TRUE(files_equal(target, Image(0, 0)));
}

// Files written by different writers each carry key sets and a password salt of their own. A
// listing unlocks the requested file at once (a wrong password fails there) and every other file
// only when a restore point build reads from it.
TEST_F(CurrentChainRestoreTest, KeySetsLoadedOnDemandUnlockEachOlderFileWhenARestoreReachesIt) {
  // Key sets of their own: the process's key store keeps what other tests unlocked.
  const std::vector<chain_key_sets_t> keySets = {make_password_key_sets(kPassword), make_password_key_sets(kPassword),
                                                 make_password_key_sets(kPassword)};
  std::vector<std::string> chain;
  for (std::size_t point = 0; point < 3; ++point) {
    chain.insert(chain.begin(), m_copies / ("SaltsD2026-12-0" + std::to_string(point + 1) + "T220000." +
                                            (point == 0 ? "ksf" : "ksi")));
    write_backup(chain.front(), point == 0 ? backup_kind_t::full : backup_kind_t::increment, point, &keySets[point]);
  }
  ASSERT_EQ(FindBackupChain(chain.front()), chain);

  EXPECT_THROW((void)LoadChainKeySetsOnDemand(chain, "not the password"), alglib::crypter::CWrongPasswordExc);

  // The requested file alone does not unlock the blocks the older files hold.
  const auto requested = UnlockKeySets(*RetrieveStorageKeySets(chain.front()), kPassword);
  {
    const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain));
    EXPECT_FALSE(stgregtest::messages_of([&] {
                   RestoreFileFromLocalBackup(context, chain_item("disk.img"), Target(2, 0), nullptr);
                 }).empty());
  }

  const auto keys = LoadChainKeySetsOnDemand(chain, kPassword);
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain), keys);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kFileNames[i]);
    RestoreFileFromLocalBackup(context, chain_item(kFileNames[i]), Target(2, i), nullptr);
    EXPECT_TRUE(files_equal(Target(2, i), Image(2, i)));
  }
}

// A chain of files that each carry key sets of their own, oldest point first, written into the
// folder under the job's name; the files newest first, as FindBackupChain gives them.
std::vector<std::string> write_chain_with_key_sets_per_file(const std::string& folder, const std::string& job,
                                                            const std::vector<chain_key_sets_t>& keySets) {
  std::vector<std::string> chain;
  for (std::size_t point = 0; point < keySets.size(); ++point) {
    chain.insert(chain.begin(), folder + "/" + job + "D2026-12-0" + std::to_string(point + 1) + "T220000." +
                                    (point == 0 ? "ksf" : "ksi"));
    write_backup(chain.front(), point == 0 ? backup_kind_t::full : backup_kind_t::increment, point, &keySets[point]);
  }
  return chain;
}

// A restore unlocks every file of such a chain before it starts, several at once: each file's
// password key is derived once, the newest point restores to its images, and a file that another
// password locks fails the load wherever it lies, leaving none of the chain's key sets in the store.
TEST_F(CurrentChainRestoreTest, AChainWithKeySetsPerFileUnlocksEachFileOnceOrFailsWhole) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  struct case_t {
    const char* job;
    // The point whose file another password locks; none when past the chain.
    std::size_t otherPasswordAt;
  };
  for (const case_t& c :
       {case_t{"Unlocked", 3}, case_t{"NewestLocked", 2}, case_t{"MiddleLocked", 1}, case_t{"OldestLocked", 0}}) {
    SCOPED_TRACE(c.job);
    // Fresh key sets, so fresh salts: no derivation is cached yet.
    std::vector<chain_key_sets_t> keySets;
    for (std::size_t point = 0; point < 3; ++point)
      keySets.push_back(make_password_key_sets(point == c.otherPasswordAt ? "another password" : kPassword));
    const std::vector<std::string> chain = write_chain_with_key_sets_per_file(m_copies.path(), c.job, keySets);
    ASSERT_EQ(FindBackupChain(chain.front()), chain);

    const std::uint64_t derivations = crypto::openssl::Pbkdf2DerivationCount();
    if (c.otherPasswordAt >= keySets.size()) {
      const auto keys = LoadChainKeySets(chain, kPassword);
      EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - derivations, keySets.size());
      for (const chain_key_sets_t& fileKeys : keySets) {
        const auto stored = store->Find(*fileKeys.storage->GetId());
        ASSERT_NE(stored, nullptr);
        EXPECT_TRUE(stored->HasKeys());
      }
      // The current storage key set is the requested file's, whichever worker finished first.
      const auto sample = std::make_shared<crypto::byte_array_t>(32, '\x5a');
      EXPECT_EQ(*GetStorageKeySetCipher()->EncryptBuffer(sample),
                *crypto::openssl::CreateCipherContext(keySets.back().storage, 1)->EncryptBuffer(sample));
      RestorePoint(chain, 2);
      continue;
    }
    EXPECT_THROW((void)LoadChainKeySets(chain, kPassword), alglib::crypter::CWrongPasswordExc);
    for (const chain_key_sets_t& fileKeys : keySets) EXPECT_EQ(store->Find(*fileKeys.storage->GetId()), nullptr);
  }
}

// More files than fill the lanes once: their password keys are derived in groups side by side, each
// once; a file another password locks, in the middle of a group or last, fails the load as it does
// alone and leaves none of the key sets in the store.
TEST_F(CurrentChainRestoreTest, ManyFilesWithKeySetsOfTheirOwnUnlockInGroupsEachOnceOrFailWhole) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  constexpr std::size_t kFiles = 8;
  for (const std::size_t otherPasswordAt : {kFiles, std::size_t{2}, kFiles - 1}) {
    SCOPED_TRACE(otherPasswordAt);
    std::vector<chain_key_sets_t> keySets;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kFiles; ++i) {
      keySets.push_back(make_password_key_sets(i == otherPasswordAt ? "another password" : kPassword));
      paths.push_back(m_copies.path() + "/Many" + std::to_string(otherPasswordAt) + "_" + std::to_string(i) +
                      "D2026-12-01T220000.ksf");
      write_backup(paths.back(), backup_kind_t::full, 0, &keySets.back());
    }
    const std::uint64_t derivations = crypto::openssl::Pbkdf2DerivationCount();
    if (otherPasswordAt < kFiles) {
      EXPECT_THROW((void)LoadChainKeySets(paths, kPassword), alglib::crypter::CWrongPasswordExc);
      for (const chain_key_sets_t& fileKeys : keySets) EXPECT_EQ(store->Find(*fileKeys.storage->GetId()), nullptr);
      continue;
    }
    {
      const auto keys = LoadChainKeySets(paths, kPassword);
      EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - derivations, kFiles);
      for (const chain_key_sets_t& fileKeys : keySets) {
        const auto stored = store->Find(*fileKeys.storage->GetId());
        ASSERT_NE(stored, nullptr);
        ASSERT_TRUE(stored->HasKeys());
        EXPECT_TRUE(stored->GetKeys()[0]->IsEqual(fileKeys.storage->GetKeys()[0]));
      }
    }
    for (const chain_key_sets_t& fileKeys : keySets) EXPECT_EQ(store->Find(*fileKeys.storage->GetId()), nullptr);
  }
}

// A restore may begin before the older files are unlocked: the load ahead returns with the requested
// file and the full backup leased, each block waits for the file its key set comes from, and
// Complete waits for all. Each file's key is derived once. Another password on the requested file
// or the full backup fails the load itself; on a middle file it fails the restore of the first
// file that needs one of its blocks, with the whole load's own failure, and leaves that target as a
// damaged block leaves it: created, reported short, holding nothing but the image's bytes and
// zeros. Once given back, none of the chain's key sets is left in the store.
TEST_F(CurrentChainRestoreTest, AChainLoadedAheadRestoresAsItsFilesAreUnlockedOrFailsWithTheWholeLoadsFailure) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  struct case_t {
    const char* job;
    // The point whose file another password locks; none when past the chain.
    std::size_t otherPasswordAt;
  };
  for (const case_t& c : {case_t{"AheadUnlocked", 3}, case_t{"AheadNewestLocked", 2}, case_t{"AheadMiddleLocked", 1},
                          case_t{"AheadOldestLocked", 0}}) {
    SCOPED_TRACE(c.job);
    std::vector<chain_key_sets_t> keySets;
    for (std::size_t point = 0; point < 3; ++point)
      keySets.push_back(make_password_key_sets(point == c.otherPasswordAt ? "another password" : kPassword));
    const std::vector<std::string> chain = write_chain_with_key_sets_per_file(m_copies.path(), c.job, keySets);
    ASSERT_EQ(FindBackupChain(chain.front()), chain);

    const std::uint64_t derivations = crypto::openssl::Pbkdf2DerivationCount();
    if (c.otherPasswordAt != 1 && c.otherPasswordAt < keySets.size()) {
      // The requested file and the full backup fail the load itself, as a whole load does.
      const std::string text = testsupport::what_of<alglib::crypter::CWrongPasswordExc>(
          [&] { (void)LoadChainKeySetsAhead(chain, kPassword); });
      EXPECT_EQ(text, testsupport::what_of<alglib::crypter::CWrongPasswordExc>(
                          [&] { (void)LoadChainKeySets(chain, kPassword); }));
      for (const chain_key_sets_t& fileKeys : keySets) EXPECT_EQ(store->Find(*fileKeys.storage->GetId()), nullptr);
      continue;
    }
    {
      const auto keys = LoadChainKeySetsAhead(chain, kPassword);
      EXPECT_NE(store->Find(*keySets.back().storage->GetId()), nullptr);
      EXPECT_NE(store->Find(*keySets.front().storage->GetId()), nullptr);
      const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain), keys);
      if (c.otherPasswordAt >= keySets.size()) {
        // Nothing but a block from the middle file leases it before Complete.
        EXPECT_EQ(store->Find(*keySets[1].storage->GetId()), nullptr);
        for (std::size_t i = 0; i < 3; ++i) {
          SCOPED_TRACE(kFileNames[i]);
          RestoreFileFromLocalBackup(context, chain_item(kFileNames[i]), Target(2, i), nullptr);
          EXPECT_TRUE(files_equal(Target(2, i), Image(2, i)));
        }
        for (const chain_key_sets_t& fileKeys : keySets) EXPECT_NE(store->Find(*fileKeys.storage->GetId()), nullptr);
        const std::size_t leased = keys->GetLeasedIds().size();
        keys->Complete();
        EXPECT_EQ(keys->GetLeasedIds().size(), leased);
        EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - derivations, keySets.size());
        continue;
      }
      // The disk's first block comes from the middle file.
      const std::string target = Target(0, 0);
      std::filesystem::remove(target);
      SFileRestoreProgress outcome;
      const std::string text = testsupport::what_of<alglib::crypter::CWrongPasswordExc>(
          [&] { RestoreFileFromLocalBackup(context, chain_item("disk.img"), target, nullptr, &outcome); });
      EXPECT_NE(text.find(kRecoveryLine), std::string::npos) << text;
      EXPECT_NE(text.find("Failed to restore file from local backup:: KFS link: [disk.img]:: Target file: [" + target +
                          "]::"),
                std::string::npos)
          << text;
      EXPECT_TRUE(outcome.targetCreated);
      EXPECT_EQ(outcome.fileSize, chain_points()[2].disk.size());
      EXPECT_LT(outcome.restoredBytes, outcome.fileSize);
      const std::string restored = testsupport::read_file(target);
      const std::string& image = chain_points()[2].disk;
      for (std::uint64_t b = 0; b < blocks_of(restored); ++b) {
        const std::string block = block_of(restored, b);
        EXPECT_TRUE(block == block_of(image, b) || block == std::string(block.size(), '\0')) << "block " << b;
      }
      // A file that needs only the full backup's blocks still restores.
      RestoreFileFromLocalBackup(context, chain_item("vm.nvram"), Target(2, 2), nullptr);
      EXPECT_TRUE(files_equal(Target(2, 2), Image(2, 2)));
      // The failure as a whole load gives it, unmarked by the restore that met it first.
      const std::string aheadText = testsupport::what_of<alglib::crypter::CWrongPasswordExc>([&] { keys->Complete(); });
      EXPECT_NE(aheadText.find(kRecoveryLine), std::string::npos) << aheadText;
      EXPECT_EQ(aheadText, testsupport::what_of<alglib::crypter::CWrongPasswordExc>(
                               [&] { (void)LoadChainKeySets(chain, kPassword); }));
      EXPECT_EQ(testsupport::what_of<alglib::crypter::CWrongPasswordExc>([&] { keys->Complete(); }), aheadText);
    }
    for (const chain_key_sets_t& fileKeys : keySets) EXPECT_EQ(store->Find(*fileKeys.storage->GetId()), nullptr);
  }
}

// Loads ahead given back on several threads while their workers still derive: each ends its workers
// and leaves nothing of the chain in the store.
TEST_F(CurrentChainRestoreTest, StressLoadsAheadGivenBackWhileUnlockingLeaveNothing) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const std::vector<chain_key_sets_t> keySets = {make_password_key_sets(kPassword), make_password_key_sets(kPassword),
                                                 make_password_key_sets(kPassword)};
  const std::vector<std::string> chain = write_chain_with_key_sets_per_file(m_copies.path(), "AheadStress", keySets);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        try {
          const auto keys = LoadChainKeySetsAhead(chain, kPassword);
          // Some wait for a middle file, some for all, some for none.
          if ((t + i) % 3 == 1) keys->AwaitStorage(stglib::CStgPath(chain[1]));
          if ((t + i) % 3 == 2) keys->Complete();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (const chain_key_sets_t& fileKeys : keySets) EXPECT_EQ(store->Find(*fileKeys.storage->GetId()), nullptr);
}

// A chain of one disk image whose files each carry key sets of their own: a full backup of the
// blocks, then an increment per entry of `changes` writing the blocks it names; the files newest
// first, as FindBackupChain gives them, and the newest image.
struct disk_chain_t {
  std::vector<std::string> files;
  std::string newest;
};

// A new storage of a chain under the file's key sets. With a meta key set among them, as other
// writers' files have, its metadata is encrypted under it from the first commit on: the key is
// leased while the storage is written and given back after, so a reader must unlock it.
class keyed_storage_t {
 public:
  keyed_storage_t(const std::string& path, const chain_key_sets_t& keySets)
      : m_storage(stglib::tstg::CreateStg(host_layer(path, posix::posix_file_t::CreateNew(path, 0)), nullptr, nullptr,
                                          kBlock, 0)) {
    // The key must be at hand before the key sets are stored: storing them commits the metadata.
    if (keySets.meta) {
      m_store->Lease(keySets.meta);
      m_meta = keySets.meta;
    }
    m_storage->UpdateKeySet(keySets.stored);
    if (m_meta) m_storage->ActivateMetaKeySet();
  }
  ~keyed_storage_t() {
    if (m_meta) m_store->Release(*m_meta->GetId());
  }
  keyed_storage_t(const keyed_storage_t&) = delete;
  keyed_storage_t& operator=(const keyed_storage_t&) = delete;

  stglib::tstg::IStg* operator->() const { return m_storage.get(); }
  void Close() {
    m_storage->GetMetaPtr()->Flush(false, std::string());
    m_storage->Close();
  }

 private:
  const std::shared_ptr<crypto::CRuntimeKeyStore> m_store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  std::shared_ptr<stglib::tstg::IStg> m_storage;
  crypto::keyset_ptr_t m_meta;
};

disk_chain_t write_disk_chain(const std::string& folder, const std::string& job, std::vector<std::string> blocks,
                              const std::vector<std::map<std::uint64_t, std::string>>& changes,
                              const std::vector<chain_key_sets_t>& keySets) {
  disk_chain_t chain;
  for (std::size_t point = 0; point <= changes.size(); ++point) {
    char day[48];
    std::snprintf(day, sizeof day, "D2026-12-%02zuT220000.%s", point + 1, point == 0 ? "ksf" : "ksi");
    const std::string path = folder + "/" + job + day;
    chain.files.insert(chain.files.begin(), path);
    const crypto::keyset_ptr_t keySet = keySets[point].storage;
    keyed_storage_t storage(path, keySets[point]);
    const auto stgFolder = storage->CreateFolder(kFolder);
    const auto options = record_options(keySet, true);
    block_maker_t maker(keySet, true);
    if (point == 0) {
      const auto fib = stgFolder->BeginIntFIBWrite("disk.img", nullptr, options);
      for (std::uint64_t b = 0; b < blocks.size(); ++b) fib->AppendBlock(maker.Make(b, blocks[b]));
      fib->Complete();
    } else {
      const auto increment = stgFolder->BeginIncrementWrite("disk.img", options);
      for (const auto& [b, bytes] : changes[point - 1]) {
        blocks[b] = bytes;
        increment->WriteBlock(maker.Make(b, bytes));
      }
      increment->Complete(blocks.size() * kBlock);
    }
    storage.Close();
  }
  chain.newest = join(blocks);
  return chain;
}

// The images of a disk at each point: the blocks, then each entry of `changes` applied in turn.
std::vector<std::string> disk_versions(std::vector<std::string> blocks,
                                       const std::vector<std::map<std::uint64_t, std::string>>& changes) {
  std::vector<std::string> versions{join(blocks)};
  for (const auto& change : changes) {
    for (const auto& [b, bytes] : change) blocks[b] = bytes;
    versions.push_back(join(blocks));
  }
  return versions;
}

// The same points as a reverse chain: the newest is the full backup, and each older point a
// rollback holding the blocks that turn the point after it back into it. Files newest first.
std::vector<std::string> write_reverse_disk_chain(const std::string& folder, const std::string& job,
                                                  const std::vector<std::string>& versions,
                                                  const std::vector<chain_key_sets_t>& keySets) {
  std::vector<std::string> files;
  for (std::size_t point = versions.size(); point-- > 0;) {
    const bool full = point + 1 == versions.size();
    char day[48];
    std::snprintf(day, sizeof day, "D2026-12-%02zuT220000.%s", point + 1, full ? "ksf" : "ksr");
    const std::string path = folder + "/" + job + day;
    files.push_back(path);
    keyed_storage_t storage(path, keySets[point]);
    const auto stgFolder = storage->CreateFolder(kFolder);
    const auto options = record_options(keySets[point].storage, true);
    block_maker_t maker(keySets[point].storage, true);
    const std::string& bytes = versions[point];
    if (full) {
      const auto fib = stgFolder->BeginIntFIBWrite("disk.img", nullptr, options);
      for (std::uint64_t b = 0; b < blocks_of(bytes); ++b) fib->AppendBlock(maker.Make(b, block_of(bytes, b)));
      fib->Complete();
    } else {
      const std::string& newer = versions[point + 1];
      const auto patch = stgFolder->BeginPatchWrite(
          "disk.img", std::make_shared<stglib::tstg::CIntFibSummary>("disk.img", bytes.size(), true, false), options);
      for (std::uint64_t b = 0; b < blocks_of(bytes); ++b)
        if (block_of(newer, b) != block_of(bytes, b)) patch->WriteBlock(maker.Make(b, block_of(bytes, b)));
      patch->Complete();
    }
    storage.Close();
  }
  std::reverse(files.begin(), files.end());
  return files;
}

// Holds the key-set unlocking of the file named back until a restore waits for that file's unlock,
// having reached its storage: a restore that opened the storage without waiting meets it locked,
// however soon or late it got there. The hold is bounded; Released tells whether a restore ended it.
class held_unlock_t {
 public:
  explicit held_unlock_t(const std::string& path) {
    State().Reset(path);
    m_previousUnlock = SetKeySetUnlockObserver(&OnUnlock);
    m_previousAwait = SetKeySetAwaitObserver(&OnAwait);
  }
  ~held_unlock_t() {
    SetKeySetAwaitObserver(m_previousAwait);
    SetKeySetUnlockObserver(m_previousUnlock);
    State().Reset("");
  }
  held_unlock_t(const held_unlock_t&) = delete;
  held_unlock_t& operator=(const held_unlock_t&) = delete;

  bool Released() const {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().released;
  }

 private:
  struct state_t {
    std::string held;
    bool awaited = false;
    bool released = false;
    std::mutex lock;
    std::condition_variable changed;

    void Reset(const std::string& path) {
      std::lock_guard<std::mutex> guard(lock);
      held = path;
      awaited = false;
      released = false;
    }
  };
  static state_t& State() {
    static state_t state;
    return state;
  }
  static void OnUnlock(const std::string& path) {
    state_t& state = State();
    std::unique_lock<std::mutex> guard(state.lock);
    if (path != state.held) return;
    state.released = state.changed.wait_for(guard, testsupport::seconds_bound(10), [&] { return state.awaited; });
  }
  static void OnAwait(const std::string& path) {
    state_t& state = State();
    {
      std::lock_guard<std::mutex> guard(state.lock);
      if (path != state.held) return;
      state.awaited = true;
    }
    state.changed.notify_all();
  }

  unlock_observer_t m_previousUnlock = nullptr;
  await_observer_t m_previousAwait = nullptr;
};

// How a command unlocks its chain: a restore ahead, a listing on demand, a wizard all at once.
enum class chain_load_t { ahead, onDemand, whole };

chain_key_sets_ptr_t load_chain(chain_load_t load, const std::vector<std::string>& chain) {
  switch (load) {
    case chain_load_t::ahead:
      return LoadChainKeySetsAhead(chain, kPassword);
    case chain_load_t::onDemand:
      return LoadChainKeySetsOnDemand(chain, kPassword);
    case chain_load_t::whole:
      break;
  }
  return LoadChainKeySets(chain, kPassword);
}

// Files of other writers each carry their own key sets, their metadata encrypted under a meta key
// set that the file's storage key set unlocks: no storage of the chain may open before its own
// key sets are in the store, however the chain is unlocked. Every point of a forward and of a
// reverse chain of five such files restores to its image, also while the unlocking of a middle
// file is held back until the restore waits for it.
TEST_F(CurrentChainRestoreTest, EveryPointOfAChainWhoseFilesEncryptTheirMetadataUnderKeySetsOfTheirOwnRestores) {
  constexpr std::uint64_t kBlocks = 6;
  std::vector<std::string> blocks;
  for (std::uint64_t b = 0; b < kBlocks; ++b) blocks.push_back(scrambled(kBlock, static_cast<std::uint32_t>(b + 300)));
  std::vector<std::map<std::uint64_t, std::string>> changes(4);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Each increment changes a block no later one writes, so the newest point needs every file.
    changes[i][i] = patterned(kBlock, static_cast<std::uint8_t>(40 + i));
    changes[i][kBlocks - 1] = scrambled(kBlock, static_cast<std::uint32_t>(500 + i));
  }
  const std::vector<std::string> versions = disk_versions(blocks, changes);
  // Each writer's keys are wiped once it has written its file: every chain gets key sets of its own.
  const auto keySetsPerFile = [&] {
    std::vector<chain_key_sets_t> keySets;
    for (std::size_t point = 0; point < versions.size(); ++point)
      keySets.push_back(alglib::crypter::MakePasswordKeySetsWithMeta(kPassword, "the chain's password"));
    return keySets;
  };
  const std::vector<chain_key_sets_t> forwardKeySets = keySetsPerFile();
  const std::vector<chain_key_sets_t> reverseKeySets = keySetsPerFile();
  std::vector<std::string> forward =
      write_disk_chain(m_copies.path(), "OwnMeta", blocks, changes, forwardKeySets).files;
  std::reverse(forward.begin(), forward.end());
  const std::vector<std::string> reverse =
      write_reverse_disk_chain(m_copies.path(), "OwnMetaRev", versions, reverseKeySets);
  std::vector<crypto::CKeySetId> metaIds;
  for (const auto* keySets : {&forwardKeySets, &reverseKeySets})
    for (const chain_key_sets_t& fileKeys : *keySets) metaIds.push_back(*fileKeys.meta->GetId());
  // Nothing of the writers is left in the store.
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  for (const crypto::CKeySetId& id : metaIds) ASSERT_EQ(store->Find(id), nullptr);

  struct case_t {
    const char* name;
    const std::vector<std::string>* files;
    chain_load_t load;
    bool holdMiddle;
  };
  const case_t cases[] = {
      {"forward, ahead", &forward, chain_load_t::ahead, false},
      {"forward, ahead, a middle file held", &forward, chain_load_t::ahead, true},
      {"forward, on demand", &forward, chain_load_t::onDemand, false},
      {"forward, whole", &forward, chain_load_t::whole, false},
      {"reverse, ahead", &reverse, chain_load_t::ahead, false},
      {"reverse, ahead, a middle file held", &reverse, chain_load_t::ahead, true},
      {"reverse, on demand", &reverse, chain_load_t::onDemand, false},
  };
  for (const case_t& c : cases) {
    for (std::size_t point = 0; point < versions.size(); ++point) {
      SCOPED_TRACE(std::string(c.name) + ", point " + std::to_string(point));
      const std::vector<std::string> chain = FindBackupChain((*c.files)[point]);
      ASSERT_EQ(chain.size(), c.files == &forward ? point + 1 : versions.size() - point);
      std::optional<held_unlock_t> held;
      if (c.holdMiddle && chain.size() > 2) held.emplace(chain[chain.size() / 2]);
      const auto keys = load_chain(c.load, chain);
      const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain), keys);
      const std::string target = m_out / "own-meta.img";
      RestoreFileFromLocalBackup(context, chain_item("disk.img"), target, nullptr);
      EXPECT_EQ(testsupport::read_file(target), versions[point]);
      if (held) {
        EXPECT_TRUE(held->Released()) << "no restore waited for the held file";
      }
    }
  }
  for (const crypto::CKeySetId& id : metaIds) EXPECT_EQ(store->Find(id), nullptr);
}

// A middle file of such a chain locked by another password fails the points that rest on it with
// the wrong password's failure and the name of the folder it could not read, whether the load met
// it ahead, on demand or as a whole; the points after it restore.
TEST_F(CurrentChainRestoreTest, AMiddleFileOfSuchAChainUnderAnotherPasswordFailsThePointsThatNeedItByName) {
  std::vector<std::string> blocks;
  for (std::uint64_t b = 0; b < 4; ++b) blocks.push_back(scrambled(kBlock, static_cast<std::uint32_t>(b + 700)));
  std::vector<std::map<std::uint64_t, std::string>> changes(4);
  for (std::size_t i = 0; i < changes.size(); ++i) changes[i][i] = patterned(kBlock, static_cast<std::uint8_t>(70 + i));
  const std::vector<std::string> versions = disk_versions(blocks, changes);
  constexpr std::size_t kLocked = 2;
  std::vector<chain_key_sets_t> keySets;
  for (std::size_t point = 0; point < versions.size(); ++point)
    keySets.push_back(alglib::crypter::MakePasswordKeySetsWithMeta(point == kLocked ? "another password" : kPassword,
                                                                   "the chain's password"));
  std::vector<std::string> files = write_disk_chain(m_copies.path(), "OwnMetaLocked", blocks, changes, keySets).files;
  std::reverse(files.begin(), files.end());

  for (const chain_load_t load : {chain_load_t::ahead, chain_load_t::onDemand, chain_load_t::whole}) {
    for (std::size_t point = 0; point < versions.size(); ++point) {
      SCOPED_TRACE(std::to_string(static_cast<int>(load)) + ", point " + std::to_string(point));
      const std::vector<std::string> chain = FindBackupChain(files[point]);
      const std::string target = m_out / "locked.img";
      std::filesystem::remove(target);
      if (point < kLocked) {
        // Not in the chain.
        const auto keys = load_chain(load, chain);
        const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain), keys);
        RestoreFileFromLocalBackup(context, chain_item("disk.img"), target, nullptr);
        EXPECT_EQ(testsupport::read_file(target), versions[point]);
        continue;
      }
      const bool loadFails = point == kLocked || load == chain_load_t::whole;
      const std::string text = testsupport::what_of<alglib::crypter::CWrongPasswordExc>([&] {
        const auto keys = load_chain(load, chain);
        if (loadFails) ADD_FAILURE() << "the load of a chain whose requested file or whole is locked passed";
        const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain), keys);
        RestoreFileFromLocalBackup(context, chain_item("disk.img"), target, nullptr);
      });
      EXPECT_NE(text.find(kRecoveryLine), std::string::npos) << text;
      EXPECT_EQ(text.find("not found"), std::string::npos) << text;
      if (!loadFails) {
        EXPECT_NE(text.find("Cannot apply patches stored in folder [" + stglib::CStgPath(files[kLocked]).ToString()),
                  std::string::npos)
            << text;
        EXPECT_FALSE(std::filesystem::exists(target) && testsupport::read_file(target) == versions[point]);
      }
    }
  }
}

// Several restores of the newest point of a long chain loaded ahead run at once while another
// thread leases files in random order, ahead of their turn or in chain order: each block waits for
// its own file, every restore is equal to the image and each file's key is derived once. With a
// middle file under another password, every restore that needs one of its blocks fails with the
// whole load's failure and leaves only the image's bytes and zeros, and Complete fails with it.
TEST_F(CurrentChainRestoreTest, StressRestoresOfAChainLoadedAheadWaitForEachBlocksFileInAnyOrder) {
  constexpr std::size_t kIncrements = 7;
  constexpr std::uint64_t kBlocks = 24;
  constexpr int kRestorers = 3;
  // The point of the file another password locks: none, a middle one, the oldest increment.
  for (const std::size_t otherPasswordAt : {kIncrements + 1, std::size_t{4}, std::size_t{1}}) {
    SCOPED_TRACE(otherPasswordAt);
    std::mt19937 random(static_cast<std::uint32_t>(otherPasswordAt));
    std::vector<std::string> blocks;
    for (std::uint64_t b = 0; b < kBlocks; ++b) blocks.push_back(scrambled(kBlock, static_cast<std::uint32_t>(b)));
    std::vector<std::map<std::uint64_t, std::string>> changes(kIncrements);
    for (std::size_t i = 0; i < kIncrements; ++i) {
      // A block of its own that no later increment writes, the older the increment the nearer the
      // start, so that every restore needs every file and waits early; the others anywhere after.
      changes[i][kIncrements - 1 - i] = patterned(kBlock, static_cast<std::uint8_t>(100 + i));
      for (int n = 0; n < 3; ++n)
        changes[i][kIncrements + random() % (kBlocks - kIncrements)] =
            scrambled(kBlock, static_cast<std::uint32_t>(1000 + 10 * i) + static_cast<std::uint32_t>(n));
    }
    // Fresh key sets, so fresh salts: every file's key is derived anew.
    std::vector<chain_key_sets_t> keySets;
    for (std::size_t point = 0; point <= kIncrements; ++point)
      keySets.push_back(make_password_key_sets(point == otherPasswordAt ? "another password" : kPassword));
    const std::string job = otherPasswordAt > kIncrements
                                ? "WaitsUnlocked"
                                : "WaitsLockedAt" + std::string(1, static_cast<char>('A' + otherPasswordAt));
    const disk_chain_t chain = write_disk_chain(m_copies.path(), job, blocks, changes, keySets);
    ASSERT_EQ(FindBackupChain(chain.files.front()), chain.files);
    std::vector<crypto::CKeySetId> ids;
    for (const chain_key_sets_t& fileKeys : keySets) ids.push_back(*fileKeys.storage->GetId());
    const bool fails = otherPasswordAt <= kIncrements;

    const std::uint64_t derivations = crypto::openssl::Pbkdf2DerivationCount();
    {
      const auto keys = LoadChainKeySetsAhead(chain.files, kPassword);
      std::atomic<int> wrong{0};
      std::atomic<int> failed{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kRestorers; ++t) {
        threads.emplace_back([&, t] {
          const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain.files), keys);
          const std::string target = m_out / (job + "." + std::to_string(t));
          try {
            RestoreFileFromLocalBackup(context, chain_item("disk.img"), target, nullptr);
            if (testsupport::read_file(target) != chain.newest) ++wrong;
          } catch (const alglib::crypter::CWrongPasswordExc&) {
            ++failed;
            const std::string restored = testsupport::read_file(target);
            for (std::uint64_t b = 0; b < blocks_of(restored); ++b) {
              const std::string block = block_of(restored, b);
              if (block != block_of(chain.newest, b) && block != std::string(block.size(), '\0')) ++wrong;
            }
          } catch (const std::exception&) {
            ++wrong;
          }
        });
      }
      threads.emplace_back([&] {
        std::mt19937 order(static_cast<std::uint32_t>(otherPasswordAt + 7));
        std::vector<std::size_t> files(ids.size());
        for (std::size_t i = 0; i < files.size(); ++i) files[i] = i;
        std::shuffle(files.begin(), files.end(), order);
        for (const std::size_t i : files) {
          try {
            if (order() % 2 == 0)
              keys->AwaitKeySet(ids[i]);
            else
              keys->AwaitStorage(stglib::CStgPath(chain.files[kIncrements - i]));
          } catch (const alglib::crypter::CWrongPasswordExc&) {
            if (!fails) ++wrong;
          }
        }
      });
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(wrong.load(), 0);
      EXPECT_EQ(failed.load(), fails ? kRestorers : 0);
      if (fails) {
        EXPECT_THROW(keys->Complete(), alglib::crypter::CWrongPasswordExc);
      } else {
        keys->Complete();
        EXPECT_EQ(crypto::openssl::Pbkdf2DerivationCount() - derivations, keySets.size());
      }
    }
    const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
    for (const crypto::CKeySetId& id : ids) EXPECT_EQ(store->Find(id), nullptr);
  }
}

// Loads of one such chain on several threads at once, each unlocking the files on workers of its
// own: every load leases every file's key sets, and once all have ended none is left in the store.
TEST_F(CurrentChainRestoreTest, StressConcurrentLoadsOfAChainWithKeySetsPerFileEachLeaseItAllAndLeaveNothing) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const std::vector<chain_key_sets_t> keySets = {make_password_key_sets(kPassword), make_password_key_sets(kPassword),
                                                 make_password_key_sets(kPassword)};
  const std::vector<std::string> chain = write_chain_with_key_sets_per_file(m_copies.path(), "Stress", keySets);
  const std::size_t leasesPerLoad = LoadChainKeySets(chain, kPassword)->GetLeasedIds().size();
  ASSERT_GE(leasesPerLoad, keySets.size());

  std::atomic<int> wrongLeases{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        const auto keys = LoadChainKeySets(chain, kPassword);
        if (keys->GetLeasedIds().size() != leasesPerLoad) ++wrongLeases;
        for (const chain_key_sets_t& fileKeys : keySets)
          if (!store->Find(*fileKeys.storage->GetId())) ++wrongLeases;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongLeases.load(), 0);
  for (const chain_key_sets_t& fileKeys : keySets) EXPECT_EQ(store->Find(*fileKeys.storage->GetId()), nullptr);
}

// Two chains read at once share the full backup's key sets: the end of one leaves the other
// readable, with a storage key set for its summary, and the end of the last leaves no key of
// either in the process: the key sets leave the store and the keys that copies of them shared are
// wiped.
TEST_F(CurrentChainRestoreTest, AChainsKeySetsLeaveTheStoreWipedWhenTheLastChainReadingThemEnds) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const std::vector<std::string> whole = FindBackupChain(Point(true, 2));
  std::vector<crypto::CKeySetId> ids;
  for (const std::string& path : whole) {
    const auto keySets = RetrieveStorageKeySets(path);
    for (const auto& keySet : keySets->GetList()) ids.push_back(*keySet->GetId());
  }
  ASSERT_FALSE(ids.empty());
  const crypto::CKeySetId& storageId = *s_keySets->storage->GetId();

  auto wholeKeys = LoadChainKeySets(whole, kPassword);
  auto fullKeys = LoadChainKeySets({Point(true, 0)}, kPassword);
  const auto unlocked = store->Find(storageId);
  ASSERT_NE(unlocked, nullptr);
  ASSERT_TRUE(unlocked->HasKeys());
  const crypto::key_ptr_t key = unlocked->GetKeys().front();

  wholeKeys.reset();
  RestorePoint({Point(true, 0)}, 0);
  ASSERT_EQ(testsupport::what_of([] { GetStorageKeySetCipher(); }), testsupport::kNoException);

  fullKeys.reset();
  for (const crypto::CKeySetId& id : ids) EXPECT_EQ(store->Find(id), nullptr) << id.ToString();
  EXPECT_EQ(key->GetType(), crypto::enUnknownKey) << "the key outlived its chains";
  EXPECT_TRUE(key->GetBlob().empty());
  EXPECT_EQ(testsupport::what_of([] { GetStorageKeySetCipher(); }), "Storage keyset not initialized");
}

// A listing that ends before a restore read the older files leaves nothing to unlock them with:
// the password it kept for them goes with it, and the chain's restore context, which outlives it,
// neither keeps it nor unlocks anything.
TEST_F(CurrentChainRestoreTest, AnOnDemandLoadGivenBackKeepsNoPasswordForTheFilesItDeferred) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const std::vector<std::string> chain = FindBackupChain(Point(true, 2));
  auto keys = LoadChainKeySetsOnDemand(chain, kPassword);
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain), keys);
  keys.reset();
  EXPECT_FALSE(stgregtest::messages_of([&] {
                 RestoreFileFromLocalBackup(context, chain_item("disk.img"), Target(2, 0), nullptr);
               }).empty())
      << "restored without the key";
  for (const std::string& path : chain) {
    SCOPED_TRACE(path);
    const auto keySets = RetrieveStorageKeySets(path);
    for (const auto& keySet : keySets->GetList()) EXPECT_EQ(store->Find(*keySet->GetId()), nullptr);
  }
}

// Listings and restores of one chain start and end on several threads at once: each finds the
// chain's key sets with their keys and a storage key set for its summary while it runs, whoever
// ends first, and nothing of the chain is left once all have ended.
TEST_F(CurrentChainRestoreTest, StressChainsLoadedAndGivenBackOnManyThreadsKeepTheirKeysWhileRead) {
  const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
  const std::vector<std::string> chain = FindBackupChain(Point(true, 2));
  std::vector<std::shared_ptr<crypto::CKeySetCollection>> fileKeySets;
  for (const std::string& path : chain) fileKeySets.push_back(RetrieveStorageKeySets(path));
  const crypto::CKeySetId storageId = *s_keySets->storage->GetId();
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const chain_key_sets_ptr_t keys =
            (t + round) % 2 == 0 ? LoadChainKeySets(chain, kPassword) : LoadChainKeySetsOnDemand(chain, kPassword);
        for (std::size_t i = 1; i < chain.size(); ++i)
          keys->UnlockDeferredKeySets(stglib::CStgPath(chain[i]), *fileKeySets[i]);
        const auto held = store->Find(storageId);
        if (!held || !held->FindKeyByType(crypto::enAESIVKey)) ++missing;
        try {
          GetStorageKeySetCipher();
        } catch (const std::exception&) {
          ++missing;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(store->Find(storageId), nullptr);
}

std::vector<std::string> key_set_ids(const crypto::CKeySetCollection& keySets) {
  std::vector<std::string> ids;
  for (const auto& keySet : keySets.GetList()) ids.push_back(keySet->GetId()->ToString());
  return ids;
}

// Metadata banks a call loads from storage files.
template <typename F>
std::size_t banks_loaded_by(F&& f) {
  const auto capture = metatest::perf_capture_t::install();
  f();
  capture->uninstall();
  const std::vector<std::int32_t> ids = capture->ids();
  return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), perf::kEvtBankReloadEnter));
}

// The chain's key-set load reads every file's key-set vault; the restore point build of a context
// that asks the load's key sets takes the key sets from there instead of reading each vault a
// second time. A listing's load reads the requested file alone, so the build reads the others'
// vaults itself. Each load keeps what it read for its own chain.
TEST_F(CurrentChainRestoreTest, TheChainKeySetLoadKeepsEachFilesKeySetsForTheRestorePointBuildsOfItsChain) {
  const std::vector<std::string> chain = FindBackupChain(Point(true, 2));
  ASSERT_EQ(chain.size(), 3u);

  auto keys = LoadChainKeySetsOnDemand(chain, kPassword);
  EXPECT_TRUE(keys->FindRetrievedKeySets(stglib::CStgPath(chain[0])));
  EXPECT_FALSE(keys->FindRetrievedKeySets(stglib::CStgPath(chain[1])));
  EXPECT_FALSE(keys->FindRetrievedKeySets(stglib::CStgPath(chain[2])));
  const std::size_t onDemand = banks_loaded_by([&] { RestorePoint(chain, 2, keys); });

  keys = LoadChainKeySets(chain, kPassword);
  for (const std::string& path : chain) {
    SCOPED_TRACE(path);
    const auto kept = keys->FindRetrievedKeySets(stglib::CStgPath(path));
    ASSERT_TRUE(kept);
    EXPECT_EQ(key_set_ids(*kept), key_set_ids(*RetrieveStorageKeySets(path)));
    EXPECT_FALSE(kept->GetList().empty());
  }
  const std::size_t kept = banks_loaded_by([&] { RestorePoint(chain, 2, keys); });
  EXPECT_LT(kept, onDemand);
  // A context that does not refer to the load's key sets builds from the vaults it reads itself.
  EXPECT_LT(kept, banks_loaded_by([&] { RestorePoint(chain, 2); }));

  // A load of another chain keeps what it read, and this one's stays.
  const auto other = LoadChainKeySets({chain.back()}, kPassword);
  EXPECT_FALSE(other->FindRetrievedKeySets(stglib::CStgPath(chain[0])));
  EXPECT_TRUE(other->FindRetrievedKeySets(stglib::CStgPath(chain.back())));
  EXPECT_TRUE(keys->FindRetrievedKeySets(stglib::CStgPath(chain[0])));
}

// Read calls a call makes on files.
template <typename F>
std::size_t file_reads_by(F&& f) {
  const auto capture = metatest::perf_capture_t::install();
  f();
  capture->uninstall();
  const std::vector<std::int32_t> ids = capture->ids();
  return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), perf::kEvtFileReadEnter));
}

// A chain's key-set load asks every file: the version that says whether the file keeps key sets
// comes from the open that reads them, so a file costs no read more than its key sets alone.
TEST_F(CurrentChainRestoreTest, AFilesKeySetsAreReadThroughTheOpenThatTellsItsVersion) {
  const auto throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  for (const std::string& path : {Point(true, 0), Point(true, 2), Point(false, 1), ReversePoint(0)}) {
    SCOPED_TRACE(path);
    crypto::CKeySetCollection alone;
    const std::size_t aloneReads = file_reads_by(
        [&] { stglib::RetrieveKeySetsFromEncryptedStorage(throttling, stglib::CStgPath(path), alone.GetList()); });
    std::shared_ptr<crypto::CKeySetCollection> keySets;
    const std::size_t reads = file_reads_by([&] { keySets = RetrieveStorageKeySets(path); });
    EXPECT_GT(aloneReads, 0u);
    EXPECT_EQ(reads, aloneReads);
    EXPECT_EQ(key_set_ids(*keySets), key_set_ids(alone));
  }
}

// Restore point builds on several threads ask the chain's key-set tables (kept key sets, deferred
// unlocks) at once, the first to reach a deferred file reading and keeping its key sets while the
// others look them up, while the chain's key sets are loaded again and again, each load taking the
// last one's place and given back by whichever thread drops it last.
TEST_F(CurrentChainRestoreTest, KeySetTablesAskedFromManyThreadsWhileTheChainLoadsAnswerWithWholeEntries) {
  const std::vector<std::string> chain = FindBackupChain(Point(true, 2));
  chain_key_sets_ptr_t keys = LoadChainKeySets(chain, kPassword);
  const std::vector<std::string> ids = key_set_ids(*keys->FindRetrievedKeySets(stglib::CStgPath(chain.back())));
  std::mutex current;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      const stglib::CStgPath oldest(chain.back());
      const crypto::CKeySetCollection none;
      while (!done.load()) {
        chain_key_sets_ptr_t held;
        {
          std::lock_guard<std::mutex> guard(current);
          held = keys;
        }
        // Not in the chain: the empty collection unlocks nothing.
        held->UnlockDeferredKeySets(stglib::CStgPath("not-in-the-chain.ksi"), none);
        // Deferred by an on-demand load until one of the threads unlocks it.
        if (held->UnlockBeforeOpen(oldest)) ++wrong;
        const auto kept = held->FindRetrievedKeySets(oldest);
        if (!kept || key_set_ids(*kept) != ids) ++wrong;
      }
    });
  }
  for (int round = 0; round < 10; ++round) {
    for (const bool onDemand : {true, false}) {
      chain_key_sets_ptr_t next =
          onDemand ? LoadChainKeySetsOnDemand(chain, kPassword) : LoadChainKeySets(chain, kPassword);
      std::lock_guard<std::mutex> guard(current);
      keys.swap(next);
    }
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_TRUE(keys->FindRetrievedKeySets(stglib::CStgPath(chain.back())));
}

// Writes backup `point` beside the path and moves it over the file there, as a backup run that
// replaces a file does: another file at that path, with the key sets given.
void rewrite_backup(const std::string& path, backup_kind_t kind, std::size_t point, const chain_key_sets_t& keySets) {
  const std::string written = path + ".new";
  write_backup(written, kind, point, &keySets);
  std::filesystem::rename(written, path);
}

// A restore later in the same process, without a password of its own, of a file written again
// since the chain's key-set load read it: the build must take the key sets the file now holds,
// not those the load kept.
TEST_F(CurrentChainRestoreTest, AFileRewrittenSinceTheChainLoadIsRestoredWithTheKeySetsItNowHolds) {
  // Key sets of their own: the process's key store keeps what other tests unlocked.
  const chain_key_sets_t first = make_password_key_sets(kPassword);
  const chain_key_sets_t second = make_password_key_sets(kPassword);
  const std::string path = m_copies / "RewrittenD2026-12-01T220000.ksf";
  write_backup(path, backup_kind_t::full, 0, &first);
  const auto firstKeys = LoadChainKeySets({path}, kPassword);
  const std::vector<std::string> firstIds = key_set_ids(*RetrieveStorageKeySets(path));
  ASSERT_TRUE(firstKeys->FindRetrievedKeySets(stglib::CStgPath(path)));
  ASSERT_EQ(key_set_ids(*firstKeys->FindRetrievedKeySets(stglib::CStgPath(path))), firstIds);

  rewrite_backup(path, backup_kind_t::full, 0, second);
  const std::vector<std::string> secondIds = key_set_ids(*RetrieveStorageKeySets(path));
  ASSERT_NE(secondIds, firstIds);
  // Unlocked by other means; the tables of the chain's load stay as they were.
  const auto secondKeys = UnlockKeySets(*RetrieveStorageKeySets(path), kPassword);

  const auto kept = firstKeys->FindRetrievedKeySets(stglib::CStgPath(path));
  if (kept) {
    EXPECT_EQ(key_set_ids(*kept), secondIds) << "the load's key sets taken for a file written since";
  }
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({path}), firstKeys);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kFileNames[i]);
    EXPECT_EQ(testsupport::what_of(
                  [&] { RestoreFileFromLocalBackup(context, chain_item(kFileNames[i]), Target(0, i), nullptr); }),
              testsupport::kNoException);
    EXPECT_TRUE(files_equal(Target(0, i), Image(0, i)));
  }
}

// A listing's load leaves the older files to be unlocked with its password when a restore reads
// them. An older file written again since, under another password, is not the file that password
// was given for: a later restore must not unlock it with that password (and fail on it).
TEST_F(CurrentChainRestoreTest, AFileRewrittenSinceAnOnDemandLoadIsNotUnlockedWithThatLoadsPassword) {
  const chain_key_sets_t older = make_password_key_sets(kPassword);
  const chain_key_sets_t newer = make_password_key_sets(kPassword);
  const std::vector<std::string> chain = {m_copies / "DeferredD2026-12-02T220000.ksi",
                                          m_copies / "DeferredD2026-12-01T220000.ksf"};
  write_backup(chain[1], backup_kind_t::full, 0, &older);
  write_backup(chain[0], backup_kind_t::increment, 1, &newer);
  ASSERT_EQ(FindBackupChain(chain[0]), chain);
  const auto keys = LoadChainKeySetsOnDemand(chain, kPassword);

  const std::string otherPassword = "another p\xC3\xA4ssword";
  const chain_key_sets_t replaced = make_password_key_sets(otherPassword);
  rewrite_backup(chain[1], backup_kind_t::full, 0, replaced);
  const auto replacedKeys = UnlockKeySets(*RetrieveStorageKeySets(chain[1]), otherPassword);

  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain), keys);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kFileNames[i]);
    EXPECT_EQ(testsupport::what_of(
                  [&] { RestoreFileFromLocalBackup(context, chain_item(kFileNames[i]), Target(1, i), nullptr); }),
              testsupport::kNoException)
        << "unlocked with the password given for the file it replaced";
    EXPECT_TRUE(files_equal(Target(1, i), Image(1, i)));
  }
  // Nothing is left deferred for the file: the password is not tried on it later either.
  EXPECT_EQ(testsupport::what_of(
                [&] { keys->UnlockDeferredKeySets(stglib::CStgPath(chain[1]), *RetrieveStorageKeySets(chain[1])); }),
            testsupport::kNoException);
}

std::vector<std::string> listing_lines(const std::vector<stglib::tstg::SStgItemInfo>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items)
    lines.push_back(std::to_string(item.kind) + " " + item.name + " " + std::to_string(item.size));
  return lines;
}

TEST_F(CurrentChainRestoreTest, TheOpenChainListsTheRequestedStorageAsAListingByPathDoesWithoutLoadingItAgain) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::vector<std::string> chain = FindBackupChain(Point(encrypted, 2));
    const auto keys = encrypted ? LoadChainKeySets(chain, kPassword) : nullptr;
    std::vector<stglib::tstg::SStgItemInfo> byPath;
    const std::size_t byPathBanks = banks_loaded_by([&] {
      stglib::CHtStgFactory(std::make_shared<io::CRepositoryThrottlingCtx>(),
                            std::make_shared<io::CNetworkTrottlingCtx>())
          .GetStgDir(stglib::CStgPath(chain.front()), byPath);
    });
    ASSERT_FALSE(byPath.empty());

    const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain));
    std::vector<stglib::tstg::SStgItemInfo> fromContext(1);
    bool listed = false;
    const std::size_t fromContextBanks =
        banks_loaded_by([&] { listed = ListRequestedStorageItems(context, fromContext); });
    ASSERT_TRUE(listed);
    EXPECT_EQ(listing_lines(fromContext), listing_lines(byPath));
    EXPECT_LT(fromContextBanks, byPathBanks);
  }
  // A context that holds no storage leaves the listing to the caller.
  SChainRestoreContext empty;
  std::vector<stglib::tstg::SStgItemInfo> items(1);
  EXPECT_FALSE(ListRequestedStorageItems(empty, items));
  EXPECT_EQ(items.size(), 1u);
}

// One byte of a stored block of the full backup flipped in the storage file, in a block that every
// later point still takes from there.
struct damage_case_t {
  bool encrypted;
  std::size_t file;
  std::uint64_t block;
  // Flips the last byte of the block's next to last cipher block, which turns the padding of the
  // last plain block into one no decryption accepts; else a byte in the block's middle.
  bool padding;
  // A line of the failure.
  const char* reason;
};

TEST_F(CurrentChainRestoreTest, ADamagedStoredBlockFailsTheRestoreNamingTheDamageAndNoWrongBytesAreLeft) {
  // Disk block 2 holds bytes LZ4 cannot shrink, block 6 a pattern it packs tightly; the nvram file
  // is stored without compression, so nothing but its digest shows the damage.
  const damage_case_t cases[] = {
      {false, 0, 2, false, "Failed to decompress LZ4 block: Bad crc"},
      {false, 0, 6, false, "Failed to decompress LZ4 block"},
      {true, 0, 2, false, "Failed to decompress LZ4 block"},
      {true, 0, 6, true, "Failed to final AES Decrypt context."},
      {false, 2, 0, false, "The restored bytes of block [0] do not match its digest: the backup is damaged."},
      {true, 2, 0, false, "The restored bytes of block [0] do not match its digest: the backup is damaged."},
      // The third of its eight blocks, digested beside its neighbours.
      {false, 2, 2, false,
       "The restored bytes of block [2] do not match its digest: the backup is damaged. Offset: [131072]."},
      {true, 2, 2, false,
       "The restored bytes of block [2] do not match its digest: the backup is damaged. Offset: [131072]."},
  };
  for (const damage_case_t& c : cases) {
    const std::string name = kFileNames[c.file];
    SCOPED_TRACE(std::string(c.encrypted ? "encrypted " : "plain ") + name + " block " + std::to_string(c.block));
    const std::vector<std::string> chain = CopyChain(c.encrypted);
    const stored_extent_t extent = find_stored_block(chain.back(), name, c.block);
    EXPECT_EQ(extent.encrypted, c.encrypted);
    ASSERT_GT(extent.size, 64u);
    if (c.padding) {
      ASSERT_EQ(extent.size % 16, 0u);
    }
    flip_byte(chain.back(), extent.offset + (c.padding ? extent.size - 17 : extent.size / 2));

    const auto keys = c.encrypted ? LoadChainKeySets(chain, kPassword) : nullptr;
    const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain));
    const std::string target = Target(2, c.file);
    const std::vector<std::string> lines =
        stgregtest::messages_of([&] { RestoreFileFromLocalBackup(context, chain_item(name), target, nullptr); });
    ASSERT_FALSE(lines.empty()) << "the damaged restore reported success";
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_NE(all.find(c.reason), std::string::npos) << all;
    EXPECT_EQ(lines.back(),
              "Failed to restore file from local backup:: KFS link: [" + name + "]:: Target file: [" + target + "]::");
    // Damage is reported as damage, never as a wrong password.
    EXPECT_EQ(all.find("password"), std::string::npos) << all;

    // Whatever the target holds is the image's bytes or bytes never written: nothing wrong.
    const std::string restored = testsupport::read_file(target);
    const std::string& image = file_of(chain_points()[2], c.file);
    for (std::uint64_t b = 0; b < blocks_of(restored); ++b) {
      const std::string block = block_of(restored, b);
      EXPECT_TRUE(block == block_of(image, b) || block == std::string(block.size(), '\0')) << "block " << b;
    }
    // The undamaged file of the chain still restores.
    RestoreFileFromLocalBackup(context, chain_item("vm.cfg"), Target(2, 1), nullptr);
    EXPECT_TRUE(files_equal(Target(2, 1), Image(2, 1)));
  }
}

// The stored copies of the storage's metadata banks of one kind (both slots'), and the pages of the
// first one that are in use.
struct bank_copies_t {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> usedPages;
};

bank_copies_t find_bank_copies(const std::string& path, std::uint8_t kind) {
  const auto areas = std::make_shared<stglib::meta_locations_t>();
  stglib::RetrieveMetaLocationOffsets(std::make_shared<io::CRepositoryThrottlingCtx>(), stglib::CStgPath(path), areas);
  const std::string bytes = testsupport::read_file(path);
  bank_copies_t copies;
  for (const auto& [offset, size] : *areas) {
    // Banks are the areas of more than a header page and 1024 pages; their kind is header byte 2.
    if (size < 4096 * 1025 || static_cast<std::uint8_t>(bytes.at(offset + 2)) != kind) continue;
    if (copies.offsets.empty())
      for (std::uint32_t page = 0; page < 1024; ++page)
        if (bytes.at(offset + 4 + page) == 0) copies.usedPages.push_back(page);
    copies.offsets.push_back(offset);
  }
  return copies;
}

// A chain's key-set load and its restore point build read each file's metadata banks only up to
// their last page in use, checked by the bank's CRC as if the free pages after it were zeros: a byte
// damaged past them, in the crypto-store bank the key-set load reads or in a bank the build reads, no
// longer fails either and the point restores; a byte damaged in the key-set vault fails the load as
// reading the whole bank did, and one in a used page of a bank the build reads fails the build
// before the target is made.
TEST_F(CurrentChainRestoreTest, AChainReadsItsFilesMetadataBanksOnlyUpToTheirLastPageInUse) {
  constexpr const char* kAllCopiesWrong =
      "Failed to reload metadata bank. Declared and actual CRC are different for all bank snapshots.";
  constexpr std::uint8_t kGeneral = 0;
  constexpr std::uint8_t kCryptoStore = 2;
  // Flips a byte of the newest file's page of each copy of its bank of that kind; a page from the
  // end counts back from 1024.
  const auto damage = [](const std::vector<std::string>& chain, std::uint8_t kind, bool usedPage) {
    const bank_copies_t copies = find_bank_copies(chain.front(), kind);
    ASSERT_EQ(copies.offsets.size(), 2u);
    ASSERT_FALSE(copies.usedPages.empty());
    ASSERT_LT(copies.usedPages.back(), 500u);
    const std::uint32_t page = usedPage ? copies.usedPages.back() : 1000;
    for (const std::uint64_t offset : copies.offsets) flip_byte(chain.front(), offset + 4096 * (1 + page) + 9);
  };
  for (const std::uint8_t kind : {kCryptoStore, kGeneral}) {
    SCOPED_TRACE("damage past the used pages of a bank of kind " + std::to_string(kind));
    const std::vector<std::string> chain = CopyChain(true);
    damage(chain, kind, false);
    const auto keys = LoadChainKeySets(chain, kPassword);
    RestorePoint(chain, 2);
  }
  {
    // Nothing reads those bytes: a storage that is only read no longer reads them.
    SCOPED_TRACE("damage past the used entries of both slot headers");
    const std::vector<std::string> chain = CopyChain(true);
    for (const std::uint64_t slot : {std::uint64_t{4096}, std::uint64_t{4096 + 524288}})
      flip_byte(chain.front(), slot + 200000);
    const auto keys = LoadChainKeySets(chain, kPassword);
    RestorePoint(chain, 2);
  }
  {
    SCOPED_TRACE("damage in the vault");
    const std::vector<std::string> chain = CopyChain(true);
    damage(chain, kCryptoStore, true);
    const std::string failure = testsupport::what_of([&] { (void)LoadChainKeySets(chain, kPassword); });
    EXPECT_EQ(failure,
              std::string(kAllCopiesWrong) +
                  "\n--tr:Cannot open page in read-only mode. Page absolute index: [8589934593]"
                  "\n--tr:Failed to enumerate keysets in storage.\n--tr:Failed to load key sets metadata."
                  "\nFailed to load storage key sets.\n--tr:Failed to retrieve key sets from encrypted storage.");
    const auto store = CCommonLibCtx::Instance()->GetRuntimeKeyStore();
    EXPECT_EQ(store->Find(*s_keySets->storage->GetId()), nullptr);
  }
  {
    SCOPED_TRACE("damage in a used page of a bank the build reads");
    const std::vector<std::string> chain = CopyChain(true);
    damage(chain, kGeneral, true);
    const auto keys = LoadChainKeySets(chain, kPassword);
    std::filesystem::remove(Target(2, 0));
    const std::vector<std::string> lines = stgregtest::messages_of([&] {
      const SChainRestoreContext context = OpenChainRestoreContext(storage_paths(chain));
      RestoreFileFromLocalBackup(context, chain_item(kFileNames[0]), Target(2, 0), nullptr);
    });
    ASSERT_FALSE(lines.empty()) << "the damaged restore reported success";
    EXPECT_EQ(lines.front(), kAllCopiesWrong);
    EXPECT_FALSE(std::filesystem::exists(Target(2, 0)));
  }
}

// Writes what the stream hands out into a new file at the path, decrypting with the key sets the
// process holds.
void restore_stream_into(const std::shared_ptr<IFileRestoreStream>& stream, const std::string& path) {
  const auto writer = CreateItemTargetWriter(path, *stream);
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(stream->GetBlockSize(), 0);
  cfg->SetCompression(io::block::kCompressionNone);
  auto keySets = std::make_shared<crypto::CKeySetCollection>();
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets->GetList());
  cfg->SetKeySets(keySets);
  cfg->EnableOrdering();
  ConnectHeldRunCheck(*stream, *writer, *cfg);
  alglib::transmission::RunFileTransmission(stream, writer, cfg);
}

TEST_F(CurrentChainRestoreTest, AFileReferenceToAFullBackupRestoresTheFileFromThatStorageAlone) {
  const auto throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  for (const bool encrypted : {false, true}) {
    const auto keys = encrypted ? LoadChainKeySets({Point(true, 0)}, kPassword) : nullptr;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(encrypted ? "encrypted " : "plain ") + kFileNames[i]);
      // The name is looked up without regard to case.
      const std::string name = i == 1 ? "VM.CFG" : kFileNames[i];
      const auto stream = CreateFileRestoreStream(SFileRestoreRef{Point(encrypted, 0), name, kFolder}, throttling);
      ASSERT_TRUE(stream);
      EXPECT_TRUE(stream->IsCompleted());
      EXPECT_EQ(stream->GetFileSize(), file_of(chain_points()[0], i).size());
      restore_stream_into(stream, Target(0, i));
      EXPECT_TRUE(files_equal(Target(0, i), Image(0, i)));
    }
  }
}

TEST_F(CurrentChainRestoreTest, AFileReferenceToAnIncrementAloneGivesAnIncompleteRestorePoint) {
  const auto stream = CreateFileRestoreStream(SFileRestoreRef{Point(false, 2), "disk.img", kFolder},
                                              std::make_shared<io::CRepositoryThrottlingCtx>());
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->IsCompleted());
  EXPECT_EQ(stream->GetFileSize(), chain_points()[2].disk.size());
}

TEST_F(CurrentChainRestoreTest, AFileReferenceFailsWithTheTextsOfTheItemPathBuilders) {
  const auto throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  const std::string missing = m_copies / "MissingD2026-12-01T220000.ksf";
  struct case_t {
    SFileRestoreRef file;
    std::vector<std::string> tail;
  };
  const case_t cases[] = {
      {{Point(false, 0), "other.img", kFolder}, {"There is no FIB [other.img] in the specified restore point."}},
      // A folder the storage lacks supplies no file.
      {{Point(false, 0), "disk.img", "vm2"}, {"There is no FIB [disk.img] in the specified restore point."}},
      {{missing, "disk.img", kFolder},
       {"Cannot apply patches stored in folder [" +
            stglib::CStgItemPath(stglib::CStgPath(missing), kFolder).ToString() + "].",
        "Failed to build restore point."}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.file.storagePath + " " + c.file.innerPath + " " + c.file.fibName);
    const std::vector<std::string> lines =
        stgregtest::messages_of([&] { CreateFileRestoreStream(c.file, throttling); });
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.tail.size(), lines.end()), c.tail);
    // The builders over a list of item paths fail the same way.
    const auto spec = std::make_shared<CRPSpec>(std::vector<stglib::CStgItemPath>{
        stglib::CStgItemPath(stglib::CStgPath(c.file.storagePath), c.file.innerPath)});
    EXPECT_EQ(stgregtest::messages_of([&] { CreateFileRestoreStream(c.file.fibName, spec, throttling); }), lines);
    EXPECT_EQ(stgregtest::messages_of([&] {
                CreateFileRestoreStreamCached(c.file.fibName, spec, std::make_shared<stglib::cache::CStgsCache>(),
                                              throttling);
              }),
              lines);
  }
}

// Writes one file whole into a new full backup at the path, without compression and encrypted
// under the chain's storage key set: padded CBC stores each whole block one cipher block longer
// than the block size.
void write_encrypted_uncompressed(const std::string& path, const std::string& name, const std::string& bytes,
                                  const chain_key_sets_t& keySets) {
  const auto storage =
      stglib::tstg::CreateStg(host_layer(path, posix::posix_file_t::CreateNew(path, 0)), nullptr, nullptr, kBlock, 0);
  storage->UpdateKeySet(keySets.stored);
  const auto folder = storage->CreateFolder(kFolder);
  block_maker_t maker(keySets.storage, false);
  const auto fib = folder->BeginIntFIBWrite(name, nullptr, record_options(keySets.storage, false));
  for (std::uint64_t b = 0; b < blocks_of(bytes); ++b) fib->AppendBlock(maker.Make(b, block_of(bytes, b)));
  fib->Complete();
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
}

// Gives the stored block of block `index` of the file another stored size in the storage's blocks
// table, as damage would.
void set_stored_size(const std::string& path, const std::string& file, std::uint64_t index, std::uint32_t size) {
  const auto storage = stglib::tstg::OpenStg4Write(host_layer(path, posix::posix_file_t::Open4ReadWrite(path)), nullptr,
                                                   nullptr, nullptr);
  const auto fib = std::dynamic_pointer_cast<stglib::tstg::IIntFib>(storage->TryGetFileLayer(kFolder, file));
  ASSERT_NE(fib, nullptr);
  stglib::tstg::CFibBlockInfo info;
  ASSERT_TRUE(fib->GetBlockDescriptor(index, info));
  {
    auto descriptor = storage->GetMetaPtr()->GetBlocksStoreMeta()->OpenDescriptorRW(info.GetStorageBlockId());
    descriptor.GetV7().compressedSize = size;
  }
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
}

TEST_F(CurrentChainRestoreTest, AnEncryptedUncompressedFileRestoresAndAStoredSizeBeyondThePaddingIsRefused) {
  const std::string bytes = scrambled(kBlock, 40) + patterned(kBlock, 41) + scrambled(kBlock, 42) + scrambled(1000, 43);
  const std::string path = m_copies / "RawD2026-12-01T220000.ksf";
  write_encrypted_uncompressed(path, "raw.bin", bytes, *s_keySets);
  for (std::uint64_t b = 0; b < blocks_of(bytes); ++b) {
    const stored_extent_t extent = find_stored_block(path, "raw.bin", b);
    EXPECT_TRUE(extent.encrypted);
    EXPECT_EQ(extent.size, b < 3 ? kBlock + 16 : 1008u) << "block " << b;
  }
  const auto keys = LoadChainKeySets({path}, kPassword);
  const std::string target = m_out / "raw.bin";
  {
    const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({path}));
    RestoreFileFromLocalBackup(context, chain_item("raw.bin"), target, nullptr);
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(target), bytes));
  }

  set_stored_size(path, "raw.bin", 1, kBlock + 17);
  const SChainRestoreContext context = OpenChainRestoreContext(storage_paths({path}));
  const std::string again = m_out / "again.bin";
  std::string all;
  for (const std::string& line :
       stgregtest::messages_of([&] { RestoreFileFromLocalBackup(context, chain_item("raw.bin"), again, nullptr); }))
    all += line + "\n";
  EXPECT_NE(all.find("Stored block [1] of file [raw.bin] declares [65553] bytes, more than the standard block size "
                     "[65536]."),
            std::string::npos)
      << all;
}

}  // namespace
}  // namespace restore::currentchaintest
