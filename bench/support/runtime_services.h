// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/runtime_objects.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "compression/digest_calc.h"
#include "crypto/runtime_objects.h"
#include "io/runtime_objects.h"
#include "io/throttling.h"
#include "logging/core_services.h"
#include "restore/file_restore_stream.h"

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

// The factory that opens storage files of the host by path, as the program registers it.
inline void add_host_storage_factory() {
  stglib::CStgLibContext::Get()->AddFactory(
      stglib::CStgPath::kHostFsPlatform,
      std::make_shared<stglib::CHtStgFactory>(std::make_shared<io::CRepositoryThrottlingCtx>(),
                                              std::make_shared<io::CNetworkTrottlingCtx>()));
}

// What a benchmark that backs up and restores through the library needs, once: the services, the
// FIB area reader the restore side makes and the host storage factory.
inline void install_backup_services() {
  static const bool installed = [] {
    install_services();
    restore::InstallFibAreaReaderMaker();
    add_host_storage_factory();
    return true;
  }();
  (void)installed;
}

}  // namespace benchsupport
