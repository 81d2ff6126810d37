// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The exception class of a failed system call in each build, for tests that
// check a failure keeps its own class and code on its way between threads.
#ifdef _WIN32
#include "core/exc/win_sys_exc.h"

namespace testsupport {
using system_exc_t = exc::win_sys_exc_t;
inline int system_code(const system_exc_t& e) { return e.get_code(); }
}  // namespace testsupport
#else
#include "core/posix/errno_exc.h"

namespace testsupport {
using system_exc_t = posix::errno_exc_t;
inline int system_code(const system_exc_t& e) { return e.get_errno(); }
}  // namespace testsupport
#endif
