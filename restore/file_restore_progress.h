// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace restore {

// How far the restore of one file got. The restore fills it in as it goes, so that its caller
// still has it when the restore fails, and can tell a user which file is left unfinished.
struct SFileRestoreProgress {
  // The target file exists: it is created at the file's full size, so only this tells a file
  // left unfinished from a whole one.
  bool targetCreated = false;
  std::uint64_t fileSize = 0;
  // The length of the file's start that holds the file's own bytes. Blocks may be decoded out of
  // order but reach the target only in file order, each after its checks, so every byte below
  // this is restored and none beyond it is; 0 when pushing the data to the medium failed.
  std::uint64_t restoredBytes = 0;
};

}  // namespace restore
