// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "logging/channel.h"
#include "logging/options/options_source.h"

// The one way options are written down, read, logged and set: a table of rows
// in the order they are read, over the fields of a record. The options object
// (options_table.h) and the clients that keep a record of their own tuning
// values (DD Boost, StoreOnce, NFS) each write their options down once in
// rows; this reader reads every row from the source and logs it in the form
// the row names, and a row that names a way to be set by name takes a value
// given as text.
namespace logging {

// The line a value the source holds is logged with.
enum class option_line_t {
  // "Non-default option '%1': %2" with the key, whenever the value is present.
  kNonDefault,
  // "%1: %2" with the key, only when the value read differs from the default.
  kWhenChanged,
  // "Non-default option [%1] : [%2]" with the label (the key without one),
  // whenever the value is present.
  kBracketed,
  // No line.
  kNone,
  // "%1: %2" with the label, whenever the value is present.
  kLabelled,
};

// %2 of the line: "1" or "0" for a flag, a number in decimal, a text as it
// is; kSigned shows an unsigned field as the signed 32-bit number of the same
// bits.
enum class option_shown_t { kAsStored, kSigned };

// The line that follows a value set by name; its text holds %1 where the form
// puts something.
enum class option_set_line_t {
  // No line.
  kNone,
  // %1: the value as stored, in decimal.
  kValue,
  // %1: the text as given.
  kText,
  // %1: "enabled" or "disabled".
  kEnabled,
  // The text as it stands, and only when the flag was set to true.
  kWhenTrue,
};

// Whether and how a row is set by name from a text. The field's type says how
// the text converts: a flag is false for "false" and "0" (without regard to
// ASCII case) and true for any other text; an int32_t field takes a signed
// decimal number from the start of the text; a uint32_t or uint64_t field
// the text as the configuration file's numbers read.
struct option_by_name_t {
  bool settable = false;
  option_set_line_t line = option_set_line_t::kNone;
  const char* text = nullptr;
};

// One option: a flag is a DWORD that is true when not 0, an int32_t field a
// DWORD taken as signed, a uint32_t field a DWORD, a uint64_t field a QWORD, a
// string field a UTF-8 text; an optional field is set only when the source
// holds the key.
template <class R>
struct option_row_t {
  using field_t = std::variant<bool R::*, std::int32_t R::*, std::uint32_t R::*, std::uint64_t R::*,
                               std::string R::*, std::optional<std::uint32_t> R::*>;
  const char* key;
  field_t field;
  option_line_t line = option_line_t::kNonDefault;
  const char* label = nullptr;
  option_shown_t shown = option_shown_t::kAsStored;
  // For a bound: 0, no bound at all, is logged as read and keeps the default.
  bool zeroKeepsDefault = false;
  option_by_name_t byName = {};
};

// Where the lines of a row go: each is an info record.
using option_line_writer_t = std::function<void(const std::string& line)>;

namespace option_rows_detail {
bool Read(options_source_t& source, const char* key, bool& value);
bool Read(options_source_t& source, const char* key, std::int32_t& value);
bool Read(options_source_t& source, const char* key, std::uint32_t& value);
bool Read(options_source_t& source, const char* key, std::uint64_t& value);
bool Read(options_source_t& source, const char* key, std::string& value);
std::string Shown(bool value, option_shown_t shown);
std::string Shown(std::int32_t value, option_shown_t shown);
std::string Shown(std::uint32_t value, option_shown_t shown);
std::string Shown(std::uint64_t value, option_shown_t shown);
std::string Shown(const std::string& value, option_shown_t shown);
void WriteLine(const option_line_writer_t& write, option_line_t line, const char* key, const char* label,
               const std::string& shown);
void Convert(const std::string& text, bool& value);
void Convert(const std::string& text, std::int32_t& value);
void Convert(const std::string& text, std::uint32_t& value);
void Convert(const std::string& text, std::uint64_t& value);
void WriteSetLine(const option_line_writer_t& write, const option_by_name_t& byName, const std::string& text,
                  const std::string& stored, bool value);
// Only flags and numbers are set by name.
[[noreturn]] void RefuseByName(const char* key);
}  // namespace option_rows_detail

// Reads the row's value from the source into `value` and logs it in the row's
// form; returns whether the source held it. `value` holds the default when it
// starts: a value the source lacks keeps it; one it cannot read is logged by
// the source and keeps it too.
template <class R, class T>
bool ReadOptionInto(const option_row_t<R>& row, options_source_t& source, const option_line_writer_t& write,
                    T& value) {
  if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
    std::uint32_t read = 0;
    if (!ReadOptionInto(row, source, write, read)) return false;
    value = read;
    return true;
  } else {
    const T usual = value;
    if (!option_rows_detail::Read(source, row.key, value)) return false;
    if (row.line != option_line_t::kWhenChanged || value != usual) {
      option_rows_detail::WriteLine(write, row.line, row.key, row.label, option_rows_detail::Shown(value, row.shown));
    }
    if constexpr (std::is_arithmetic_v<T>) {
      if (row.zeroKeepsDefault && value == 0) value = usual;
    }
    return true;
  }
}

// The same into the row's field of the record.
template <class R>
bool ReadOptionRow(const option_row_t<R>& row, options_source_t& source, const option_line_writer_t& write,
                   R& record) {
  return std::visit([&](auto member) { return ReadOptionInto(row, source, write, record.*member); }, row.field);
}

// Reads the rows in their order into the record, whose fields hold their
// defaults when it starts, and logs them as info lines on the channel.
template <class R>
void ReadOptionRows(std::span<const option_row_t<R>> rows, options_source_t& source, const channel_t& log,
                    R& record) {
  const option_line_writer_t write = [&log](const std::string& line) { log.info(line); };
  for (const option_row_t<R>& row : rows) ReadOptionRow(row, source, write, record);
}

template <class R, std::size_t N>
void ReadOptionRows(const option_row_t<R> (&rows)[N], options_source_t& source, const channel_t& log, R& record) {
  ReadOptionRows(std::span<const option_row_t<R>>(rows), source, log, record);
}

// Sets a row that is settable by name from the text and writes the line that
// follows it. A text that does not convert throws and leaves the field as it
// was, with no line.
template <class R>
void SetOptionRow(const option_row_t<R>& row, const std::string& text, const option_line_writer_t& write, R& record) {
  std::visit(
      [&](auto member) {
        auto& field = record.*member;
        using T = std::remove_reference_t<decltype(field)>;
        if constexpr (std::is_arithmetic_v<T>) {
          option_rows_detail::Convert(text, field);
          option_rows_detail::WriteSetLine(write, row.byName, text, option_rows_detail::Shown(field, row.shown),
                                           field != 0);
        } else {
          option_rows_detail::RefuseByName(row.key);
        }
      },
      row.field);
}

// Runs a client's load: a failure is logged on its channel as the error line
// `failure` with the exception and goes no further, so what was read stays.
// No std::exception leaves it.
void LoadOptionsLogged(const channel_t& log, const char* failure, const std::function<void()>& load);

}  // namespace logging
