// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/io/in_out.h"

// The process arguments split into positional arguments, flags and option
// words with a value. Every accessor consumes what it returns, so that
// CheckAllConsumed can refuse whatever nobody asked for.
//
// An argument that begins with "-" is an option word: exactly one "-" is
// removed and the rest lower-cased ("--x" is the word "-x", "-" the empty
// word). A word among the value keys takes the next argument as its value,
// which therefore cannot begin with "-"; every other argument is positional,
// the empty one included. Every error is written to the console first and
// then thrown as CCommandLineExc; parsing stops at the first one.
class CCommandLine {
 public:
  // Parses argv[1] to argv[argc - 1]; the value keys are lower-case words.
  CCommandLine(int argc, const char* const* argv, const std::set<std::string>& valueKeys,
               std::shared_ptr<io::IInOut> console);

  // The name is lower-cased before the look-up.
  bool HasFlag(const std::string& name);
  // The name is looked up as given; a missing key gives the empty text.
  std::string GetKeyValue(const std::string& name);
  // The first positional argument; none left is an error.
  std::string GetArgument();
  // The first positional argument, or the empty text.
  std::string GetOptionalArgument();
  void CheckAllConsumed();

 private:
  [[noreturn]] void Fail(const std::string& text);
  void AddKey(const std::string& word, const std::string& value);
  void AddFlag(const std::string& word);

  std::shared_ptr<io::IInOut> m_console;
  std::deque<std::string> m_arguments;
  std::set<std::string> m_flags;
  std::map<std::string, std::string> m_keys;
};
