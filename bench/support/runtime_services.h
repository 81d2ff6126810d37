#pragma once

#include "StgLib/stglib/runtime_objects.h"
#include "compression/digest_calc.h"
#include "crypto/runtime_objects.h"
#include "io/runtime_objects.h"
#include "logging/core_services.h"

namespace benchsupport {

// The runtime services the program's start-up installs, once.
inline void install_services() {
  static const bool installed = [] {
    logging::InstallCoreServices();
    io::InstallRuntimeObjects();
    crypto::InstallRuntimeObjects();
    stglib::InstallRuntimeObjects();
    alglib::calc::InstallZeroBlockDigestCalc();
    return true;
  }();
  (void)installed;
}

}  // namespace benchsupport
