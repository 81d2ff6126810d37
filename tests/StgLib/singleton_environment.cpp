// Every test of this executable runs with the singleton manager up and the
// layers' runtime services installed (log, runtime key store, zero-block
// digest calculator), as the program does.
#include "tests/support/singleton_environment.h"
#include "compression/digest_calc.h"
#include "crypto/runtime_objects.h"
#include "io/runtime_objects.h"
#include "logging/core_services.h"

namespace {

class storage_environment_t : public testsupport::singleton_environment_t {
 public:
  void SetUp() override {
    singleton_environment_t::SetUp();
    logging::InstallCoreServices();
    io::InstallRuntimeObjects();
    crypto::InstallRuntimeObjects();
    alglib::calc::InstallZeroBlockDigestCalc();
  }
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new storage_environment_t());

}  // namespace
