// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/in_out.h"

#include <cstdio>

namespace io {

CStdInOut::CStdInOut(std::istream* input, std::ostream* output) : m_input(input), m_output(output) {}

bool CStdInOut::IsEof() { return m_input->eof(); }

std::string CStdInOut::ReadLine() {
  std::string line;
  // Passing the widened newline matches getline's default. The delimiter is taken from the stream
  // but not stored in the line.
  std::getline(*m_input, line, m_input->widen('\n'));
  return line;
}

// Writes by length, so a NUL byte inside the text does not end it.
void CStdInOut::Write(const std::string& text) {
  m_output->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void CStdInOut::WriteLine(const std::string& text) {
  Write(text);
  m_output->put(m_output->widen('\n'));
  m_output->flush();
}

// The C library allows setvbuf only before any other operation on a stream, so call this before
// the first console input or output.
void SetStdStreamsUnbuffered() {
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

}  // namespace io
