// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/kolvafs/upgrade.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/restore_stg.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "io/throttling.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/fixture_oracle.h"
#include "tests/support/temp_dir.h"

// A chain of legacy storages written by the independent builder opens through the host storage
// factory, and every file in it reads back equal to its image. Under wine the chain comes from a
// Linux step before the tests.
namespace stglib {
namespace {

struct chain_file_t {
  std::string storage;
  std::string folder;
  std::string name;
  std::string image;
};

std::vector<chain_file_t> chain_files(const std::string& dir) {
  std::vector<chain_file_t> files;
  std::istringstream lines(testsupport::read_file(dir + "/chain.txt"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    if (fields.size() == 4) files.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return files;
}

class LegacyChainTest : public stgtest::fresh_context_test_t {
 protected:
  // Opens the storage through the host factory and holds every file of it named in `files` against its image.
  void ExpectFilesReadBack(const std::string& path, const std::vector<chain_file_t>& files, const std::string& storage,
                           const std::string& imageDir) {
    std::shared_ptr<shared::IStgPartitionLayer> layer;
    const auto opened = m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr);
    ASSERT_TRUE(opened);
    for (const chain_file_t& file : files) {
      if (file.storage != storage) continue;
      SCOPED_TRACE(file.storage + " " + file.folder + "\\" + file.name);
      const auto fib = opened->TryGetFileLayer(file.folder, file.name);
      ASSERT_TRUE(fib);
      const std::string image = testsupport::read_file(imageDir + "/" + file.image);
      EXPECT_EQ(fib->GetSrcFileSize(), image.size());
      auto point = std::make_shared<stgtest::test_restore_point_t>(file.name, 0);
      fib->ExportFileBase(point, false);
      EXPECT_TRUE(testsupport::same_bytes(point->Restore(), image));
    }
  }

  std::shared_ptr<CHtStgFactory> m_factory = std::make_shared<CHtStgFactory>(
      std::make_shared<io::CRepositoryThrottlingCtx>(), std::make_shared<io::CNetworkTrottlingCtx>());
};

TEST_F(LegacyChainTest, EveryFileOfTheChainReadsBackEqualToItsImage) {
  const std::string dir = testsupport::reference_dir("StgLib", "legacy_chain_references.py");
  const std::vector<chain_file_t> files = chain_files(dir);
  ASSERT_EQ(files.size(), 3u) << dir;
  for (const std::string storage : {"Job.ksf", "JobOld.ksf"})
    ExpectFilesReadBack(dir + "/" + storage, files, storage, dir);
}

// The upgrade rewrites the head of the file through several handles on it at once, which the
// Windows opens allow only while each shares what the others need.
TEST_F(LegacyChainTest, AnUpgradedStorageOfTheChainReadsBackEveryFile) {
  const std::string dir = testsupport::reference_dir("StgLib", "legacy_chain_references.py");
  const std::vector<chain_file_t> files = chain_files(dir);
  testsupport::temp_dir_t work;
  const std::string path = work / "Job.ksf";
  testsupport::write_file(path, testsupport::read_file(dir + "/Job.ksf"));
  kolvafs::UpgradeStorage(path, nullptr, nullptr);
  ExpectFilesReadBack(path, files, "Job.ksf", dir);
}

}  // namespace
}  // namespace stglib
