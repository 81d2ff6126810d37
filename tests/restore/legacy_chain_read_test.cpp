// SPDX-License-Identifier: GPL-3.0-or-later
// Legacy storages (versions 1 and 0) written by the independent builder restore through the file
// restore stream to the images they were written from, with and without "StgAsyncRead": the
// Windows build's asynchronous block reads meet blocks of formats that have no asynchronous read.
// Under wine the storages come from a Linux step before the tests.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "restore/file_restore.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/fixture_oracle.h"
#include "tests/support/map_options.h"
#include "tests/support/temp_dir.h"

namespace restore::legacychainreadtest {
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

class LegacyChainReadTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    stglib::CStgLibContext::Get()->AddFactory(stglib::CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
  }
  void TearDown() override {
    testsupport::load_bool_option("StgAsyncRead", false);
    stgtest::fresh_context_test_t::TearDown();
  }

  testsupport::temp_dir_t m_out;
};

TEST_F(LegacyChainReadTest, EveryFileRestoresToItsImageWithAndWithoutAsynchronousReads) {
  const std::string dir = testsupport::reference_dir("restore", "legacy_chain_references.py");
  const std::vector<chain_file_t> files = chain_files(dir);
  ASSERT_EQ(files.size(), 3u) << dir;
  for (const bool asyncRead : {false, true}) {
    SCOPED_TRACE(asyncRead ? "asynchronous" : "synchronous");
    testsupport::load_bool_option("StgAsyncRead", asyncRead);
    for (const chain_file_t& file : files) {
      SCOPED_TRACE(file.storage + " " + file.folder + "\\" + file.name);
      const SChainRestoreContext context =
          OpenChainRestoreContext(restoretest::storage_paths({dir + "/" + file.storage}));
      stglib::CKolvafsLink item;
      item.folder = file.folder;
      item.name = file.name;
      const std::string target = m_out / file.image;
      RestoreFileFromLocalBackup(context, item, target, nullptr);
      EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(target),
                                          testsupport::read_file(dir + "/" + file.image)));
    }
  }
}

}  // namespace
}  // namespace restore::legacychainreadtest
