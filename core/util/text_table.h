// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace util {

// Fixed-width text table written row by row to a borrowed stream: declare
// the columns, print the header, stream the cells one after another (the
// table wraps to the next row by itself) and close with print_rule().
//
//   +-------------------------------------+
//   |                 CRC|     File offset|
//   +-------------------------------------+
//   |            12345678|            4096|
//   +-------------------------------------+
//
// Not thread-safe; the stream must outlive the table.
class text_table_t {
 public:
  text_table_t(std::ostream& stream, const std::string& separator);
  text_table_t(const text_table_t&) = delete;
  text_table_t& operator=(const text_table_t&) = delete;
  ~text_table_t() = default;

  // Throws std::invalid_argument for a width below 4.
  void add_column(const std::string& name, std::int32_t width);
  void set_prefix(const std::string& prefix) { m_prefix = prefix; }
  // The total width keeps counting the old separator's length.
  void set_separator(const std::string& separator) { m_separator = separator; }
  std::int32_t get_column_count() const { return static_cast<std::int32_t>(m_names.size()); }
  std::int32_t get_width() const { return m_width; }
  std::int32_t get_row_count() const { return m_rows; }

  void print_rule();
  void print_header();

  // One cell, formatted by the stream itself; a value wider than its
  // column is written whole and pushes the rest of the row right.
  template <class T>
  text_table_t& operator<<(const T& value) {
    begin_cell();
    m_stream.width(column_width());
    m_stream << value;
    end_cell();
    return *this;
  }
  text_table_t& operator<<(double value);
  text_table_t& operator<<(float value) { return *this << static_cast<double>(value); }

 private:
  void begin_cell();
  void end_cell();
  std::int32_t column_width() const { return m_widths.at(static_cast<std::size_t>(m_column)); }

  std::vector<std::string> m_names;
  std::vector<std::int32_t> m_widths;
  std::string m_separator;
  std::string m_prefix;
  std::ostream& m_stream;
  std::int32_t m_rows = 0;
  std::int32_t m_column = 0;
  std::int32_t m_width = 0;
};

}  // namespace util
