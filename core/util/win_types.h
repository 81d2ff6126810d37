// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two Windows time records both builds keep values in: in the Windows
// build the system's own (from the small headers that declare them, not
// <windows.h>), in the Linux build the same layout declared here.
#ifdef _WIN32
#include <minwindef.h>
#include <minwinbase.h>
#else
#include <cstdint>

// 100-nanosecond ticks since 1601-01-01 00:00:00 UTC in two halves, low first.
struct FILETIME {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};

// The calendar record.
struct SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;  // 1-12
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;  // 1-31
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
};
#endif
