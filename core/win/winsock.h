// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace win {

// Starts Winsock (version 2.2) for the process before its first socket:
// once, from whichever thread comes first; later calls return at once. It
// is never cleaned up, so sockets of objects that outlive main still work.
// A failed start throws exc::win_sys_exc_t and is tried again next time.
void EnsureWinsock();

}  // namespace win
