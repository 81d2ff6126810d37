// Every test of this executable runs with the singleton manager up, as the program does,
// and with the zero-block digests of the data-block layer computed as the program computes them.
#include "tests/support/singleton_environment.h"
#include "compression/digest_calc.h"

namespace {

class transfer_environment_t : public testsupport::singleton_environment_t {
 public:
  void SetUp() override {
    singleton_environment_t::SetUp();
    alglib::calc::InstallZeroBlockDigestCalc();
  }
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new transfer_environment_t());

}  // namespace
