// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process.h"

#include <cstdlib>

#include "core/win/windows_api.h"

namespace util {

std::int32_t get_process_id() { return static_cast<std::int32_t>(GetCurrentProcessId()); }

std::uint64_t get_thread_id() { return GetCurrentThreadId(); }

// At once, without the exit handlers and destructors, as _exit does.
void terminate_process(std::int32_t exitCode) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  std::abort();  // not reached: the call ends the process
}

// Sleep resumes after nothing: a pause here ends only when its time is up.
void sleep_ms(std::int32_t ms) {
  if (ms <= 0) return;
  Sleep(static_cast<DWORD>(ms));
}

// The system's tick count runs from boot and does not follow the wall clock.
std::uint32_t get_tick_ms() { return static_cast<std::uint32_t>(GetTickCount64()); }

}  // namespace util
