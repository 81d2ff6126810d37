// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic backup specifications come in binary form from the component that planned the run.
#include <cstddef>
#include <cstdint>

#include "backup/recorders/synth_backup_spec.h"
#include "core/util/singleton_manager.h"
#include "fuzz/support/backup_spec_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The process services, as the program has them when it reads a specification.
  util::CSingletonManager::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzsupport::check_spec_form<backup::CSynthBackupSpecV3>(data, size);
}
