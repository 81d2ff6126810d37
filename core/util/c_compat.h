// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The C library calls the shared code makes under their POSIX names, given
// their Windows counterparts in the Windows build.
#include <ctime>
#include <cwchar>

#ifdef _WIN32
inline std::tm* gmtime_r(const std::time_t* time, std::tm* result) {
  return gmtime_s(result, time) == 0 ? result : nullptr;
}
inline std::tm* localtime_r(const std::time_t* time, std::tm* result) {
  return localtime_s(result, time) == 0 ? result : nullptr;
}
// The buffer holds at least 26 characters, as ctime_r requires.
inline char* ctime_r(const std::time_t* time, char* buffer) { return ctime_s(buffer, 26, time) == 0 ? buffer : nullptr; }
inline std::time_t timegm(std::tm* time) { return _mkgmtime(time); }
inline int wcscasecmp(const wchar_t* a, const wchar_t* b) { return _wcsicmp(a, b); }
inline int wcsncasecmp(const wchar_t* a, const wchar_t* b, std::size_t n) { return _wcsnicmp(a, b, n); }
#endif
