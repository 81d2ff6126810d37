// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/thread_slot.h"

namespace synch {

SSmartPointerContainer& current_thread_slot() {
  thread_local SSmartPointerContainer slot;
  return slot;
}

}  // namespace synch
