// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "io/area/area_write_dev.h"

namespace io::area {
class area_t;
}

namespace backup {

// The sink of one backed-up file's areas that writes them into a FIB or an increment. One caller
// at a time.
class IFibRecorder : public io::area::area_write_dev_t {
 public:
  // Cuts a raw area (a byte range with its ordered block records) into areas and processes them
  // in offset order; a failure stops at the failing area.
  virtual void Write(const io::area::area_t& area) = 0;
  virtual std::uint64_t GetStdBlockSize() = 0;
  // True when the blocks go straight into the FIB or increment, with no patch keeping the
  // blocks they replace; then sparse filler areas cost no work of their own.
  virtual bool IsDirectWrite() = 0;
};

}  // namespace backup
