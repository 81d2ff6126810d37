// SPDX-License-Identifier: GPL-3.0-or-later
// Every test of this executable runs with the runtime services installed, as the program does.
#include "tests/support/program_environment.h"

namespace {

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new testsupport::program_environment_t());

}  // namespace
