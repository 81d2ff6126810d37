// The pools are singletons of the singleton manager: every test of this
// executable runs between its Init and its Dispose, as the program does.
#include <gtest/gtest.h>

#include "core/util/singleton_manager.h"

namespace {

class singleton_environment_t : public testing::Environment {
 public:
  void SetUp() override { util::CSingletonManager::Init(); }
  void TearDown() override { util::CSingletonManager::Dispose(); }
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new singleton_environment_t());

}  // namespace
