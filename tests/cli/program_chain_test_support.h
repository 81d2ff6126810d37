// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "cli/driver.h"
#include "core/util/singleton_manager.h"
#include "tests/backup/backup_test_support.h"
#include "tests/support/extract_program.h"

namespace clitest {

// A test that writes chains through the storage library and runs the built program over them:
// this test program brings the program's services and the singleton manager up in its tests.
// Skipped where the program is not built (EXTRACT_BIN unset).
class program_chain_test_t : public backuptest::host_context_test_t {
 protected:
  void SetUp() override {
    if (testsupport::extract_program().empty()) GTEST_SKIP() << "EXTRACT_BIN is not set";
    InstallRuntimeServices();
    util::CSingletonManager::Init();
    host_context_test_t::SetUp();
  }
  void TearDown() override {
    if (testsupport::extract_program().empty()) return;
    host_context_test_t::TearDown();
    util::CSingletonManager::Dispose();
  }
};

}  // namespace clitest
