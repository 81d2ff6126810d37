// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ctime>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "logging/line_format.h"
#include "logging/log.h"
#include "logging/memory_log_file.h"

namespace logtest {

// Local time is UTC for the rest of the process.
inline void use_utc_time_zone() {
#ifdef _WIN32
  _putenv_s("TZ", "UTC");
  _tzset();
#else
  setenv("TZ", "UTC", 1);
  tzset();
#endif
}

// Seconds since 1970 of a UTC date and time of the Gregorian calendar.
inline std::int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Pins the clock of every time stamp to one UTC time for its lifetime.
class pinned_clock_t {
 public:
  pinned_clock_t(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    use_utc_time_zone();
    s_seconds = utc_seconds(year, month, day, hour, minute, second);
    s_micros = millisecond * 1000 + 999;  // the sub-millisecond part must be cut, not rounded
    s_fail = false;
    m_previous = logging::format::set_clock(&read);
  }
  ~pinned_clock_t() { logging::format::set_clock(m_previous); }
  static void set_seconds(std::int64_t seconds) { s_seconds = seconds; }
  static void set_failing(bool fail) { s_fail = fail; }

 private:
  static bool read(std::int64_t& seconds, std::int32_t& micros) {
    if (s_fail) return false;
    seconds = s_seconds;
    micros = s_micros;
    return true;
  }
  static inline std::int64_t s_seconds = 0;
  static inline std::int32_t s_micros = 0;
  static inline bool s_fail = false;
  logging::format::clock_fn_t m_previous;
};

// "<" + the calling thread's id right-aligned in six columns + "> ".
inline std::string tid_field() {
  std::ostringstream out;
  out << '<' << std::setw(6) << exc::current_thread_id() << "> ";
  return out.str();
}

// Lines without their "\n" ends; the text must end with one.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start != text.size()) lines.push_back("<no line end>" + text.substr(start));
  return lines;
}

// Puts a memory receiver into the process log for its lifetime.
class process_log_capture_t {
 public:
  process_log_capture_t()
      : m_receiver(std::make_shared<logging::receiver::memory_log_file_t>()),
        m_previous(logging::get_process_log()->get_receiver()) {
    logging::get_process_log()->set_receiver(m_receiver);
  }
  ~process_log_capture_t() { logging::get_process_log()->set_receiver(m_previous); }
  std::string text() const { return m_receiver->get_text(); }
  std::vector<std::string> lines() const { return split_lines(text()); }
  void clear() { m_receiver->clear(); }

 private:
  std::shared_ptr<logging::receiver::memory_log_file_t> m_receiver;
  std::shared_ptr<logging::receiver::log_file_t> m_previous;
};

}  // namespace logtest
