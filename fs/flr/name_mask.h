// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace fslib::lindir {

// A search mask of the file-level-restore client: alternatives joined by
// "; ", in each "*" any run of bytes and "?" any one byte; every other
// character stands for itself. Matched as a glob over the whole name, so a
// mask can neither smuggle in regular-expression syntax nor make matching
// take more than (name length x mask length) steps.
class name_mask_t {
 public:
  name_mask_t() = default;
  // The mask as given (trimmed and lower-cased by the caller).
  explicit name_mask_t(const std::string& mask);

  bool Matches(const std::string& name) const;
  // The mask as the equivalent anchored regular expression, for the log:
  // "*.txt; a?c" reads "^.*\.txt|a.c$".
  const std::string& GetPatternText() const { return m_pattern; }

 private:
  std::vector<std::string> m_alternatives;
  std::string m_pattern;
};

// Lower-cases byte by byte with the global locale's mapping.
std::string LowerMaskText(const std::string& text);

}  // namespace fslib::lindir
