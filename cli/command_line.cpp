// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include "cli/command.h"
#include "core/util/str_helpers.h"

namespace {

// Sorts the arguments into positional ones, flags and keyed values in one pass, then lets the
// caller take them out piece by piece. Positional arguments come out in command-line order, and
// the final check passes only when all three stores are empty, so it belongs after the other
// accessors.
bool IsOptionWord(const char* argument) { return argument[0] == '-'; }

}  // namespace

CCommandLine::CCommandLine(int argc, const char* const* argv, const std::set<std::string>& valueKeys,
                           std::shared_ptr<io::IInOut> console)
    : m_console(std::move(console)) {
  for (int i = 1; i < argc; ++i) {
    if (!IsOptionWord(argv[i])) {
      m_arguments.emplace_back(argv[i]);
      continue;
    }
    const std::string word = util::str_to_lower(argv[i] + 1);
    if (valueKeys.count(word) == 0) {
      AddFlag(word);
      continue;
    }
    ++i;
    // The bound is tested first, so the end of argv is not read as a value. With "vm" a value key,
    // both a last "-vm" and "-vm -dir" fail here.
    if (i >= argc || IsOptionWord(argv[i])) Fail("No value for key: " + word);
    AddKey(word, argv[i]);
  }
}

void CCommandLine::Fail(const std::string& text) {
  m_console->WriteLine(text);
  throw CCommandLineExc();
}

void CCommandLine::AddKey(const std::string& word, const std::string& value) {
  // emplace keeps the first value and reports false for a repeated word, so "-VM a -vm b" fails.
  if (!m_keys.emplace(word, value).second) Fail("Command line already has key: " + word);
}

void CCommandLine::AddFlag(const std::string& word) {
  if (!m_flags.insert(word).second) Fail("Command line already has flag: " + word);
}

bool CCommandLine::HasFlag(const std::string& name) { return m_flags.erase(util::str_to_lower(name)) != 0; }

std::string CCommandLine::GetKeyValue(const std::string& name) {
  auto it = m_keys.find(name);
  if (it == m_keys.end()) return {};
  std::string value = std::move(it->second);
  m_keys.erase(it);
  return value;
}

std::string CCommandLine::GetArgument() {
  // Tested here because an empty result alone could also be an empty argument that was given.
  if (m_arguments.empty()) Fail("Command line error: Additional argument expected.");
  return GetOptionalArgument();
}

std::string CCommandLine::GetOptionalArgument() {
  if (m_arguments.empty()) return {};
  std::string argument = std::move(m_arguments.front());
  m_arguments.pop_front();
  return argument;
}

void CCommandLine::CheckAllConsumed() {
  if (!m_arguments.empty() || !m_flags.empty() || !m_keys.empty()) Fail("Unexpected parameters in the command line.");
}
