// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "core/util/singleton_manager.h"

namespace testsupport {

// The pools are singletons of the singleton manager: registered once per test executable, it
// runs every test between the manager's Init and its Dispose, as the program does.
class singleton_environment_t : public testing::Environment {
 public:
  void SetUp() override { util::CSingletonManager::Init(); }
  void TearDown() override { util::CSingletonManager::Dispose(); }
};

}  // namespace testsupport
