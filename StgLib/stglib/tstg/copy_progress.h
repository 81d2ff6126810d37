#pragma once

#include <memory>

namespace progress {
class progress_base_t;
}

namespace stglib::tstg {

// The progress of a storage compaction: every item's copy of the data blocks missing from the
// storage being filled advances it by 1 per block copied.
using copy_progress_ptr_t = std::shared_ptr<progress::progress_base_t>;

}  // namespace stglib::tstg
