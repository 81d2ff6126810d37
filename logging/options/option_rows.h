// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <variant>

#include "logging/channel.h"
#include "logging/options/options_source.h"

// The options reader of the clients that keep a record of their own tuning
// values (DD Boost, StoreOnce, NFS). Each client writes its options down once,
// as a table of rows in the order they are read, over the fields of its
// record; this reader reads every row from the source and logs it on the
// client's channel in the form the row names.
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
};

// %2 of the line: "1" or "0" for a flag, a number in decimal; kSigned shows
// an unsigned field as the signed 32-bit number of the same bits.
enum class option_shown_t { kAsStored, kSigned };

// One option: a flag is a DWORD that is true when not 0, an int32_t field a
// DWORD taken as signed, a uint32_t field a DWORD.
template <class R>
struct option_row_t {
  const char* key;
  std::variant<bool R::*, std::int32_t R::*, std::uint32_t R::*> field;
  option_line_t line = option_line_t::kNonDefault;
  const char* label = nullptr;
  option_shown_t shown = option_shown_t::kAsStored;
  // For a bound: 0, no bound at all, is logged as read and keeps the default.
  bool zeroKeepsDefault = false;
};

namespace option_rows_detail {
bool Read(options_source_t& source, const char* key, bool& value);
bool Read(options_source_t& source, const char* key, std::int32_t& value);
bool Read(options_source_t& source, const char* key, std::uint32_t& value);
std::string Shown(bool value, option_shown_t shown);
std::string Shown(std::int32_t value, option_shown_t shown);
std::string Shown(std::uint32_t value, option_shown_t shown);
void WriteLine(const channel_t& log, option_line_t line, const char* key, const char* label, const std::string& shown);
}  // namespace option_rows_detail

// Reads the rows in their order into the record, whose fields hold their
// defaults when it starts. A value the source lacks keeps its default; one
// it cannot read is logged by the source and keeps its default too.
template <class R>
void ReadOptionRows(std::span<const option_row_t<R>> rows, options_source_t& source, const channel_t& log,
                    R& record) {
  for (const option_row_t<R>& row : rows) {
    std::visit(
        [&](auto member) {
          auto& field = record.*member;
          const auto usual = field;
          if (!option_rows_detail::Read(source, row.key, field)) return;
          if (row.line != option_line_t::kWhenChanged || field != usual) {
            option_rows_detail::WriteLine(log, row.line, row.key, row.label,
                                          option_rows_detail::Shown(field, row.shown));
          }
          if (row.zeroKeepsDefault && field == 0) field = usual;
        },
        row.field);
  }
}

template <class R, std::size_t N>
void ReadOptionRows(const option_row_t<R> (&rows)[N], options_source_t& source, const channel_t& log, R& record) {
  ReadOptionRows(std::span<const option_row_t<R>>(rows), source, log, record);
}

// Runs a client's load: a failure is logged on its channel as the error line
// `failure` with the exception and goes no further, so what was read stays.
// No std::exception leaves it.
void LoadOptionsLogged(const channel_t& log, const char* failure, const std::function<void()>& load);

}  // namespace logging
