// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace synch {

// Nanoseconds since 1970-01-01 00:00 UTC (a point in time) or a plain
// duration. Values are handed around in shared pointers by the factories.
class CNanoTime {
 public:
  struct now_t {};
  static constexpr now_t now{};

  CNanoTime() = default;
  explicit CNanoTime(std::uint64_t nanoseconds) : m_value(nanoseconds) {}
  explicit CNanoTime(now_t);
  virtual ~CNanoTime() = default;

  void SetNow();
  std::uint64_t GetNanoseconds() const { return m_value; }
  double ToSeconds() const { return static_cast<double>(m_value) / 1000000000.0; }
  // -1, 0 or 1.
  int Compare(const CNanoTime& other) const;

  static std::shared_ptr<CNanoTime> Now();
  // The larger minus the smaller.
  static std::shared_ptr<CNanoTime> Distance(const CNanoTime& a, const CNanoTime& b);
  // n is widened with its sign; a negative n wraps as unsigned.
  static std::shared_ptr<CNanoTime> FromHours(std::int32_t n);
  static std::shared_ptr<CNanoTime> FromMinutes(std::int32_t n);
  static std::shared_ptr<CNanoTime> FromSeconds(std::int32_t n);
  static std::shared_ptr<CNanoTime> FromMilliseconds(std::int32_t n);
  static std::shared_ptr<CNanoTime> FromMicroseconds(std::int32_t n);
  static std::shared_ptr<CNanoTime> FromNanoseconds(std::int32_t n);

  // The Windows build's clock reading: a FILETIME (100 ns since 1601) as
  // microseconds since 1970 (0 stays 0), the whole seconds taken as an
  // unsigned 32-bit number. Shared so that both builds test the rule.
  static std::uint64_t FromFileTime(std::uint64_t fileTime);

 private:
  // The build's clock.
  static std::uint64_t CurrentNanoseconds();

  std::uint64_t m_value = 0;
};

}  // namespace synch
