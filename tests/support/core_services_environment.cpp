// SPDX-License-Identifier: GPL-3.0-or-later
// Every test of an executable that takes this file (extract_core_services_environment in
// tests/CMakeLists.txt) runs with the services of logging installed into core, as the program's
// start-up installs them first. For the executables whose tests bring the singleton manager up
// themselves, where tests/support/test_environment.cpp would start a second one.
#include <gtest/gtest.h>

#include "logging/core_services.h"

namespace {

class core_services_environment_t : public testing::Environment {
 public:
  void SetUp() override { logging::InstallCoreServices(); }
};

[[maybe_unused]] testing::Environment* const g_core_services_environment =
    testing::AddGlobalTestEnvironment(new core_services_environment_t());

}  // namespace
