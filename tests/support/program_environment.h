// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "compression/digest_calc.h"
#include "crypto/runtime_objects.h"
#include "io/runtime_objects.h"
#include "logging/core_services.h"
#include "tests/support/singleton_environment.h"

namespace testsupport {

// For test executables of the storage layers and above: the singleton manager up and every
// runtime service of the layers below installed, as the program's start-up does.
class program_environment_t : public singleton_environment_t {
 public:
  void SetUp() override {
    singleton_environment_t::SetUp();
    logging::InstallCoreServices();
    io::InstallRuntimeObjects();
    crypto::InstallRuntimeObjects();
    alglib::calc::InstallZeroBlockDigestCalc();
  }
};

}  // namespace testsupport
