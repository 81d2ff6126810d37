// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"

namespace backup {

// The item (file) a recorder is to write: the FIB's name inside the backup folder, how its blocks
// are stored, and for an external FIB the replicated file it stands for. Copies share the
// external FIB's record and copy the options.
struct SFibRecordingItem {
  std::string name;
  stglib::tstg::SFibRecordOptions options;
  // Empty for an internal FIB.
  std::shared_ptr<stglib::tstg::SExtFibAttachSpec> extFib;
  // As the backup specification received it. The recorders never end the FIB before it: the write
  // pipeline hands unchanged blocks past them, so an incremental run that leaves it 0 (unknown)
  // ends the file at its last changed block.
  std::uint64_t itemSize = 0;

  bool IsExtFib() const { return extFib != nullptr; }
  // The options as an object of their own, for the storage calls that keep them.
  std::shared_ptr<stglib::tstg::SFibRecordOptions> CopyOptions() const {
    return std::make_shared<stglib::tstg::SFibRecordOptions>(options);
  }
};

}  // namespace backup
