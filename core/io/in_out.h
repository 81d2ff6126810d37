// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace io {

// Line-oriented console of the commands and the wizard, also the type of
// the console output multiplexor's redirectors. Texts are narrow byte
// strings (UTF-8 where the program makes them). Virtual slots in order:
// destructor, IsEof, ReadLine, Write, WriteLine.
class IInOut {
 public:
  virtual ~IInOut() = default;
  virtual bool IsEof() = 0;
  // The next input line without its line end.
  virtual std::string ReadLine() = 0;
  // The bytes, no line end, no flush.
  virtual void Write(const std::string& text) = 0;
  // The bytes, one line end, then a flush.
  virtual void WriteLine(const std::string& text) = 0;
};

// Console over narrow streams it does not own; they must outlive it. Used
// from one thread. No operation throws for the end of input or a failed
// stream: the stream's flags tell the rest and IsEof ends a dialogue.
class CStdInOut : public IInOut {
 public:
  CStdInOut(std::istream* input, std::ostream* output);
  // Only the end-of-file flag: a failed stream that is not at its end answers false.
  bool IsEof() override;
  // Up to the next newline; at the end of input what was read so far
  // (possibly empty), with the end-of-file flag set.
  std::string ReadLine() override;
  void Write(const std::string& text) override;
  void WriteLine(const std::string& text) override;

 private:
  std::istream* m_input;
  std::ostream* m_output;
};

// Switches the C standard input and then standard output to unbuffered mode.
void SetStdStreamsUnbuffered();

}  // namespace io
