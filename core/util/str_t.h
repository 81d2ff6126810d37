// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace util {

// The text in which paths and names cross the platform layer: a UTF-8 form
// and a wide form, each filled in from the other the first time it is asked
// for. The accessors therefore change the object; a value whose forms are
// not both present must not be read from two threads at once.
class str_t {
 public:
  str_t();  // both forms, empty
  str_t(const std::string& text);
  str_t(const char* text);
  str_t(const std::wstring& text);
  str_t(const wchar_t* text);

  // Throw "Parameter is not available." when neither form exists; a failed
  // conversion throws its own error and leaves the forms as they were.
  const std::string& str() const;
  const std::wstring& wstr() const;

  bool has_str() const { return m_hasNarrow; }
  bool has_wstr() const { return m_hasWide; }

  // Wide forms when both sides have them, else narrow forms (bytes as
  // unsigned) when both have those, else the missing wide form is made.
  struct less {
    bool operator()(const str_t& a, const str_t& b) const;
  };
  // The same, comparing without letter case.
  struct less_no_case {
    bool operator()(const str_t& a, const str_t& b) const;
  };

 private:
  mutable bool m_hasNarrow;
  mutable std::string m_narrow;
  mutable bool m_hasWide;
  mutable std::wstring m_wide;
};

}  // namespace util
