// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/line_format.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/exc/exceptions.h"

namespace logging::format {

namespace {

std::atomic<clock_fn_t> g_clock{&system_clock};

const char kTimeFailed[] = "TIME ---";

// Local time of the current clock reading; false when either step fails.
bool read_local_time(std::tm& local, std::int32_t& microseconds) {
  std::int64_t seconds = 0;
  if (!g_clock.load(std::memory_order_relaxed)(seconds, microseconds)) return false;
  return platform::to_local_time(seconds, local);
}

// "[dd.mm.yyyy hh:mm:ss.mmm] ", or without ".mmm"; kTimeFailed when the
// clock cannot be read.
void append_local_time(std::string& buffer, bool milliseconds) {
  std::tm local{};
  std::int32_t microseconds = 0;
  std::int32_t systemMilliseconds = 0;
  // Where the system gives local time with milliseconds, the long stamp of
  // the system clock takes it from there and never fails.
  if (milliseconds && g_clock.load(std::memory_order_relaxed) == &system_clock &&
      platform::local_time_now(local, systemMilliseconds)) {
    microseconds = systemMilliseconds * 1000;
  } else if (!read_local_time(local, microseconds)) {
    buffer += kTimeFailed;
    return;
  }
  char text[64];
  const int n = std::snprintf(text, sizeof(text), "[%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                              local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  buffer.append(text, static_cast<std::size_t>(n));
  if (milliseconds) {
    const int m = std::snprintf(text, sizeof(text), ".%03d", static_cast<int>(microseconds / 1000));
    buffer.append(text, static_cast<std::size_t>(m));
  }
  buffer += "] ";
}

}  // namespace

clock_fn_t set_clock(clock_fn_t clock) { return g_clock.exchange(clock != nullptr ? clock : &system_clock); }

line_format_t::line_format_t() : m_tagField("     ") {}

line_format_t::line_format_t(const std::string& tag) : m_tagField(make_tag_field(tag)) {}

void line_format_t::set_tag(const std::string& tag) { m_tagField = make_tag_field(tag); }

std::string line_format_t::make_tag_field(const std::string& tag) { return tag.empty() ? std::string() : tag + "| "; }

std::string line_format_t::format_record(const std::string& tagField, std::int32_t mode, std::int32_t level,
                                         std::int32_t depth, const std::string& lineEnd, const std::string& text,
                                         const std::shared_ptr<line_filter_t>& filter) {
  std::string buffer;
  if (text.empty()) {
    format_line(tagField, mode, 0, level, depth, lineEnd, text, buffer, filter);
    return buffer;
  }
  // A trailing newline ends the last line rather than opening an empty one;
  // empty lines inside the text are kept.
  std::size_t position = 0;
  std::size_t index = 0;
  while (position < text.size()) {
    const std::size_t newline = text.find('\n', position);
    if (newline == std::string::npos) {
      format_line(tagField, mode, index, level, depth, lineEnd, text.substr(position), buffer, filter);
      break;
    }
    format_line(tagField, mode, index, level, depth, lineEnd, text.substr(position, newline - position), buffer,
                filter);
    ++index;
    position = newline + 1;
  }
  return buffer;
}

void line_format_t::format_line(const std::string& tagField, std::int32_t mode, std::size_t index, std::int32_t level,
                                std::int32_t depth, const std::string& lineEnd, const std::string& line,
                                std::string& buffer, const std::shared_ptr<line_filter_t>& filter) {
  if (mode == kModeStandard) {
    write_time(buffer);
    write_thread_id(buffer);
    buffer += tagField;
    write_marker(level, index != 0, buffer);
  } else if (mode == kModeLevelColumn) {
    write_level(level, buffer);
  } else {
    write_short_time(buffer);
    write_short_thread_id(buffer);
    write_level(level, buffer);
  }
  write_indent(depth, buffer);
  if (filter)
    buffer += filter->transform(line);
  else
    buffer += line;
  buffer += lineEnd;
}

void line_format_t::write_time(std::string& buffer) { append_local_time(buffer, true); }

void line_format_t::write_short_time(std::string& buffer) { append_local_time(buffer, false); }

void line_format_t::write_thread_id(std::string& buffer) {
  char text[32];
  const int n =
      std::snprintf(text, sizeof(text), "<%6llu> ", static_cast<unsigned long long>(exc::current_thread_id()));
  buffer.append(text, static_cast<std::size_t>(n));
}

void line_format_t::write_short_thread_id(std::string& buffer) {
  char text[16];
  const int n =
      std::snprintf(text, sizeof(text), "<%2llu> ", static_cast<unsigned long long>(exc::current_thread_id() % 100));
  buffer.append(text, static_cast<std::size_t>(n));
}

void line_format_t::write_level(std::int32_t level, std::string& buffer) {
  switch (level) {
    case kLevelTrace:
    case kLevelInfo:
      buffer += "Info     ";
      break;
    case kLevelWarning:
      buffer += "Warning  ";
      break;
    case kLevelError:
      buffer += "Error    ";
      break;
    default:
      break;
  }
}

void line_format_t::write_tag(std::string& buffer) const { buffer += m_tagField; }

void line_format_t::write_marker(std::int32_t level, bool continuation, std::string& buffer) {
  if (level != kLevelWarning && level != kLevelError) return;
  if (continuation)
    buffer += ">>  |";
  else
    buffer += level == kLevelWarning ? "WARN|" : "ERR |";
}

void line_format_t::write_indent(std::int32_t depth, std::string& buffer) {
  if (depth > 0) buffer.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace logging::format
