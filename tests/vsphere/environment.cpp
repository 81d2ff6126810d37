// SPDX-License-Identifier: GPL-3.0-or-later
// Every test of this executable runs with the singleton manager up and the
// logging and I/O services installed, as the program does.
#include "io/runtime_objects.h"
#include "logging/core_services.h"
#include "tests/support/singleton_environment.h"

namespace {

class vsphere_environment_t : public testsupport::singleton_environment_t {
 public:
  void SetUp() override {
    logging::InstallCoreServices();
    singleton_environment_t::SetUp();
    io::InstallRuntimeObjects();
  }
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new vsphere_environment_t());

}  // namespace
