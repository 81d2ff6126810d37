// SPDX-License-Identifier: GPL-3.0-or-later
// Every test of this executable runs with the runtime services installed, as the program does.
#include "StgLib/stglib/runtime_objects.h"
#include "backup/apartment_maker.h"
#include "restore/file_restore_stream.h"
#include "tests/support/program_environment.h"

namespace {

// The restore layer's own start-up on top of the services of the layers below.
class restore_environment_t : public testsupport::program_environment_t {
 public:
  void SetUp() override {
    program_environment_t::SetUp();
    stglib::InstallRuntimeObjects();
    restore::InstallFibAreaReaderMaker();
    backup::InstallBackupApartmentMaker();
  }
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new restore_environment_t());

}  // namespace
