// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

// The waits between logon and operation attempts: half a minute and more in
// the program, nothing in tests that would otherwise spend minutes pausing.
namespace disklib::vddk {

using pause_fn_t = std::function<void(std::chrono::milliseconds)>;

void Pause(std::chrono::milliseconds length);
// Returns the pause used before; an empty function restores sleeping.
pause_fn_t SetPauseForTests(pause_fn_t pause);

}  // namespace disklib::vddk
