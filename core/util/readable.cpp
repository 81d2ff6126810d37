// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/readable.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>

#include "core/util/format.h"

namespace util {

// Turns byte counts, durations and lists of numbers into text for people. Units and digit groups
// are found by integer arithmetic; floating point enters just for the three decimals of
// size_to_str. to_size_str and to_str_thousands_or_zero replace the text for 0 and leave other
// values to the function they wrap.
std::string size_to_str(std::uint64_t size) {
  if (size < 1024) return to_str(size);
  static const std::array<const char*, 4> kUnits = {" KiB", " MiB", " GiB", " TiB"};
  std::size_t unit = 0;
  std::uint64_t divisor = 1024;
  // Moves up while the size reaches the next unit: 1536 is below 1048576, so it stays at KiB and
  // gives "1.500 KiB". Sizes past TiB stay in TiB with a larger number.
  while (unit + 1 < kUnits.size() && size >= (divisor << 10)) {
    divisor <<= 10;
    ++unit;
  }
  std::ostringstream out;
  // Keeps the decimal point a '.' whatever the global locale is.
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(3) << static_cast<double>(size) / static_cast<double>(divisor) << kUnits[unit];
  return out.str();
}

std::string size_to_breakdown_str(std::uint64_t size) {
  if (size == 0) return "0";
  static const std::array<const char*, 5> kUnits = {"", "Kb", "Mb", "Gb", "Tb"};
  std::string text;
  // Works from bytes upwards and puts each group in front. For 1536 the first pass gives "512 ",
  // the second "1 Kb," before it, and 1 being below 1024 ends the loop.
  for (std::size_t i = 0;; ++i) {
    const std::uint64_t remaining = size >> (10 * i);
    std::string group = to_str(remaining & 1023u) + " " + kUnits[i];
    if (i != 0) group += ",";
    text = group + text;
    if (remaining < 1024 || i + 1 == kUnits.size()) break;
  }
  return text + "(" + to_str(size) + ")";
}

std::string to_size_str(std::uint64_t size) { return size == 0 ? "(0)" : size_to_breakdown_str(size); }

std::string to_str_thousands(std::uint64_t value) {
  if (value == 0) return std::string();
  std::string text;
  while (value >= 1000) {
    const auto group = static_cast<unsigned>(value % 1000);
    // All three digits are written so that inner zeros survive: 1005 splits into 1 and ",005".
    const char digits[] = {',', static_cast<char>('0' + group / 100), static_cast<char>('0' + group / 10 % 10),
                           static_cast<char>('0' + group % 10)};
    text.insert(0, digits, sizeof(digits));
    value /= 1000;
  }
  return to_str(value) + text;
}

std::string to_str_thousands_or_zero(std::uint64_t value) { return value == 0 ? "0" : to_str_thousands(value); }

std::string duration_to_str(std::uint64_t ms) {
  struct unit_t {
    std::uint64_t divisor;
    const char* name;
  };
  static const std::array<unit_t, 4> kUnits = {
      {{1000, "second(s)"}, {60, "minute(s)"}, {60, "hour(s)"}, {24, "day(s)"}}};
  // Largest unit first.
  std::deque<std::pair<std::uint64_t, const char*>> amounts = {{ms, "msec"}};
  for (const unit_t& unit : kUnits) {
    // The front entry is the largest unit so far; splitting it leaves the remainder there and puts
    // the quotient before it. 3723004 ms becomes 3723 s, then 62 min, then 1 h, and reads "1
    // hour(s) and 2 minute(s)".
    if (amounts.front().first <= unit.divisor) break;
    const std::uint64_t quotient = amounts.front().first / unit.divisor;
    amounts.front().first %= unit.divisor;
    amounts.emplace_front(quotient, unit.name);
  }
  std::string text = str_format_numbered("%1 %2", to_str(amounts[0].first), std::string(amounts[0].second));
  // Looks at the next smaller unit alone: 3600004 gives "60 minute(s)", its 0 seconds and 4 msec
  // left out.
  if (amounts.size() > 1 && amounts[1].first != 0) {
    text = str_format_numbered("%1 and %2 %3", text, to_str(amounts[1].first), std::string(amounts[1].second));
  }
  return text;
}

std::string duration_to_clock_str(std::uint64_t ms) {
  constexpr std::uint64_t kDayMs = 86400000;
  char clock[32];
  // The remainders keep hours below 24 and the other fields in their clock ranges, so the text
  // fits the buffer. 90061001 gives "1 d 01:01:01.001".
  std::snprintf(clock, sizeof(clock), "%02u:%02u:%02u.%03u", static_cast<unsigned>(ms % kDayMs / 3600000),
                static_cast<unsigned>(ms % 3600000 / 60000), static_cast<unsigned>(ms % 60000 / 1000),
                static_cast<unsigned>(ms % 1000));
  if (ms < kDayMs) return clock;
  return to_str(ms / kDayMs) + " d " + clock;
}

std::string ranges_to_str(const std::vector<std::uint64_t>& numbers) {
  if (numbers.empty()) return std::string();
  std::vector<std::uint64_t> sorted(numbers);
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  std::size_t first = 0;
  // Runs one step past the last element so that the final run is written too.
  for (std::size_t i = 1; i <= sorted.size(); ++i) {
    // A duplicate is not a successor and starts a new run: 2, 2, 3 gives "2, 2-3".
    if (i < sorted.size() && sorted[i - 1] != UINT64_MAX && sorted[i] == sorted[i - 1] + 1) continue;
    if (!text.empty()) text += ", ";
    text += to_str(sorted[first]);
    if (i - 1 != first) {
      text += '-';
      text += to_str(sorted[i - 1]);
    }
    first = i;
  }
  return text;
}

}  // namespace util
