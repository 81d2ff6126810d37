// SPDX-License-Identifier: GPL-3.0-or-later
// The current-format chain the Linux demo-chain writer wrote in a set-up step (cmake/demo_chain.cmake):
// a plain and an encrypted machine, each a full backup and two increments, blocks stored
// uncompressed, with LZ4 and with zlib. Every point is found from its file name, unlocked, opened
// through the host storage factory and each of its files restored equal to the files the writer
// recorded for it; in the Windows build that is a chain a Linux program wrote, read under wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/backup_apartment_holder.h"
#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/blockread/block_read_async_promise.h"
#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_reader.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "restore/backup_chain.h"
#include "restore/chain_key_sets.h"
#include "restore/file_restore.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/map_options.h"
#include "tests/support/temp_dir.h"

namespace restore::demochaintest {
namespace {

namespace fs = std::filesystem;

std::string chain_dir() { return std::string(EXTRACT_BINARY_DIR) + "/tests/restore/demo_chain"; }

struct point_t {
  std::string path;
  std::string machine;
  // Position in its machine's chain: 0 for the full backup.
  std::size_t index = 0;
  // The files a restore of this point gives back, by name.
  std::vector<std::string> sources;
};

// The points of both machines, each machine's oldest first, with the files the writer recorded.
std::vector<point_t> demo_points() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(chain_dir() + "/chain"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<point_t> points;
  for (const std::string& name : names) {
    point_t point;
    point.path = chain_dir() + "/chain/" + name;
    point.machine = name.rfind("WebJob", 0) == 0 ? "web01" : "db01";
    point.index = static_cast<std::size_t>(
        std::count_if(points.begin(), points.end(), [&](const point_t& p) { return p.machine == point.machine; }));
    const std::string stem = name.substr(0, name.rfind('.'));
    for (const fs::directory_entry& entry : fs::directory_iterator(chain_dir() + "/sources/" + stem))
      point.sources.push_back(entry.path().filename().string());
    std::sort(point.sources.begin(), point.sources.end());
    points.push_back(point);
  }
  return points;
}

struct open_mode_t {
  const char* name;
  bool asyncRead;
  bool unbuffered;
};

const open_mode_t kOpenModes[] = {
    {"synchronous", false, false},
    {"asynchronous", true, false},
    {"unbuffered", false, true},
};

// The backup write path's apartment, which a change of buffering asks to close its storages; this
// test keeps none open there.
class idle_apartment_t : public backup::IBackupApartmentBase {
 public:
  std::int32_t GetType() override { return backup::EBackupApartmentMta; }
  void CloseAllStgs() override {}
  void ResetStgsCache() override {}
};

class DemoChainReadTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    const auto context = stglib::CStgLibContext::Get();
    context->AddFactory(stglib::CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
    context->SetBackupApartment(std::make_shared<idle_apartment_t>());
  }
  void TearDown() override {
    testsupport::load_bool_option("StgAsyncRead", false);
    stgtest::fresh_context_test_t::TearDown();
  }

  // Restores every file of the point into the test's folder and holds it against its record.
  void ExpectPointRestoresToItsSources(const point_t& point, const std::string& password) {
    const std::vector<std::string> chain = FindBackupChain(point.path);
    ASSERT_EQ(chain.size(), point.index + 1);
    const auto keys = LoadChainKeySets(chain, password);
    const SChainRestoreContext context = OpenChainRestoreContext(restoretest::storage_paths(chain));
    const std::string stem = fs::path(point.path).stem().string();
    for (const std::string& name : point.sources) {
      SCOPED_TRACE(name);
      stglib::CKolvafsLink item;
      item.folder = point.machine;
      item.name = name;
      const std::string target = m_out / (stem + "." + name);
      RestoreFileFromLocalBackup(context, item, target, nullptr);
      EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(target),
                                          testsupport::read_file(chain_dir() + "/sources/" + stem + "/" + name)));
      fs::remove(target);
    }
  }

  testsupport::temp_dir_t m_out;
};

TEST_F(DemoChainReadTest, EveryPointOfTheWrittenChainRestoresToItsRecordedFilesInEachOpenMode) {
  const std::vector<point_t> points = demo_points();
  ASSERT_EQ(points.size(), 6u) << chain_dir();
  const std::string password = testsupport::read_file(chain_dir() + "/password.txt");
  for (const open_mode_t& mode : kOpenModes) {
    SCOPED_TRACE(mode.name);
    testsupport::load_bool_option("StgAsyncRead", mode.asyncRead);
    stglib::CStgLibContext::Get()->SetUnbufferedMode(mode.unbuffered);
    for (const point_t& point : points) {
      SCOPED_TRACE(point.path);
      ASSERT_EQ(point.sources.size(), 2u);
      log_capture_t log;
      ExpectPointRestoresToItsSources(point, password);
#ifdef _WIN32
      // The storages of the chain were opened past the system cache, through the reader when asynchronous.
      const bool unbufferedOpen =
          log.text().find("] will be opened in async (unbuffered) read mode") != std::string::npos;
      EXPECT_EQ(unbufferedOpen, mode.asyncRead || mode.unbuffered);
#endif
    }
  }
}

// With "StgAsyncRead" on, the Windows build's block reader starts the read of each stored block on
// the storage file's asynchronous reader and the block loads its content from that read when first
// used; the Linux build says it cannot and reads at once.
TEST_F(DemoChainReadTest, TheAsyncReadOptionGivesTheBlockReaderTheBuildsReadMode) {
  testsupport::load_bool_option("StgAsyncRead", true);
#ifdef _WIN32
  const std::uint32_t expectedMode = stglib::shared::EReadAsync;
#else
  const std::uint32_t expectedMode = stglib::shared::EReadNow;
#endif
  for (const point_t& point : demo_points()) {
    if (point.index != 2) continue;
    SCOPED_TRACE(point.path);
    const std::vector<std::string> chain = FindBackupChain(point.path);
    const auto keys = LoadChainKeySets(chain, testsupport::read_file(chain_dir() + "/password.txt"));
    const SChainRestoreContext context = OpenChainRestoreContext(restoretest::storage_paths(chain));
    stglib::CKolvafsLink item;
    item.folder = point.machine;
    item.name = point.machine + ".img";
    PrepareChainRestore(context, {item});
    ASSERT_EQ(context.prepared->size(), 1u);
    const auto restorePoint = context.prepared->begin()->second;

    log_capture_t log;
    stglib::shared::CFileRestorePointReader reader(restorePoint);
    EXPECT_EQ(reader.GetReadMode(), expectedMode);
    const bool warned =
        log.text().find("Backup reader: cannot work in async mode on current platform, falling back to sync mode") !=
        std::string::npos;
    EXPECT_EQ(warned, expectedMode == stglib::shared::EReadNow);

    std::uint64_t stored = 0;
    const std::uint64_t blocks = (reader.GetFileSize() + reader.GetStdBlockSize() - 1) / reader.GetStdBlockSize();
    for (std::uint64_t id = 0; id < blocks; ++id) {
      if (reader.CheckBlock(id)) continue;
      SCOPED_TRACE(id);
      const io::block::fib_block_ref_t block = reader.ReadBlock(id);
      io::block::CDataBlock& data = block->GetDataBlock();
      const bool pending = !data.IsLoaded() &&
                           std::dynamic_pointer_cast<stglib::shared::CBlockReadAsyncPromise>(data.GetSource()) != nullptr;
      EXPECT_EQ(pending, expectedMode == stglib::shared::EReadAsync);
      const io::block::CContentBuf* content = data.GetContentBuf();
      ASSERT_NE(content, nullptr);
      EXPECT_GT(content->GetSize(), 0u);
      ++stored;
    }
    EXPECT_GT(stored, 0u);

    // A mode the stream set is undone back to the build's.
    reader.SetReadMode(stglib::shared::EReadNone);
    reader.ResetReadMode();
    EXPECT_EQ(reader.GetReadMode(), expectedMode);
  }
}

// A wrong password leaves the encrypted points locked and restores nothing of them.
TEST_F(DemoChainReadTest, TheEncryptedChainRefusesAWrongPassword) {
  for (const point_t& point : demo_points()) {
    if (point.machine != "db01") continue;
    SCOPED_TRACE(point.path);
    EXPECT_ANY_THROW((void)LoadChainKeySets(FindBackupChain(point.path), "not the password"));
  }
}

}  // namespace
}  // namespace restore::demochaintest
