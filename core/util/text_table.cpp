// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/text_table.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace util {

namespace {

constexpr std::int32_t kMinColumnWidth = 4;

// Digits before the point of a finite magnitude above 1: the integer part
// of log10 plus 1, mended where log10 rounds across a power of ten.
int IntegerDigits(double magnitude) {
  int digits = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  if (digits > 1 && std::pow(10.0, digits - 1) > magnitude) --digits;
  if (digits < 309 && std::pow(10.0, digits) <= magnitude) ++digits;
  return digits;
}

}  // namespace

text_table_t::text_table_t(std::ostream& stream, const std::string& separator)
    : m_separator(separator), m_stream(stream) {}

void text_table_t::add_column(const std::string& name, std::int32_t width) {
  if (width < kMinColumnWidth) throw std::invalid_argument("Column size has to be >= 4");
  m_names.push_back(name);
  m_widths.push_back(width);
  m_width += width + static_cast<std::int32_t>(m_separator.size());
}

void text_table_t::print_rule() {
  m_stream << m_prefix << '+';
  if (m_width > 1) m_stream << std::string(static_cast<std::size_t>(m_width - 1), '-');
  m_stream << "+\n";
}

void text_table_t::print_header() {
  print_rule();
  m_stream << m_prefix << '|';
  for (std::size_t i = 0; i < m_names.size(); ++i) {
    const std::int32_t width = m_widths.at(i);
    m_stream << std::setw(width) << m_names[i].substr(0, static_cast<std::size_t>(width));
    if (i + 1 < m_names.size()) m_stream << m_separator;
  }
  m_stream << "|\n";
  print_rule();
}

void text_table_t::begin_cell() {
  if (m_column == 0) m_stream << m_prefix << '|';
}

void text_table_t::end_cell() {
  if (m_column + 1 >= get_column_count()) {
    m_stream << "|\n";
    ++m_rows;
    m_column = 0;
  } else {
    m_stream << m_separator;
    ++m_column;
  }
}

// As many digits after the point as fill the column; a value whose fixed
// text still does not fit is cut to the width with its last character
// replaced by "*".
text_table_t& text_table_t::operator<<(double value) {
  begin_cell();
  const std::int32_t width = column_width();
  int precision = width - 1;
  if (value < 0) --precision;
  const double magnitude = std::fabs(value);
  if (!std::isfinite(magnitude)) {
    precision = 0;
  } else if (magnitude > 1) {
    precision -= IntegerDigits(magnitude);
  } else {
    precision -= 1;
  }
  if (precision < 0) precision = 0;

  std::ostringstream probe;
  probe.copyfmt(m_stream);
  probe.width(0);
  probe << std::fixed << std::setprecision(precision) << value;
  if (probe.str().size() <= static_cast<std::size_t>(width)) {
    m_stream << std::fixed << std::setprecision(precision) << std::setw(width) << value;
  } else {
    std::ostringstream wide;
    wide << std::fixed << std::setprecision(width) << std::setw(width) << value;
    std::string text = wide.str();
    if (text.size() >= static_cast<std::size_t>(width)) text[static_cast<std::size_t>(width) - 1] = '*';
    m_stream << text.substr(0, static_cast<std::size_t>(width));
  }
  end_cell();
  return *this;
}

}  // namespace util
