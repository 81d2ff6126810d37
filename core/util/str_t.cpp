// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/str_t.h"

#include "core/exc/exceptions.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

[[noreturn]] void ThrowNotAvailable() { throw exc::runtime_exc_t("Parameter is not available."); }

template <class Wide, class Narrow>
int Compare(const str_t& a, const str_t& b, Wide compareWide, Narrow compareNarrow) {
  if (!(a.has_str() || a.has_wstr()) || !(b.has_str() || b.has_wstr())) ThrowNotAvailable();
  if (a.has_wstr() && b.has_wstr()) return compareWide(a.wstr(), b.wstr());
  if (a.has_str() && b.has_str()) return compareNarrow(a.str(), b.str());
  return compareWide(a.wstr(), b.wstr());
}

}  // namespace

str_t::str_t() : m_hasNarrow(true), m_hasWide(true) {}
str_t::str_t(const std::string& text) : m_hasNarrow(true), m_narrow(text), m_hasWide(false) {}
str_t::str_t(const char* text) : str_t(std::string(text)) {}
str_t::str_t(const std::wstring& text) : m_hasNarrow(false), m_hasWide(true), m_wide(text) {}
str_t::str_t(const wchar_t* text) : str_t(std::wstring(text)) {}

const std::string& str_t::str() const {
  if (!m_hasNarrow) {
    if (!m_hasWide) ThrowNotAvailable();
    m_narrow = wstr_to_utf8(m_wide);
    m_hasNarrow = true;
  }
  return m_narrow;
}

const std::wstring& str_t::wstr() const {
  if (!m_hasWide) {
    if (!m_hasNarrow) ThrowNotAvailable();
    m_wide = utf8_to_wstr(m_narrow);
    m_hasWide = true;
  }
  return m_wide;
}

bool str_t::less::operator()(const str_t& a, const str_t& b) const {
  return Compare(
             a, b, [](const std::wstring& x, const std::wstring& y) { return x.compare(y); },
             [](const std::string& x, const std::string& y) { return x.compare(y); }) < 0;
}

bool str_t::less_no_case::operator()(const str_t& a, const str_t& b) const {
  return Compare(
             a, b, [](const std::wstring& x, const std::wstring& y) { return str_compare_no_case(x, y); },
             [](const std::string& x, const std::string& y) { return str_compare_no_case(x, y); }) < 0;
}

}  // namespace util
