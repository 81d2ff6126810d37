// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "core/io/in_out.h"

namespace util {

// The console over wide streams it does not own (the Windows build's
// standard streams in UTF-16 text mode); texts stay UTF-8 inside the
// program and are converted here. Used from one thread. A text that does not
// convert throws the conversion's exception; a failed write is silent.
class CWstdInOut : public io::IInOut {
 public:
  // Typed input is synchronised with its file before each read; input from
  // a pipe or a file is not: the C run-time's sync of an input stream drops
  // what it has buffered, the answers after the first line among them.
  CWstdInOut(std::wistream* input, std::wostream* output, bool typedInput = true);
  bool IsEof() override;
  // Synchronises typed input with its file first (what was typed since the
  // last read), then up to the next line end; at the end of input what was
  // read so far, with the end-of-file flag set.
  std::string ReadLine() override;
  // Converted and flushed.
  void Write(const std::string& text) override;
  void WriteLine(const std::string& text) override;

 private:
  std::wistream* m_input;
  std::wostream* m_output;
  bool m_typedInput;
};

}  // namespace util
