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
class CCommandLine {
 public:
  CCommandLine(int argc, const char* const* argv, const std::set<std::string>& valueKeys,
               std::shared_ptr<io::IInOut> console);

  bool HasFlag(const std::string& name);
  std::string GetKeyValue(const std::string& name);
  std::string GetArgument();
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
