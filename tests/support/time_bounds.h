// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>

// Upper time bounds for tests. They only have to catch a hang or a gross
// delay, never measure speed: a loaded 2-core CI machine or a sanitizer
// build stretches every wait. Every upper bound goes through seconds_bound;
// lower bounds ("waited at least its full length") stay exact.
namespace testsupport {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr int kSanitizerSlowdown = 10;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// The one slowdown factor: the sanitizer's, times EXTRACT_TEST_SLOWDOWN
// (a whole number, 1 when unset) for machines slower still.
inline int slowdown() {
  static const int factor = [] {
    const char* text = std::getenv("EXTRACT_TEST_SLOWDOWN");
    const int extra = text != nullptr ? std::atoi(text) : 1;
    return kSanitizerSlowdown * (extra > 1 ? extra : 1);
  }();
  return factor;
}

// `seconds` whole seconds, stretched by the slowdown factor.
inline std::chrono::milliseconds seconds_bound(int seconds) { return std::chrono::seconds(seconds) * slowdown(); }

// The same in milliseconds, for the waits that take a count of them.
inline std::int32_t bound_ms(int seconds) { return static_cast<std::int32_t>(seconds_bound(seconds).count()); }

}  // namespace testsupport
