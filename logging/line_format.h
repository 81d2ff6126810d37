// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "logging/line_filter.h"

namespace logging {

// Log levels. Values outside 1..4 get neither a level text nor a marker.
inline constexpr std::int32_t kLevelTrace = 1;
inline constexpr std::int32_t kLevelInfo = 2;
inline constexpr std::int32_t kLevelWarning = 3;
inline constexpr std::int32_t kLevelError = 4;

// Output modes of a log: 0 is the standard layout, 2 the level-column
// layout, every other value the short layout.
inline constexpr std::int32_t kModeStandard = 0;
inline constexpr std::int32_t kModeLevelColumn = 2;

namespace format {

// The wall clock behind every time stamp: seconds and microseconds since
// the epoch; false when the clock cannot be read.
using clock_fn_t = bool (*)(std::int64_t& seconds, std::int32_t& microseconds);
// The system clock (gettimeofday; GetSystemTimeAsFileTime on Windows).
bool system_clock(std::int64_t& seconds, std::int32_t& microseconds);
// Replaces the clock of all logs and returns the previous one; tests pin
// the time with it. A null clock restores the system clock.
clock_fn_t set_clock(clock_fn_t clock);

// The platform's part of the time stamps.
namespace platform {
// The local time of the seconds since the epoch; false when it cannot be had.
bool to_local_time(std::int64_t seconds, std::tm& local);
// The local time now with its milliseconds, from a system call that cannot
// fail (GetLocalTime); false where the system has none, and the time comes
// from the clock.
bool local_time_now(std::tm& local, std::int32_t& milliseconds);
}  // namespace platform

// Builds the text of log records. A record is split at "\n" and every line
// gets the prefix of the output mode:
//   mode 0: "[dd.mm.yyyy hh:mm:ss.mmm] <tid> " + tag field + marker + indent
//   mode 2: level column + indent
//   other:  "[dd.mm.yyyy hh:mm:ss] <id> " + level column + indent
// then the line text and the receiver's line end. The builder keeps no state
// between calls; the tag field is read without a lock, so set_tag must not
// run while the channel is in use.
class line_format_t {
 public:
  // Five blanks: the width of a three-letter tag and its separator.
  line_format_t();
  // tag + "| ", or nothing for an empty tag.
  explicit line_format_t(const std::string& tag);

  void set_tag(const std::string& tag);
  const std::string& get_tag_field() const { return m_tagField; }

  // The whole record, each line followed by the line end. The filter may be empty.
  static std::string format_record(const std::string& tagField, std::int32_t mode, std::int32_t level,
                                   std::int32_t depth, const std::string& lineEnd, const std::string& text,
                                   const std::shared_ptr<line_filter_t>& filter);
  // Appends line number `index` of a record to the buffer.
  static void format_line(const std::string& tagField, std::int32_t mode, std::size_t index, std::int32_t level,
                          std::int32_t depth, const std::string& lineEnd, const std::string& line, std::string& buffer,
                          const std::shared_ptr<line_filter_t>& filter);

  // "[05.03.2024 14:07:09.042] ", or "TIME ---" when the clock or the local-time conversion fails.
  static void write_time(std::string& buffer);
  // "[05.03.2024 14:07:09] ", or "TIME ---".
  static void write_short_time(std::string& buffer);
  // "<" + the thread id right-aligned in at least six columns + "> ".
  static void write_thread_id(std::string& buffer);
  // "<" + the thread id modulo 100 right-aligned in two columns + "> ".
  static void write_short_thread_id(std::string& buffer);
  // "Info     ", "Warning  " or "Error    ".
  static void write_level(std::int32_t level, std::string& buffer);
  void write_tag(std::string& buffer) const;
  // "WARN|" / "ERR |" on the first line of a warning / error, ">>  |" on later ones.
  static void write_marker(std::int32_t level, bool continuation, std::string& buffer);
  // Two blanks per depth step; nothing for a depth of 0 or less.
  static void write_indent(std::int32_t depth, std::string& buffer);

 private:
  static std::string make_tag_field(const std::string& tag);

  std::string m_tagField;
};

}  // namespace format
}  // namespace logging
