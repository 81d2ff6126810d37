// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// The Linux build's settings source: a text file of "key = value" lines.
namespace lin {

inline constexpr char kEtcConfigPath[] = "/etc/KolvaAgentConfig";
// Longest line accepted, line feed not counted.
inline constexpr std::size_t kEtcConfigMaxLineBytes = 2047;

// The parsed file: lower-cased key -> trimmed value with its case kept.
// The typed reads return false for a key the file does not hold and throw
// exc::runtime_exc_t for a value that is not of the type asked for.
class lin_etcconfig_t {
 public:
  // Keys are matched without regard to case.
  bool GetValue(const std::wstring& key, std::wstring& value) const;
  bool GetDword(const std::wstring& key, std::uint32_t& value) const;
  bool GetInt(const std::wstring& key, std::int32_t& value) const;
  bool GetQword(const std::wstring& key, std::uint64_t& value) const;
  // yes, true, on / no, false, off in any case, or a number (not 0: true).
  bool GetBool(const std::wstring& key, bool& value) const;

  const std::map<std::wstring, std::wstring>& GetEntries() const { return m_values; }

 private:
  friend class etc_config_parser_t;
  std::map<std::wstring, std::wstring> m_values;
};

// Whole-text conversions of option values (blanks around them already
// trimmed). Decimal digits with an optional sign, nothing else; a value out
// of the type's range is refused rather than cut or saturated.
std::uint32_t ParseConfigDword(const std::string& text);
std::int32_t ParseConfigInt(const std::string& text);
std::uint64_t ParseConfigQword(const std::string& text);
bool ParseConfigBool(const std::string& text);

// Line parser fed with the file's bytes in pieces of any size. A line is
// UTF-8 (one to three bytes a character); "#" after leading blanks starts a
// comment; every other non-blank line is key = value with each key once.
class etc_config_parser_t {
 public:
  etc_config_parser_t();
  // Throws exc::runtime_exc_t naming the line at the first faulty line.
  void Feed(std::string_view bytes);
  // Parses a last line that has no line feed and hands over the result.
  std::shared_ptr<lin_etcconfig_t> Finish();

 private:
  void ParseLine();

  std::shared_ptr<lin_etcconfig_t> m_config;
  std::string m_line;
  std::uint64_t m_lineNumber = 0;
};

// The parsed text; a fault is passed on with the trace "Failed to parse configuration file".
std::shared_ptr<lin_etcconfig_t> ParseEtcConfig(std::string_view content);

// Reads and parses the file. A file that does not exist gives an empty
// pointer; one that exists but cannot be opened, read or parsed throws.
std::shared_ptr<lin_etcconfig_t> LoadEtcConfig(const std::string& path = kEtcConfigPath);

namespace detail {
// "Cannot open configuration file [%1]." with the system's error of the
// failed open: errno in the Linux build; in the Windows build the system's
// own code, which the C library keeps.
[[noreturn]] void ThrowUnreadableConfigFile(const std::string& path, int error);
}  // namespace detail

}  // namespace lin
