// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "core/util/win_types.h"

namespace io {
class io_dev_t;
}

namespace util {

// Broken-down UTC / local time of a time value; empty when the C library rejects it.
std::shared_ptr<std::tm> make_utc_tm(std::int64_t time);
std::shared_ptr<std::tm> make_local_tm(std::int64_t time);
// "dd.mm.yyyy hh:mm:ss" of the current local time, or "TIME ---".
std::string get_local_time_text();
// ctime_r's text, trailing newline included.
std::string ctime_to_str(std::int64_t time);

// A point in time: signed seconds since 1970-01-01 00:00:00 UTC. The value 0
// means "not set"; such a value, and one before 1900, is not valid and acts
// as 0 in comparisons and offsets. Binary form: the 8 bytes of the value,
// little-endian, stored as read without any range test.
class CDateTime {
 public:
  static const std::string DefaultFormat;  // "%Y-%m-%d %H:%M:%S"
  static const std::wstring DefaultWFormat;
  // 2038-01-19 03:14:07 UTC; deliberately not the largest 64-bit number.
  static constexpr std::int64_t MaxTime = 2147483647;

  CDateTime() = default;
  explicit CDateTime(std::int64_t time) : m_time(time) {}
  // Read as UTC; day of week and milliseconds are ignored.
  explicit CDateTime(const SYSTEMTIME& st);
  // 100-ns ticks since 1601-01-01 UTC, to whole seconds (rounded down):
  // plain arithmetic, so the local zone and its daylight-saving season
  // never shift the value.
  explicit CDateTime(const FILETIME& ft);
  // The text read as UTC with the format's date_time flags; throws when it does not match.
  CDateTime(const std::string& text, const std::string& format);
  // t moved back by `hours` (may be fractional), truncated to whole seconds.
  CDateTime(const CDateTime& t, double hours);
  // Value 0, then DeSerialize.
  explicit CDateTime(io::io_dev_t& device);
  CDateTime(const CDateTime&) = default;
  CDateTime& operator=(const CDateTime&) = default;
  virtual ~CDateTime() = default;

  static CDateTime Now();
  static CDateTime Max() { return CDateTime(MaxTime); }
  static CDateTime UtcToLocal(const CDateTime& t);
  // Local time minus UTC now, in hours, daylight saving included.
  static double GetLocalTimeOffset();

  bool IsValid() const;
  // The effective value: the time value when valid, else 0.
  std::int64_t GetTime() const { return IsValid() ? m_time : 0; }

  // Fields of the UTC broken-down time in struct tm units (years since 1900, month 0-11).
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  // Out-of-range numbers are normalised (month 12 is January of the next year).
  void SetYear(int value);
  void SetMonth(int value);
  void SetDay(int value);
  void SetHour(int value);
  void SetMinute(int value);
  void SetSecond(int value);

  std::string ToString(const std::string& format = DefaultFormat) const;
  std::string ToLocalString(const std::string& format = DefaultFormat) const;
  // All zero for a value that is not valid.
  SYSTEMTIME ToSystemTime() const;
  // The value as 100-ns ticks since 1601 (UTC); all zero for a value that is not valid.
  FILETIME ToFileTime() const;

  void Serialize(io::io_dev_t& device) const;
  // Leaves the value unchanged when it fails.
  void DeSerialize(io::io_dev_t& device);

  bool operator==(const CDateTime& other) const { return GetTime() == other.GetTime(); }
  bool operator!=(const CDateTime& other) const { return GetTime() != other.GetTime(); }
  bool operator<(const CDateTime& other) const { return GetTime() < other.GetTime(); }
  bool operator>(const CDateTime& other) const { return GetTime() > other.GetTime(); }

 private:
  std::tm BreakDownUtc() const;
  void SetField(int std::tm::*field, int value);

  std::int64_t m_time = 0;
};

// The value's own fields as day "/" month "/" year " " hh ":" mm ":" ss, the
// date without padding ("9/5/2024 07:04:09"): the form of the Windows
// build's file-time texts.
std::string to_day_month_year_text(const CDateTime& time);

}  // namespace util
