// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/nano_time.h"

namespace synch {

namespace {

std::shared_ptr<CNanoTime> Scaled(std::int32_t n, std::uint64_t unit) {
  return std::make_shared<CNanoTime>(static_cast<std::uint64_t>(static_cast<std::int64_t>(n)) * unit);
}

}  // namespace

std::uint64_t CNanoTime::FromFileTime(std::uint64_t fileTime) {
  // 100 ns units since 1601 to microseconds since 1970; 0 stays 0.
  std::uint64_t us = fileTime / 10;
  if (us != 0) us -= 11644473600000000ULL;
  return (us % 1000000ULL) * 1000ULL +
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(us / 1000000ULL)) * 1000000000ULL;
}

CNanoTime::CNanoTime(now_t) : m_value(CurrentNanoseconds()) {}

void CNanoTime::SetNow() { m_value = CurrentNanoseconds(); }

int CNanoTime::Compare(const CNanoTime& other) const {
  if (m_value < other.m_value) return -1;
  return m_value > other.m_value ? 1 : 0;
}

std::shared_ptr<CNanoTime> CNanoTime::Now() { return std::make_shared<CNanoTime>(now); }

std::shared_ptr<CNanoTime> CNanoTime::Distance(const CNanoTime& a, const CNanoTime& b) {
  const std::uint64_t x = a.GetNanoseconds();
  const std::uint64_t y = b.GetNanoseconds();
  return std::make_shared<CNanoTime>(x > y ? x - y : y - x);
}

std::shared_ptr<CNanoTime> CNanoTime::FromHours(std::int32_t n) { return Scaled(n, 3600000000000ULL); }
std::shared_ptr<CNanoTime> CNanoTime::FromMinutes(std::int32_t n) { return Scaled(n, 60000000000ULL); }
std::shared_ptr<CNanoTime> CNanoTime::FromSeconds(std::int32_t n) { return Scaled(n, 1000000000ULL); }
std::shared_ptr<CNanoTime> CNanoTime::FromMilliseconds(std::int32_t n) { return Scaled(n, 1000000ULL); }
std::shared_ptr<CNanoTime> CNanoTime::FromMicroseconds(std::int32_t n) { return Scaled(n, 1000ULL); }
std::shared_ptr<CNanoTime> CNanoTime::FromNanoseconds(std::int32_t n) { return Scaled(n, 1ULL); }

}  // namespace synch
