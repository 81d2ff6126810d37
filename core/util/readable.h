// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace util {

// Texts for people; their exact form shows in logs and messages.

// Below 1024 the plain number; else three decimals and KiB, MiB, GiB or TiB.
std::string size_to_str(std::uint64_t size);
// Binary groups from the largest (at most Tb, which is taken modulo 1024)
// down to bytes, then the exact size: 1536 gives "1 Kb,512 (1536)".
std::string size_to_breakdown_str(std::uint64_t size);
// The same groups, but 0 gives "(0)": the form of size texts in file-system logs.
std::string to_size_str(std::uint64_t size);
// "," between groups of three digits; 0 gives the empty text.
std::string to_str_thousands(std::uint64_t value);
// As to_str_thousands, but 0 gives "0": for texts where an empty value would read as missing.
std::string to_str_thousands_or_zero(std::uint64_t value);
// The largest unit that the value exceeds and the next smaller one when not 0:
// 1500 gives "1 second(s) and 500 msec"; an amount equal to a divisor is not
// carried, so 1000 gives "1000 msec".
std::string duration_to_str(std::uint64_t ms);
// The clock form: "hh:mm:ss.mmm", with the days and " d " in front from one
// whole day on (1814400000 gives "21 d 00:00:00.000").
std::string duration_to_clock_str(std::uint64_t ms);
// Sorted numbers folded into runs: 5, 3, 1, 2, 9 gives "1-3, 5, 9".
std::string ranges_to_str(const std::vector<std::uint64_t>& numbers);

}  // namespace util
