// Every test of this executable runs with the singleton manager up and the zero-block digest
// calculator installed, as the program does.
#include "tests/support/singleton_environment.h"
#include "compression/digest_calc.h"

namespace {

class storage_environment_t : public testsupport::singleton_environment_t {
 public:
  void SetUp() override {
    singleton_environment_t::SetUp();
    alglib::calc::InstallZeroBlockDigestCalc();
  }
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new storage_environment_t());

}  // namespace
