// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/kolvafs/stg_records.h"

namespace stglib::kolvafs {

class freeblock_rec_t;
using freeblock_ptr_t = std::shared_ptr<freeblock_rec_t>;

// A visitor that the storage leads over every block of its directory: start, then every block
// record of every FIB in table order (a block shared by several records once per record), then
// every free block in table order, then finish. External is set for the blocks of a FIB whose
// data lie in an external file: their offsets are offsets in that file, not in the storage.
// A visitor ends the walk by throwing.
class blocks_traversal_t {
 public:
  virtual ~blocks_traversal_t() = default;
  virtual void start() = 0;
  virtual void process_datablock(const datablock_ptr_t& block, bool external) = 0;
  virtual void process_freeblock(const freeblock_ptr_t& block) = 0;
  virtual void finish() = 0;
};

using blocks_traversal_ptr_t = std::shared_ptr<blocks_traversal_t>;

}  // namespace stglib::kolvafs
