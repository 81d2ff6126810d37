// SPDX-License-Identifier: GPL-3.0-or-later
// Every test of this executable runs with the singleton manager up and the
// layers' runtime services installed, as the program does.
#include "tests/support/singleton_environment.h"
#include "io/runtime_objects.h"
#include "logging/core_services.h"

namespace {

class environment_t : public testsupport::singleton_environment_t {
 public:
  void SetUp() override {
    singleton_environment_t::SetUp();
    logging::InstallCoreServices();
    io::InstallRuntimeObjects();
  }
};

[[maybe_unused]] testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new environment_t());

}  // namespace
