// Every test of this executable runs with the singleton manager up, as the program does.
#include "tests/support/singleton_environment.h"

namespace {

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new testsupport::singleton_environment_t());

}  // namespace
