// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The manual-reset event of each build under one name, synch::posix_event_t:
// set(), reset(), wait(milliseconds) with -1 the 21-day longest wait.
#ifdef _WIN32
#include "core/win/manual_reset_event.h"

namespace synch {
using posix_event_t = win::manual_reset_event_t;
}
#else
#include "core/posix/manual_reset_event.h"
#endif
