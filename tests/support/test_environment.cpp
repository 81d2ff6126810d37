// SPDX-License-Identifier: GPL-3.0-or-later
// Every test of an executable that takes this file (extract_test_environment in
// tests/CMakeLists.txt) runs between the singleton manager's Init and its Dispose, with the
// runtime services of each folder the executable links installed, as the program's start-up
// installs them. EXTRACT_TEST_LINKS_<folder> says which folders it links.
#include "tests/support/singleton_environment.h"

#ifdef EXTRACT_TEST_LINKS_logging
#include "logging/core_services.h"
#endif
#ifdef EXTRACT_TEST_LINKS_io
#include "io/runtime_objects.h"
#endif
#ifdef EXTRACT_TEST_LINKS_crypto
#include "crypto/runtime_objects.h"
#endif
#ifdef EXTRACT_TEST_LINKS_compression
#include "compression/digest_calc.h"
#endif
#ifdef EXTRACT_TEST_LINKS_StgLib
#include "StgLib/stglib/runtime_objects.h"
#endif
#ifdef EXTRACT_TEST_LINKS_restore
#include "restore/file_restore_stream.h"
#endif
#ifdef EXTRACT_TEST_LINKS_backup
#include "backup/apartment_maker.h"
#endif

namespace {

class linked_folders_environment_t : public testsupport::singleton_environment_t {
 public:
  void SetUp() override {
#ifdef EXTRACT_TEST_LINKS_logging
    logging::InstallCoreServices();
#endif
    singleton_environment_t::SetUp();
#ifdef EXTRACT_TEST_LINKS_io
    io::InstallRuntimeObjects();
#endif
#ifdef EXTRACT_TEST_LINKS_crypto
    crypto::InstallRuntimeObjects();
#endif
#ifdef EXTRACT_TEST_LINKS_compression
    alglib::calc::InstallZeroBlockDigestCalc();
#endif
#ifdef EXTRACT_TEST_LINKS_StgLib
    stglib::InstallRuntimeObjects();
#endif
#ifdef EXTRACT_TEST_LINKS_restore
    restore::InstallFibAreaReaderMaker();
#endif
#ifdef EXTRACT_TEST_LINKS_backup
    backup::InstallBackupApartmentMaker();
#endif
  }
};

[[maybe_unused]] testing::Environment* const g_linked_folders_environment =
    testing::AddGlobalTestEnvironment(new linked_folders_environment_t());

}  // namespace
