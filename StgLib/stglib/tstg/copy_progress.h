// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace progress {
class progress_base_t;
}

namespace stglib::tstg {

// The progress of a storage compaction: every item's copy of the data blocks missing from the
// storage being filled advances it by 1 per block copied.
using copy_progress_ptr_t = std::shared_ptr<progress::progress_base_t>;

// Made by the caller of a compaction and asked once, when the compaction starts, for the progress
// of a storage with `blocksCount` storage block descriptors. May answer an empty pointer: the
// copies then count nothing.
class ICopyProgressFactory {
 public:
  virtual ~ICopyProgressFactory() = default;
  virtual copy_progress_ptr_t CreateCopyProgress(std::uint64_t blocksCount) = 0;
};

}  // namespace stglib::tstg
