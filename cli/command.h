// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "core/io/in_out.h"

// One command of the program, run once on the main thread; it writes through
// the console and reports failure by throwing.
class ICommand {
 public:
  virtual void Execute(std::shared_ptr<io::IInOut> console) = 0;
  virtual ~ICommand() = default;
};

// A command-line error whose text has already been written to the console.
class CCommandLineExc : public std::exception {};

// A value on the command line that the command refuses before it does anything. The driver
// writes the text to standard error, one line as other failures' texts, and ends the run as a
// command-line error.
class CCommandLineValueExc : public std::exception {
 public:
  explicit CCommandLineValueExc(std::string text) : m_text(std::move(text)) {}
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text;
};

// A command that did not do what it was asked and has already told the
// user why on the console; the driver only logs the text and fails.
class CCommandFailedExc : public std::exception {
 public:
  explicit CCommandFailedExc(std::string logText) : m_logText(std::move(logText)) {}
  const char* what() const noexcept override { return m_logText.c_str(); }

 private:
  std::string m_logText;
};
