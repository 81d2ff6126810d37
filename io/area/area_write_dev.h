// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/synch/completion_port.h"
#include "io/area/area.h"

namespace io::area {

// A sink of areas: the writer of a target file, a FIB recorder. The
// asynchronous writer calls it from its one thread, one call at a time.
class area_write_dev_t {
 public:
  area_write_dev_t() = default;
  area_write_dev_t(const area_write_dev_t&) = delete;
  area_write_dev_t& operator=(const area_write_dev_t&) = delete;
  virtual ~area_write_dev_t() = default;

  // Display name of the target in thread roles and messages.
  virtual std::string GetName() = 0;
  // Writes one area.
  virtual void ProcessArea(const area_ptr_t& area) = 0;
  // Ends the target once no more areas come; `port` tells how the job ended
  // (completed, or failed with its exception).
  virtual void Finalize(const std::shared_ptr<synch::i_completion_port>& port) = 0;
};

}  // namespace io::area
