// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/synch/thread_context.h"

namespace synch {

// The calling thread's slot, made on first use and deleted when the thread
// ends: a thread_local object in the Linux build, a fiber-local slot with a
// clean-up callback in the Windows build, whose compiler runs thread_local
// destructors after it has freed the variables' storage.
SSmartPointerContainer& current_thread_slot();

}  // namespace synch
