// SPDX-License-Identifier: GPL-3.0-or-later
#include <cctype>

#include "core/util/path_text.h"

namespace util {

// Compares paths without regard to case and matches names against wildcard masks with a matcher of
// its own. Match walks name and mask together, recurses for the text after a run of stars, and
// hands a '[' to MatchSet, which reports both whether the set is closed and whether the character
// belongs to it. Path separators get no special treatment, so '*' and '?' match them too.
bool fs_same_path(const std::wstring& first, const std::wstring& second) {
  return fs_paths_equal_ignore_case(first, second);
}

}  // namespace util

namespace util::detail {
namespace {

unsigned char Fold(unsigned char c, bool foldCase) {
  return foldCase ? static_cast<unsigned char>(std::tolower(c)) : c;
}

// A bracket set at mask[m] ('['); sets `next` past it. False when the set is
// not closed: then '[' is an ordinary character.
bool MatchSet(const std::string& mask, std::size_t m, unsigned char c, bool foldCase, std::size_t& next,
              bool& matched) {
  std::size_t i = m + 1;
  bool negate = false;
  if (i < mask.size() && (mask[i] == '!' || mask[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  // A ']' directly after the opening or the negation sign is a member, not the end: "[]a]" holds
  // ']' and 'a'.
  while (i < mask.size() && (mask[i] != ']' || first)) {
    first = false;
    unsigned char low = static_cast<unsigned char>(mask[i]);
    if (low == '\\' && i + 1 < mask.size()) low = static_cast<unsigned char>(mask[++i]);
    unsigned char high = low;
    if (i + 2 < mask.size() && mask[i + 1] == '-' && mask[i + 2] != ']') {
      high = static_cast<unsigned char>(mask[i + 2]);
      if (high == '\\' && i + 3 < mask.size()) {
        high = static_cast<unsigned char>(mask[i + 3]);
        ++i;
      }
      i += 2;
    }
    const unsigned char folded = Fold(c, foldCase);
    // The raw test is needed beside the folded one because folding can turn a range round: [Z-a]
    // becomes 'z' to 'a', which is empty, yet 'Z' belongs to it.
    if ((c >= low && c <= high) || (folded >= Fold(low, foldCase) && folded <= Fold(high, foldCase))) found = true;
    ++i;
  }
  if (i >= mask.size()) return false;
  next = i + 1;
  matched = found != negate;
  return true;
}

bool Match(const std::string& name, std::size_t n, const std::string& mask, std::size_t m, bool foldCase) {
  while (m < mask.size()) {
    const char p = mask[m];
    if (p == '*') {
      while (m < mask.size() && mask[m] == '*') ++m;
      // A mask that ends in stars accepts whatever is left of the name, even nothing.
      if (m == mask.size()) return true;
      for (std::size_t k = n; k <= name.size(); ++k) {
        if (Match(name, k, mask, m, foldCase)) return true;
      }
      return false;
    }
    // Whatever follows consumes one character, so this also guards the read of name[n].
    if (n == name.size()) return false;
    const unsigned char c = static_cast<unsigned char>(name[n]);
    if (p == '?') {
      ++m;
      ++n;
      continue;
    }
    if (p == '[') {
      std::size_t next = 0;
      bool matched = false;
      if (MatchSet(mask, m, c, foldCase, next, matched)) {
        if (!matched) return false;
        m = next;
        ++n;
        continue;
      }
    }
    unsigned char literal = static_cast<unsigned char>(p);
    // A backslash makes the next mask character literal; as the last character it stands for
    // itself.
    if (p == '\\' && m + 1 < mask.size()) literal = static_cast<unsigned char>(mask[++m]);
    if (Fold(literal, foldCase) != Fold(c, foldCase)) return false;
    ++m;
    ++n;
  }
  return n == name.size();
}

}  // namespace

bool match_mask(const std::string& name, const std::string& mask, bool foldCase) {
  return Match(name, 0, mask, 0, foldCase);
}

}  // namespace util::detail
