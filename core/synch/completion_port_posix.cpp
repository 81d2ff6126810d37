// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/completion_port.h"

#include "core/exc/rethrow.h"
#include "core/posix/errno_exc.h"

namespace synch {

std::shared_ptr<exc::exc_base_t> clone_for_port(const std::exception& e) {
  // The inherited clone() of an errno exception keeps only the base part, so
  // a waiter could no longer catch it by its own type.
  if (const auto* errnoExc = dynamic_cast<const posix::errno_exc_t*>(&e)) return errnoExc->clone_errno();
  return exc::clone_exception(e);
}

}  // namespace synch
