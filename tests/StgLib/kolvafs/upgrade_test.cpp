// SPDX-License-Identifier: GPL-3.0-or-later
// The in-place upgrade of a version-1 legacy storage: the upgraded file read back through the
// current format's metadata and blocks store, and the saved head that protects the copy from a
// failed or torn write and from a crash.
#include "StgLib/stglib/kolvafs/upgrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/blocks/internal_data_block_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"
#include "StgLib/stglib/tstg/stg_clone.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/compressor.h"
#ifndef _WIN32
#include "core/posix/posix_file.h"
#endif
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#ifndef _WIN32
#include "tests/support/lock_holder.h"
#endif
#include "tests/support/temp_dir.h"

namespace stglib::kolvafs::upgradetest {

using kolvafstest::kMiB;
using kolvafstest::legacy_storage;
using kolvafstest::md5_hex;
using stgtest::test_restore_point_t;
using stgtest::to_hex;
using testsupport::what_of;

// What the storage object's creating routine does for a new storage: the format page, marked
// initialized once the empty metadata stands behind it.
std::shared_ptr<tstg::CMeta> create_meta(const std::shared_ptr<shared::IStgPartitionLayer>& layer,
                                         const std::shared_ptr<shared::IExtFsFactory>&, std::uint64_t blockSize,
                                         std::uint8_t clusterAlign) {
  tstg::CAllocPos pos;
  const std::shared_ptr<shared::IStgFile> file = layer->GetMetaPartition();
  const auto page = tstg::CStgFormatRW::Format(file, pos, false, "md5", static_cast<std::int32_t>(blockSize),
                                               clusterAlign, 12, util::guid_t());
  auto meta = tstg::CMeta::Format(tstg::CStgFormat::Create(*page), file, pos);
  page->SetInitialized(true);
  page->Store();
  return meta;
}

std::string block_text(const std::string& description, const std::string& plain) {
  return description + R"(, "plain": ")" + to_hex(plain) + R"("})";
}

// A version-1 KSF: vm1\disk.vmdk (stored, zero, shared, short blocks), b.vmdk sharing a block, an
// external FIB whose file lies beside the storage, and a free block.
struct legacy_fixture_t {
  std::string first = stgtest::patterned(kMiB, 41);
  std::string second = stgtest::scrambled(kMiB, 42);
  std::string last = stgtest::scrambled(9000, 43);
  std::string external = stgtest::scrambled(kMiB + 500, 44);
  std::string image;

  explicit legacy_fixture_t(std::uint64_t spare = 1200, std::uint32_t version = 1, const std::string& digest = "md5") {
    const std::string zeroDigest = digest == "md5" ? md5_hex(std::string(kMiB, '\0')) : std::string(64, 'a');
    image = legacy_storage(R"({"version": )" + std::to_string(version) + R"(, "digest": ")" + digest +
                           R"(", "spare": )" + std::to_string(spare) + R"(, "stored": [)" +
                           block_text(R"({"id": "a", "kind": "ksf_v2", "compression": 3)", first) + ", " +
                           block_text(R"({"id": "b", "kind": "ksf_v2", "compression": 4)", second) + ", " +
                           block_text(R"({"id": "c", "kind": "ksf_legacy")", last) +
                           R"(, {"id": "z", "kind": "ksf_zero"}, {"id": "f", "kind": "raw", "data": "c8000000)" +
                           std::string(200 * 2, '0') +
                           R"("}], "fibs": [{"name": "vm1\\disk.vmdk", "records": [)"
                           R"({"stored": "a", "length": 1048576}, {"stored": "z", "length": 1048576, "plain": "", )"
                           R"("digest": ")" +
                           zeroDigest + R"("}, {"stored": "b", "length": 1048576}, {"stored": "c", "length": )" +
                           std::to_string(last.size()) +
                           R"(}]}, {"name": "b.vmdk", "records": [{"stored": "b", "length": 1048576}]}, )"
                           R"({"name": "mirror.vmdk", "external": 1, "records": [{"offset": 0, "length": 1048576, )"
                           R"("plain": ")" +
                           to_hex(external.substr(0, kMiB)) + R"("}, {"offset": 1048576, "length": 500, "plain": ")" +
                           to_hex(external.substr(kMiB)) + R"("}]}], "free": [{"stored": "f", "size": 200}]})");
  }

  std::string disk() const { return first + std::string(kMiB, '\0') + second + last; }
};

// Restores a FIB of a legacy storage through its file layer.
std::string legacy_restore(storage_t& storage, const std::string& folder, const std::string& name) {
  const auto layer = storage.TryGetFileLayer(folder, name);
  if (!layer) throw std::runtime_error("no layer for " + name);
  auto point = std::make_shared<test_restore_point_t>(name, 0);
  layer->ExportFileBase(point, false);
  return point->Restore();
}

// An upgraded storage file read back through the current format's metadata and blocks store.
struct upgraded_t {
  explicit upgraded_t(const std::string& bytes) : file(std::make_shared<storetest::fault_stg_file_t>()) {
    file->bytes.assign(bytes.begin(), bytes.end());
    const auto page = tstg::CStgFormatRW::Open(file, pos);
    initialized = page->IsInitialized();
    format = tstg::CStgFormat::Create(*page);
    meta = tstg::CMeta::Load(format, file, pos);
    auto throttled = std::make_shared<shared::CStgThrottlingFile>(file, nullptr);
    store =
        std::make_shared<tstg::CBlocksStore>(format, file, meta->GetBlocksStoreMeta(),
                                             std::make_shared<tstg::CInternalDataBlockStore>(
                                                 format, throttled, meta->CreateStgEof(), meta->GetBlocksStoreMeta()),
                                             nullptr);
  }

  std::string read_fib(const std::string& path) { return read_fib_of(*meta, *store, path); }

  // An internal FIB's bytes, block by block from the blocks store.
  static std::string read_fib_of(tstg::CMeta& meta, tstg::CBlocksStore& store, const std::string& path) {
    const auto fib = std::dynamic_pointer_cast<tstg::CIntFibMeta>(meta.FindItem(path));
    if (!fib) throw std::runtime_error("not an internal FIB: " + path);
    alglib::compress::CCompressorImpl decompressor(0xFF, kMiB);
    std::string out;
    for (std::uint64_t i = 0; i < fib->GetFibContentMeta().GetBlocksCount(); ++i) {
      tstg::CFibBlockInfo info;
      fib->GetFibContentMeta().GetBlock(info, i);
      if (info.IsSparse()) {
        out += std::string(info.GetMetrics().GetLength(), '\0');
        continue;
      }
      const auto content =
          store.ReadBlock(info.GetStorageBlockId(), false)->Clone(nullptr, &decompressor)->GetContentRef();
      out.append(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
    }
    return out;
  }

  std::shared_ptr<storetest::fault_stg_file_t> file;
  tstg::CAllocPos pos;
  bool initialized = false;
  std::shared_ptr<tstg::CStgFormat> format;
  std::shared_ptr<tstg::CMeta> meta;
  std::shared_ptr<tstg::CBlocksStore> store;
};

#ifdef _WIN32
std::string real_path(const std::string& path) { return path; }
#else
std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Fails the N-th write to the storage file made while its head file exists (the copy of the new
// head and the putting back of the old one). A torn write lets part of it through first; a crash
// fails every later write of the process too, as if it had stopped there.
struct fault_writes_t {
  static inline std::string storage;
  static inline std::string savedHead;
  static inline int failAt = 0;
  static inline int count = 0;
  static inline bool tear = false;
  static inline bool crash = false;
  static inline bool crashed = false;
  // Runs before the first such write and before the one at offset 0 (the copy's last piece), as
  // another open of the storage might while the copy runs.
  static inline std::function<void()> probe;
  static inline bool probing = false;

  static std::string path_of(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  }

  static long call(int fd, const void* data, unsigned long size) {
    if (crashed) {
      errno = EIO;
      return -1;
    }
    if (path_of(fd) == storage && ::access(savedHead.c_str(), F_OK) == 0) {
      if (probe && !probing && (count == 0 || ::lseek(fd, 0, SEEK_CUR) == 0)) {
        probing = true;
        probe();
        probing = false;
      }
      ++count;
      if (count == failAt) {
        // Half of a piece; of the first piece only its first bytes, since half of the format page
        // may already be all of it that differs (the rest being zeros on both sides).
        if (tear && size > 1) (void)::write(fd, data, size > 4096 ? size / 2 : 16);
        crashed = crash;
        errno = EIO;
        return -1;
      }
    }
    return ::write(fd, data, size);
  }

  static posix::file_options_t no_retries() {
    posix::file_options_t options;
    options.writeRetryCount = 0;
    return options;
  }
};
#endif

class LegacyUpgradeTest : public testing::Test {
 protected:
  // The write-fault seam is the POSIX file's: the Windows build runs the tests without faults.
  void SetUp() override {
    m_path = real_path(m_dir.path()) + "/Job.ksf";
#ifndef _WIN32
    Point();
    m_previousWrite = posix::set_write_call(&fault_writes_t::call);
    m_previousOptions = posix::set_file_options_source(&fault_writes_t::no_retries);
#endif
  }
#ifndef _WIN32
  void TearDown() override {
    fault_writes_t::probe = nullptr;
    posix::set_write_call(m_previousWrite);
    posix::set_file_options_source(m_previousOptions);
  }

  // Back to this test's storage after copy_writes counted on its own.
  void Point() {
    fault_writes_t::storage = m_path;
    fault_writes_t::savedHead = m_path + kSavedHeadSuffix;
    Arm(0, false, false);
  }

  static void Arm(int failAt, bool tear, bool crash) {
    fault_writes_t::failAt = failAt;
    fault_writes_t::count = 0;
    fault_writes_t::tear = tear;
    fault_writes_t::crash = crash;
    fault_writes_t::crashed = false;
  }
#endif

  void Write(const legacy_fixture_t& fx) {
    testsupport::write_file(m_path, fx.image);
    testsupport::write_file(real_path(m_dir.path()) + "/mirror.vmdk", fx.external);
  }

  storage_ptr_t OpenLegacy() {
    auto storage = std::make_shared<storage_t>(nullptr, stglog::stglog_policy_t(), "md5");
    storage->Open(m_path, true, io::block::compression_spec_t(), storage_t::kAnyVersion);
    return storage;
  }

  void Upgrade() { UpgradeStorage(m_path, nullptr, nullptr, &create_meta); }

  // Every file of the fixture as the legacy storage restores it.
  void ExpectLegacyRestoresEqual(const legacy_fixture_t& fx) {
    const storage_ptr_t storage = OpenLegacy();
    EXPECT_EQ(legacy_restore(*storage, "vm1", "disk.vmdk"), fx.disk());
    EXPECT_EQ(legacy_restore(*storage, "", "b.vmdk"), fx.second);
    EXPECT_EQ(legacy_restore(*storage, "", "mirror.vmdk"), fx.external);
  }

  void ExpectUpgradedRestoresEqual(const legacy_fixture_t& fx) {
    upgraded_t upgraded(testsupport::read_file(m_path));
    EXPECT_TRUE(upgraded.initialized);
    EXPECT_EQ(upgraded.read_fib("vm1/disk.vmdk"), fx.disk());
    EXPECT_EQ(upgraded.read_fib("b.vmdk"), fx.second);
    const auto mirror = std::dynamic_pointer_cast<tstg::CExtFibMeta>(upgraded.meta->FindItem("mirror.vmdk"));
    ASSERT_TRUE(mirror);
    EXPECT_EQ(mirror->GetFibContentMeta().GetFibSize(), fx.external.size());
    // The external FIB's identity leads the current format to the file the legacy storage used.
    const std::string resolved =
        shared::CHtExtFs(real_path(m_dir.path()), true).ResolveHostPath(*mirror->GetExtFibPath());
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(resolved), fx.external));
    EXPECT_FALSE(testsupport::exists(m_path + kSavedHeadSuffix));
    EXPECT_FALSE(testsupport::exists(m_path + kSavedHeadTempSuffix));
  }

  testsupport::temp_dir_t m_dir;
  std::string m_path;
#ifndef _WIN32
  posix::write_call_t m_previousWrite = nullptr;
  posix::file_options_source_t m_previousOptions = nullptr;
#endif
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(LegacyUpgradeTest, UpgradedStorageReadsBackEveryFileAsTheLegacyStorageRestoredIt) {
  const legacy_fixture_t fx;
  Write(fx);
  ExpectLegacyRestoresEqual(fx);
  log_capture_t log;
  Upgrade();
  // The new metadata did not fit below the 1200 spare bytes: blocks moved, the export ran again.
  EXPECT_EQ(count_of(log.text(), "Size of the new metadata is ["), 2u) << log.text();
  EXPECT_NE(log.text().find("Storage was successfully upgraded."), std::string::npos);
  ExpectUpgradedRestoresEqual(fx);
  upgraded_t upgraded(testsupport::read_file(m_path));
  EXPECT_EQ(upgraded.meta->CreateStgEof()->Get(), testsupport::read_file(m_path).size());
  EXPECT_TRUE(testsupport::exists(m_path + kUpgradeFileSuffix)) << "the upgrade file stays";
}

std::vector<std::string> listing_of(tstg::CFolderMeta& folder) {
  std::list<tstg::SFolderItemInfo> items;
  folder.EnumItems(items);
  std::vector<std::string> listing;
  for (const auto& item : items)
    listing.push_back(std::to_string(item.type) + " " + item.name + " " + std::to_string(item.size));
  return listing;
}

TEST_F(LegacyUpgradeTest, TheStorageFactorysUpgradeOpensAsACurrentFormatStorageListingEveryFile) {
  const legacy_fixture_t fx;
  Write(fx);
  UpgradeStorage(m_path, nullptr, nullptr);

  const auto file = std::make_shared<shared::CHtStgFile>(CStgPath("HostFS", m_path, fslib::extent_location_t()),
                                                         shared::hostio::OpenRead(m_path));
  const auto internals = tstg::CStgInternal::Open(std::make_shared<shared::CNormalStgPartitionLayer>(file, nullptr),
                                                  std::make_shared<shared::CHtExtFs>(real_path(m_dir.path()), true),
                                                  false, nullptr, nullptr, false);
  EXPECT_EQ(internals->GetFormat()->GetStdBlockSize(), static_cast<std::int64_t>(kMiB));
  const auto root = internals->GetMeta().GetDir()->GetRoot();
  EXPECT_THAT(listing_of(*root),
              testing::UnorderedElementsAre("1 vm1 0", "3 b.vmdk " + std::to_string(fx.second.size()),
                                            "2 mirror.vmdk " + std::to_string(fx.external.size())));
  EXPECT_THAT(listing_of(*root->GetSubfolder("vm1")),
              testing::ElementsAre("3 disk.vmdk " + std::to_string(fx.disk().size())));
  EXPECT_EQ(upgraded_t::read_fib_of(internals->GetMeta(), *internals->GetBlocksStore(), "vm1/disk.vmdk"), fx.disk());
  EXPECT_EQ(upgraded_t::read_fib_of(internals->GetMeta(), *internals->GetBlocksStore(), "b.vmdk"), fx.second);
}

TEST_F(LegacyUpgradeTest, MetadataThatFitsBelowTheBarrierMovesNoBlock) {
  const legacy_fixture_t fx(24 * kMiB);
  Write(fx);
  log_capture_t log;
  Upgrade();
  EXPECT_EQ(count_of(log.text(), "Size of the new metadata is ["), 1u) << log.text();
  EXPECT_EQ(log.text().find("Allocating additional space for the metadata partition"), std::string::npos);
  ExpectUpgradedRestoresEqual(fx);
  // The blocks stayed where the legacy directory put them.
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path).substr(24 * kMiB), fx.image.substr(24 * kMiB)));
}

TEST_F(LegacyUpgradeTest, AnUpgradeFileLeftLongerFromEarlierIsReusedWithoutBeingCut) {
  const legacy_fixture_t fx;
  Write(fx);
  const std::string stale(6 * kMiB, 'S');
  testsupport::write_file(m_path + kUpgradeFileSuffix, stale);
  Upgrade();
  EXPECT_GE(testsupport::read_file(m_path + kUpgradeFileSuffix).size(), stale.size());
  ExpectUpgradedRestoresEqual(fx);
}

TEST_F(LegacyUpgradeTest, RollbackStorageUpgradesItsPatchWithTheBlocksWhereTheyLie) {
  // The old blocks 1 and 0 of a 1.5 MiB file; the index names them in that order.
  const std::string old1 = stgtest::scrambled(kMiB / 2, 51);
  const std::string old0 = stgtest::patterned(kMiB, 52);
  const auto md5_of = [](const std::string& bytes) {
    const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
    return std::string(digest.begin(), digest.end());
  };
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string index = le32(16) + le32(2) + le32(1) + md5_of(old1) + le32(0) + md5_of(old0);
  const std::string image =
      legacy_storage(R"({"rbk": true, "stored": [)" +
                     block_text(R"({"id": "p0", "kind": "rbk_v2", "compression": 3, "offset": 1048576, )"
                                R"("block_length": 524288, "digest": "md5")",
                                old1) +
                     ", " +
                     block_text(R"({"id": "p1", "kind": "rbk_v2", "compression": 4, "offset": 0, )"
                                R"("block_length": 1048576, "digest": "md5")",
                                old0) +
                     ", " + block_text(R"({"id": "i", "kind": "ksf_v2", "compression": -1)", index) +
                     R"(], "fibs": [{"name": "vm1\\disk.vmdk.patch2.indexes", "records": [{"stored": "i", )"
                     R"("length": )" +
                     std::to_string(index.size()) +
                     R"(}]}, {"name": "vm1\\disk.vmdk.patch2", "src_size": 1572864, "records": [{"stored": )"
                     R"("p0", "length": 524288}, {"stored": "p1", "length": 1048576}]}]})");
  const std::string path = real_path(m_dir.path()) + "/Job.rbk";
  testsupport::write_file(path, image);
  UpgradeStorage(path, nullptr, nullptr, &create_meta);

  upgraded_t upgraded(testsupport::read_file(path));
  const auto patch = std::dynamic_pointer_cast<tstg::CPatchMeta>(upgraded.meta->FindItem("vm1/disk.vmdk"));
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->GetOriginalFibSize(), kMiB + kMiB / 2);
  std::string restored;
  alglib::compress::CCompressorImpl decompressor(0xFF, kMiB);
  for (std::uint64_t u = 0; u < 2; ++u) {
    tstg::CFibBlockInfo info;
    ASSERT_TRUE(patch->FindFibBlock(u, info));
    const auto content =
        upgraded.store->ReadBlock(info.GetStorageBlockId(), false)->Clone(nullptr, &decompressor)->GetContentRef();
    restored.append(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
  }
  EXPECT_TRUE(testsupport::same_bytes(restored, old0 + old1));
}

TEST_F(LegacyUpgradeTest, RefusedStoragesAreLeftAsTheyWere) {
  struct case_t {
    std::uint32_t version;
    std::string digest;
    std::string reason;
  };
  // Version 0 fails the expected-version check of the open; SHA-256 digests have no place in the
  // MD5 descriptors of the current format, and the export stops before any block moved.
  const std::vector<case_t> cases = {
      {0, "sha256", "Job.ksf"},
      {1, "sha256", "Metadata export has failed."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.version);
    const legacy_fixture_t fx(1200, c.version, c.digest);
    Write(fx);
    const std::string text = what_of([&] { Upgrade(); });
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to upgrade storage [" + m_path + "]."), std::string::npos) << text;
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path), fx.image));
    EXPECT_FALSE(testsupport::exists(m_path + kSavedHeadSuffix));
  }
}

#ifndef _WIN32
// How many writes the copy makes, counted on a clean run.
int copy_writes() {
  static const int count = [] {
    testsupport::temp_dir_t dir;
    const std::string path = real_path(dir.path()) + "/Job.ksf";
    const legacy_fixture_t fx;
    testsupport::write_file(path, fx.image);
    testsupport::write_file(real_path(dir.path()) + "/mirror.vmdk", fx.external);
    fault_writes_t::storage = path;
    fault_writes_t::savedHead = path + kSavedHeadSuffix;
    fault_writes_t::failAt = 0;
    fault_writes_t::count = 0;
    fault_writes_t::crashed = false;
    UpgradeStorage(path, nullptr, nullptr, &create_meta);
    return fault_writes_t::count;
  }();
  return count;
}

class LegacyUpgradeFaultTest : public LegacyUpgradeTest {
 protected:
  // The n-th copy write fails (torn: half of it reaches the file first): the error names the put
  // back head, and the legacy storage restores every file as before.
  void FailWrite(const legacy_fixture_t& fx, int n, bool tear) {
    SCOPED_TRACE("write " + std::to_string(n) + (tear ? " torn" : ""));
    Write(fx);
    Arm(n, tear, false);
    const std::string text = what_of([&] { Upgrade(); });
    EXPECT_NE(text.find("The original head of the storage was put back."), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to upgrade storage [" + m_path + "]."), std::string::npos) << text;
    EXPECT_FALSE(testsupport::exists(m_path + kSavedHeadSuffix));
    Arm(0, false, false);
    ExpectLegacyRestoresEqual(fx);
  }

  // The process stops at the n-th write (half of it written): nothing is put back, the head file
  // stays, and the next open of the legacy storage puts the head back before it reads anything.
  void Crash(const legacy_fixture_t& fx, int n) {
    SCOPED_TRACE("crash at write " + std::to_string(n));
    Write(fx);
    Arm(n, true, true);
    const std::string text = what_of([&] { Upgrade(); });
    EXPECT_NE(text.find("could not be put back; it stays in [" + m_path + kSavedHeadSuffix + "]"), std::string::npos)
        << text;
    ASSERT_TRUE(testsupport::exists(m_path + kSavedHeadSuffix));
    Arm(0, false, false);
    log_capture_t log;
    ExpectLegacyRestoresEqual(fx);
    EXPECT_NE(log.text().find("the original head is put back"), std::string::npos);
    EXPECT_FALSE(testsupport::exists(m_path + kSavedHeadSuffix));
  }
};

TEST_F(LegacyUpgradeFaultTest, AFailedOrTornWriteInTheCopyPutsTheLegacyHeadBack) {
  const int writes = copy_writes();
  Point();
  ASSERT_GE(writes, 3) << "behind the first piece in 1 MiB pieces, then the first piece";
  const legacy_fixture_t fx;
  // The first and a middle 1 MiB piece, and the first piece, which is written last.
  FailWrite(fx, 1, false);
  FailWrite(fx, writes / 2, true);
  FailWrite(fx, writes, false);
  FailWrite(fx, writes, true);
  // The storage upgrades cleanly afterwards.
  Upgrade();
  ExpectUpgradedRestoresEqual(fx);
}

TEST_F(LegacyUpgradeFaultTest, ACrashInTheCopyIsUndoneByTheNextOpen) {
  const int writes = copy_writes();
  Point();
  const legacy_fixture_t fx;
  Crash(fx, writes / 2);
  Crash(fx, writes);
}

class LegacyUpgradeFaultSlowTest : public LegacyUpgradeFaultTest {};

TEST_F(LegacyUpgradeFaultSlowTest, EveryWriteOfTheCopyFailedTornOrCrashedLeavesALegacyStorage) {
  const int writes = copy_writes();
  Point();
  const legacy_fixture_t fx;
  for (int n = 1; n <= writes; ++n) {
    FailWrite(fx, n, false);
    FailWrite(fx, n, true);
    Crash(fx, n);
  }
}
#endif

// A head file written from the layout: magic, old size, H, F, the new first piece, the old head
// and the MD5 of all of it.
std::string head_file(std::uint64_t oldSize, const std::string& first, const std::string& head) {
  std::string out = "UPGHEAD1";
  for (int i = 0; i < 8; ++i) out += static_cast<char>((oldSize >> (8 * i)) & 0xFF);
  const std::uint64_t h = head.size();
  for (int i = 0; i < 8; ++i) out += static_cast<char>((h >> (8 * i)) & 0xFF);
  const std::uint32_t f = static_cast<std::uint32_t>(first.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((f >> (8 * i)) & 0xFF);
  out += first + head;
  const auto digest = alglib::calc::CalcMd5Digest(out.data(), out.size());
  return out + std::string(digest.begin(), digest.end());
}

TEST_F(LegacyUpgradeTest, HeadFileDecidesBetweenPuttingBackAndKeepingTheUpgrade) {
  const std::string saved = m_path + kSavedHeadSuffix;
  const std::string original = "LEGACY-HEAD-" + std::string(100, 'o');
  const std::string upgradedFirst = "NEW-PAGE-" + std::string(50, 'n');
  const std::string tail = std::string(300, 't');

  // The copy stopped before the first piece: the old head comes back and the file its old size.
  testsupport::write_file(m_path, "LEGACY-HEAD-" + std::string(40, 'x') + std::string(60, 'n') + tail + "grown");
  testsupport::write_file(saved, head_file(original.size() + tail.size(), upgradedFirst, original));
  EXPECT_TRUE(RestoreInterruptedUpgrade(m_path));
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path), original + tail));
  EXPECT_FALSE(testsupport::exists(saved));

  // The first piece is new: the copy was complete and the upgrade stays.
  const std::string done = upgradedFirst + std::string(200, 'n');
  testsupport::write_file(m_path, done);
  testsupport::write_file(saved, head_file(original.size(), upgradedFirst, original));
  EXPECT_TRUE(RestoreInterruptedUpgrade(m_path));
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path), done));
  EXPECT_FALSE(testsupport::exists(saved));

  // Nothing to do without a head file; a leftover temporary one is only removed.
  testsupport::write_file(m_path + kSavedHeadTempSuffix, "partial");
  EXPECT_FALSE(RestoreInterruptedUpgrade(m_path));
  EXPECT_FALSE(testsupport::exists(m_path + kSavedHeadTempSuffix));
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path), done));
}

TEST_F(LegacyUpgradeTest, DamagedHeadFileLeavesEverythingAsItIs) {
  const std::string saved = m_path + kSavedHeadSuffix;
  const std::string good = head_file(500, "NEW", std::string(200, 'o'));
  const std::string storage = std::string(500, 'x');
  struct case_t {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  std::string flipped = good;
  flipped[40] ^= 1;
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string longFirst = good;
  longFirst[24] = 0;
  longFirst[25] = 0x20;  // F = 8192
  const std::vector<case_t> cases = {
      {"checksum", flipped, "The checksum of the head file does not match its content."},
      {"magic", badMagic, "The file does not start with the head file signature."},
      {"first piece", longFirst, "The length of the new first piece [8192] at offset [24] is outside 1..4096."},
      {"cut short", good.substr(0, good.size() - 1), "do not match the file size"},
      {"tiny", "UPGHEAD1", "shorter than the smallest head file"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(m_path, storage);
    testsupport::write_file(saved, c.bytes);
    const std::string text = what_of([&] { RestoreInterruptedUpgrade(m_path); });
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find("The head file [" + saved + "] is damaged; the storage file was left as it is."),
              std::string::npos)
        << text;
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path), storage));
    EXPECT_TRUE(testsupport::exists(saved));
  }
}

}  // namespace stglib::kolvafs::upgradetest
namespace stglib::kolvafs::upgradetest {

// The blocks of an upgraded storage keep their legacy framing where they lie. A compaction that
// copied only their payload would leave descriptors of the legacy format over bytes without that
// framing: every such block unreadable in a storage reported compacted. It fails instead.
TEST_F(LegacyUpgradeTest, CompactingAnUpgradedStorageFailsInsteadOfCopyingItsLegacyBlocksUnreadable) {
  const legacy_fixture_t fx;
  Write(fx);
  UpgradeStorage(m_path, nullptr, nullptr);
  const auto file = std::make_shared<shared::CHtStgFile>(CStgPath("HostFS", m_path, fslib::extent_location_t()),
                                                         shared::hostio::OpenRead(m_path));
  const auto extFs = std::make_shared<shared::CHtExtFs>(real_path(m_dir.path()), true);
  const auto source =
      tstg::OpenStg4Read(std::make_shared<shared::CNormalStgPartitionLayer>(file, nullptr), extFs, nullptr, nullptr);
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  const auto clone = tstg::CloneStgMeta(source, stginttest::layer_of(target), extFs, nullptr, true);
  log_capture_t log;
  const std::vector<std::string> lines =
      stginttest::lines_of([&] { clone->CopyCompactedBlockStore(source, nullptr, false, false); });
  ASSERT_GE(lines.size(), 2u);
  // gtest's regular expressions under Windows know no brackets.
  EXPECT_THAT(lines.front(),
              testing::AllOf(testing::StartsWith("Block ["),
                             testing::HasSubstr("] is stored in the legacy data block format ["),
                             testing::EndsWith("], which cannot be copied into a new block store.")));
  EXPECT_EQ(lines.back(), "tr:Failed to copy compacted block store.");
  EXPECT_EQ(count_of(log.text(), "Reason: [Storage compact finished]"), 0u);
  EXPECT_EQ(count_of(log.text(), "Reason: [item compact finished]"), 0u) << "the first item already failed";
}

}  // namespace stglib::kolvafs::upgradetest

namespace stglib::kolvafs::upgradetest {

#ifndef _WIN32
// These watch the copy through the POSIX file's write seam, or hold the storage from another
// process through util-linux flock: Linux's.

// While the copy runs, the head file belongs to the running upgrade, not to a crash. An open of the
// storage that put the old head back and removed the head file then would have the copy's last
// piece land on a legacy head with nothing left to undo it: the opens are refused and change nothing.
TEST_F(LegacyUpgradeTest, OpensDuringTheCopyLeaveTheRunningUpgradeAlone) {
  const legacy_fixture_t fx;
  Write(fx);
  const std::string saved = m_path + kSavedHeadSuffix;
  int probes = 0;
  fault_writes_t::probe = [&] {
    ++probes;
    const std::string storageBefore = testsupport::read_file(m_path);
    const std::string headBefore = testsupport::read_file(saved);
    // Another thread of this process, through the legacy format's open and directly.
    EXPECT_EQ(testsupport::first_msg_of([&] { OpenLegacy(); }),
              "Storage [" + m_path + "] is being upgraded by another process; try again when it has finished.");
    EXPECT_EQ(testsupport::first_msg_of([&] { RestoreInterruptedUpgrade(m_path); }),
              "Storage [" + m_path + "] is being upgraded by another process; try again when it has finished.");
    // Another process gets no lock at all, not even a reader's.
    EXPECT_FALSE(stgtest::other_process_can_lock(m_path, true));
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path), storageBefore));
    EXPECT_TRUE(testsupport::exists(saved) && testsupport::read_file(saved) == headBefore);
  };
  Upgrade();
  fault_writes_t::probe = nullptr;
  EXPECT_EQ(probes, 2) << "the copy's first write and its last, the first piece";
  ExpectUpgradedRestoresEqual(fx);
  EXPECT_TRUE(stgtest::other_process_can_lock(m_path, false)) << "the lock goes with the upgrade";
}

// A reader of a legacy storage holds the storage's shared lock, as a reader of the current format
// does. While an upgrade holds the storage (another process's, or one of this process preparing
// the new metadata, which moves blocks of the legacy storage before any head file exists) a read
// fails with the upgrade's text instead of reading a directory being rewritten; while a reader has
// the storage open no upgrade starts.
TEST_F(LegacyUpgradeTest, LegacyReadsAndUpgradesShutEachOtherOut) {
  const legacy_fixture_t fx;
  const std::string busy =
      "Storage [" + m_path + "] is being upgraded by another process; try again when it has finished.";
  const struct {
    const char* name;
    std::function<storage_ptr_t()> open;
  } reads[] = {
      {"read-only open", [&] { return OpenLegacy(); }},
      {"tools-mode open",
       [&] {
         auto storage = std::make_shared<storage_t>(nullptr, stglog::stglog_policy_t(), "md5");
         storage->OpenInToolsMode(m_path);
         return storage;
       }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    Write(fx);
    {
      testsupport::lock_holder_t holder(m_path);
      ASSERT_TRUE(holder.locked());
      EXPECT_EQ(testsupport::first_msg_of([&] { read.open(); }), busy) << "an upgrade in another process";
    }
    {
      const storage_ptr_t reader = read.open();
      const std::string text = what_of([&] { Upgrade(); });
      EXPECT_NE(text.find("File [" + m_path + "] is locked."), std::string::npos) << text;
      EXPECT_FALSE(stgtest::other_process_can_lock(m_path, false)) << "the reader's lock keeps other processes out";
      EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path), fx.image));
    }
    int probes = 0;
    UpgradeStorage(
        m_path, nullptr, nullptr,
        [&](const std::shared_ptr<shared::IStgPartitionLayer>& layer,
            const std::shared_ptr<shared::IExtFsFactory>& extFs, std::uint64_t blockSize, std::uint8_t clusterAlign) {
          if (probes++ == 0) {
            EXPECT_FALSE(testsupport::exists(m_path + kSavedHeadSuffix)) << "no head file warns the read";
            EXPECT_EQ(testsupport::first_msg_of([&] { read.open(); }), busy)
                << "an upgrade of this process preparing its metadata";
          }
          return create_meta(layer, extFs, blockSize, clusterAlign);
        });
    EXPECT_GE(probes, 1);
    ExpectUpgradedRestoresEqual(fx);
  }
}

TEST_F(LegacyUpgradeTest, AnUpgradeDoesNotStartWhileAnotherProcessHoldsTheStorage) {
  const legacy_fixture_t fx;
  Write(fx);
  {
    testsupport::lock_holder_t holder(m_path);
    ASSERT_TRUE(holder.locked());
    const std::string text = what_of([&] { Upgrade(); });
    EXPECT_NE(text.find("File [" + m_path + "] is locked."), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to upgrade storage [" + m_path + "]."), std::string::npos) << text;
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(m_path), fx.image));
    EXPECT_FALSE(testsupport::exists(m_path + kUpgradeFileSuffix));
    EXPECT_FALSE(testsupport::exists(m_path + kSavedHeadSuffix));
  }
  Upgrade();
  ExpectUpgradedRestoresEqual(fx);
}

#endif

// Opens of one storage in several threads at once, with a crash's head file beside it: the lock
// lets exactly one put the head back; the others find it busy or already whole, and none writes
// over the put back head or fails otherwise.
TEST(LegacyUpgradeRepairStressTest, ConcurrentRepairsPutTheHeadBackExactlyOnce) {
  testsupport::temp_dir_t dir;
  const std::string path = real_path(dir.path()) + "/Job.ksf";
  const std::string saved = path + kSavedHeadSuffix;
  const std::string original = "LEGACY-HEAD-" + std::string(3000, 'o');
  const std::string tail = std::string(5000, 't');
  const std::string busy =
      "Storage [" + path + "] is being upgraded by another process; try again when it has finished.";
  constexpr int kThreads = 6;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    testsupport::write_file(path, "NEW-PAGE" + std::string(original.size() - 8, 'n') + tail + "grown");
    testsupport::write_file(saved, head_file(original.size() + tail.size(), "NEW-PAGE!", original));
    std::vector<std::string> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        try {
          outcomes[t] = RestoreInterruptedUpgrade(path) ? "put back" : "whole";
        } catch (const exc::exc_base_t& e) {
          outcomes[t] = e.get_first_msg();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    int putBack = 0;
    for (const std::string& outcome : outcomes) {
      if (outcome == "put back") {
        ++putBack;
      } else if (outcome != "whole") {
        EXPECT_EQ(outcome, busy);
      }
    }
    EXPECT_EQ(putBack, 1);
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), original + tail));
    EXPECT_FALSE(testsupport::exists(saved));
  }
}

}  // namespace stglib::kolvafs::upgradetest
