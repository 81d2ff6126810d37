// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The waitable object a stop event sets when it is signalled, under one
// name for both builds: construction with the initial state, Set(state),
// IsSignaled(). In the Linux build waiters poll its descriptor, in the
// Windows build they wait on its handle.
#ifdef _WIN32
#include "core/win/waitable_manual_event.h"

namespace synch {
using stop_waitable_event_t = win::CWinWaitableManualEvent;
}
#else
#include "core/posix/waitable_event.h"

namespace synch {
using stop_waitable_event_t = posix::CPosixWaitableManualEvent;
}
#endif
