// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace win {

// The Windows program's arguments, which arrive as UTF-16 (wmain), as the
// UTF-8 texts the rest of the program takes, with an argv of their own (a
// null pointer after the last) that lives as long as this object. An
// unpaired surrogate becomes U+FFFD, as everywhere the build converts.
class utf8_arguments_t {
 public:
  utf8_arguments_t(int argc, const wchar_t* const* argv);
  utf8_arguments_t(const utf8_arguments_t&) = delete;
  utf8_arguments_t& operator=(const utf8_arguments_t&) = delete;

  int argc() const { return static_cast<int>(m_texts.size()); }
  char** argv() { return m_pointers.data(); }
  const std::vector<std::string>& texts() const { return m_texts; }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_pointers;
};

// Standard input, output and error in UTF-16 text mode, so that the wide
// streams carry every character to and from the console; narrow writes to
// them are no longer allowed afterwards.
void SetStdStreamsToUtf16Text();

}  // namespace win
