// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace util {

std::int32_t get_process_id();
// The calling thread's id (pthread_self; the Windows build's 32-bit system
// thread id); the same value exceptions record.
std::uint64_t get_thread_id();

// Ends the process at once with the exit code: no handler, destructor or
// buffer flush runs, so a thread stuck in a call cannot hold the exit up.
[[noreturn]] void terminate_process(std::int32_t exitCode);

// Pauses for the given milliseconds (nothing for 0 or less). The pause is
// measured on the monotonic clock and resumed after signals, so neither a
// stepped system clock nor a signal shortens or stretches it.
void sleep_ms(std::int32_t ms);

// Milliseconds of the monotonic clock, low 32 bits: wraps about every 49.7
// days, so intervals are taken by unsigned subtraction of two readings. It
// does not follow the wall clock and is no time of day.
std::uint32_t get_tick_ms();

// CRC-32 (reflected 0xEDB88320, initial and final XOR 0xFFFFFFFF) with a
// table of its own; a null pointer or length 0 gives 0.
std::uint32_t crc32_calc(const void* data, std::size_t length);

// The 64-bit decimal reader str_to_int cut to its low 32 bits; its errors pass unchanged.
std::int32_t str_to_int32(const std::string& text);

}  // namespace util
