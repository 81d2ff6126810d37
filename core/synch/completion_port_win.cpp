// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/completion_port.h"

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"

namespace synch {

std::shared_ptr<exc::exc_base_t> clone_for_port(const std::exception& e) {
  // A waiter catches a failed system call by its own class, code included.
  if (const auto* system = dynamic_cast<const exc::win_sys_exc_t*>(&e)) return system->clone();
  return exc::clone_exception(e);
}

}  // namespace synch
