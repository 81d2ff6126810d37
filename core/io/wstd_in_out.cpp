// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/wstd_in_out.h"

#include "core/util/text_conv.h"

namespace util {

CWstdInOut::CWstdInOut(std::wistream* input, std::wostream* output, bool typedInput)
    : m_input(input), m_output(output), m_typedInput(typedInput) {}

bool CWstdInOut::IsEof() { return m_input->eof(); }

// A blank line and the end of input can both give an empty string; only IsEof afterwards tells
// them apart.
std::string CWstdInOut::ReadLine() {
  if (m_typedInput) m_input->sync();
  std::wstring line;
  std::getline(*m_input, line);
  return wstr_to_utf8(line);
}

void CWstdInOut::Write(const std::string& text) {
  // Converted in full before the stream is touched, so a text that fails to convert writes
  // nothing.
  const std::wstring wide = utf8_to_wstr(text);
  m_output->write(wide.data(), static_cast<std::streamsize>(wide.size()));
  m_output->flush();
}

// The line end joins the text first, so both go out in one write with one flush.
void CWstdInOut::WriteLine(const std::string& text) { Write(text + "\n"); }

}  // namespace util
