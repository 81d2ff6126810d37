// SPDX-License-Identifier: GPL-3.0-or-later
// The storage layers over "ddboost://" paths and the stand-in: files restored
// from a chain the system's own write side made land on the unit with the
// bytes of a local restore, and a storage the storage library creates
// through the back-end's backup media reopens and reads back.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "ddboost/ddboostfs_operations.h"
#include "fs/path_factory.h"
#include "restore/backup_chain.h"
#include "restore/file_restore.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/support/chain_writer.h"
#include "tests/support/temp_dir.h"

namespace ddboostfsrestoretest {

using ddboosttest::ddboost_scope_t;

constexpr std::uint64_t kBlock = 65536;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::string RandomBytes(std::uint64_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string Zeros(std::uint64_t size) { return std::string(size, '\0'); }

// Two points of a forward chain: runs of zero blocks inside and at the end
// (the first ends in zeros that fill no whole block), the second changing
// blocks and ending in data.
std::vector<std::string> Images() {
  const std::string first =
      RandomBytes(kBlock, 1) + Zeros(3 * kBlock) + RandomBytes(kBlock + 1000, 2) + Zeros(2 * kBlock + 500);
  std::string second = first;
  second.replace(0, kBlock, RandomBytes(kBlock, 3));
  second.replace(2 * kBlock, kBlock, RandomBytes(kBlock, 4));
  second += RandomBytes(300, 5);
  return {first, second};
}

void RestorePoint(const std::string& fromFile, const std::string& target) {
  std::vector<stglib::CStgPath> paths;
  for (const std::string& file : restore::FindBackupChain(fromFile)) paths.emplace_back(file);
  stglib::CKolvafsLink item;
  item.name = testsupport::chain_writer_t::kFile;
  item.folder = testsupport::chain_writer_t::kFolder;
  restore::RestoreFileFromLocalBackup(restore::OpenChainRestoreContext(paths), item, target, nullptr);
}

// The unit with credentials and the back-end installed; the library context
// the scope renews comes first, the storage library's factory after it.
class DDBoostFsStorageTest : public testing::Test {
 protected:
  void SetUp() override {
    m_scope.AddCreds();
    m_scope.Standin().SetFreeSpace(20 * kGiB);
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
    m_saved = fslib::SetFsBackendMaker(fslib::fs_backend_t::ddboost, nullptr);
    fslib::ddboostfs::InstallDDBoostFsBackend();
  }
  void TearDown() override { fslib::SetFsBackendMaker(fslib::fs_backend_t::ddboost, m_saved); }

  ddboost_scope_t m_scope;
  fslib::fs_backend_maker_t m_saved;
};

TEST_F(DDBoostFsStorageTest, EachPointRestoresOntoTheUnitAsItDoesLocally) {
  const std::vector<std::string> images = Images();
  testsupport::temp_dir_t chain;
  testsupport::temp_dir_t out;
  testsupport::chain_writer_t writer(chain.path(), "Job", testsupport::chain_writer_t::kind_t::forward, kBlock);
  for (const std::string& image : images) writer.Append(image);
  std::filesystem::create_directories(m_scope.Unit("out"));
  for (std::size_t point = 0; point < images.size(); ++point) {
    SCOPED_TRACE("point " + std::to_string(point));
    const std::string name = "restored" + std::to_string(point) + ".img";
    const std::string local = out / name;
    RestorePoint(writer.FileOf(point), local);
    ASSERT_TRUE(testsupport::read_file(local) == images[point]) << "the local restore itself";
    const std::string onUnit = m_scope.Unit("out/" + name);
    RestorePoint(writer.FileOf(point), "ddboost://dd1:SU@/out/" + name);
    EXPECT_EQ(std::filesystem::file_size(onUnit), images[point].size());
    EXPECT_TRUE(testsupport::read_file(onUnit) == testsupport::read_file(local));
    // Over a longer file of other bytes: neither its tail nor its bytes under the zeros stay.
    testsupport::write_file(onUnit, RandomBytes(images[point].size() + 3 * kBlock, 9));
    RestorePoint(writer.FileOf(point), "ddboost://dd1:SU@/out/" + name);
    EXPECT_EQ(std::filesystem::file_size(onUnit), images[point].size());
    EXPECT_TRUE(testsupport::read_file(onUnit) == images[point]);
  }
  EXPECT_EQ(m_scope.Standin().OpenFiles(), 0);
}

TEST_F(DDBoostFsStorageTest, AStorageCreatedThroughTheBackupMediaReopensAndReadsBack) {
  const std::string path = "ddboost://dd1:SU@/Job.ksf";
  const std::string data = RandomBytes(2 * stglib::kolvafs::kLegacyBlockSize + 1000, 7);
  {
    backup::SStorageSpec spec;
    spec.path = path;
    spec.compressionLevel = 9;
    stglib::kolvafs::storage_t storage(spec, nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
    const std::uint32_t id = storage.AddFile("vm\\disk.vmdk", false);
    for (std::uint64_t at = 0; at < data.size(); at += stglib::kolvafs::kLegacyBlockSize) {
      storage.WriteBlock(id, at, data.data() + at,
                         std::min<std::uint64_t>(stglib::kolvafs::kLegacyBlockSize, data.size() - at), nullptr);
    }
    storage.SaveChanges(false);
  }
  ASSERT_TRUE(std::filesystem::exists(m_scope.Unit("Job.ksf")));
  EXPECT_GT(m_scope.Standin().Calls("ddp_write"), 0);
  stglib::kolvafs::storage_t storage(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
  storage.Open(path, true, io::block::compression_spec_t(), stglib::kolvafs::storage_t::kAnyVersion);
  EXPECT_EQ(storage.GetFileSize("vm\\disk.vmdk"), data.size());
  const std::uint32_t id = storage.FindFile("vm\\disk.vmdk");
  alglib::compress::buf_compress_transformator_t converter{stglib::kolvafs::kLegacyBlockSize};
  std::string back;
  for (std::uint64_t at = 0; at < data.size(); at += stglib::kolvafs::kLegacyBlockSize) {
    const auto buffer = storage.get_block_info(id, at)->get_uncompressed(converter);
    back.append(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetDataSize());
  }
  EXPECT_TRUE(back == data);
}

}  // namespace ddboostfsrestoretest
