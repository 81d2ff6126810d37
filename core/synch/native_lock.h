// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The storage of CCriticalSection's recursive lock in each build: a POSIX
// mutex, or room for a Windows critical section (locks_win.cpp checks the
// size) so that no shared header needs <windows.h>.
#ifdef _WIN32
namespace synch {
struct native_recursive_lock_t {
  alignas(8) unsigned char storage[40];
};
}  // namespace synch
#else
#include <pthread.h>

namespace synch {
using native_recursive_lock_t = pthread_mutex_t;
}
#endif
