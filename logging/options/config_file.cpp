// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/config_file.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "logging/options/options_log.h"

namespace lin {
namespace {

const wchar_t kBlanks[] = L" \t\r\n";
const char kParseFailed[] = "Failed to parse configuration file";
constexpr std::size_t kReadChunkBytes = 64 * 1024;

struct decimal_t {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Sign and digits only; false for anything else or beyond 64 bits.
bool ReadDecimal(const std::string& text, decimal_t& out) {
  std::size_t i = 0;
  out = decimal_t();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    out.magnitude = out.magnitude * 10 + digit;
  }
  return true;
}

bool ReadUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  decimal_t d;
  if (!ReadDecimal(text, d) || (d.negative && d.magnitude != 0) || d.magnitude > max) return false;
  value = d.magnitude;
  return true;
}

}  // namespace

std::uint32_t ParseConfigDword(const std::string& text) {
  std::uint64_t value = 0;
  if (!ReadUnsigned(text, std::numeric_limits<std::uint32_t>::max(), value)) {
    throw exc::runtime_exc_t("Value '%1' is not an unsigned 32-bit decimal number.", text);
  }
  return static_cast<std::uint32_t>(value);
}

std::int32_t ParseConfigInt(const std::string& text) {
  decimal_t d;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
  if (!ReadDecimal(text, d) || d.magnitude > kMaxPositive + (d.negative ? 1 : 0)) {
    throw exc::runtime_exc_t("Value '%1' is not a signed 32-bit decimal number.", text);
  }
  const auto magnitude = static_cast<std::int64_t>(d.magnitude);
  return static_cast<std::int32_t>(d.negative ? -magnitude : magnitude);
}

std::uint64_t ParseConfigQword(const std::string& text) {
  std::uint64_t value = 0;
  if (!ReadUnsigned(text, std::numeric_limits<std::uint64_t>::max(), value)) {
    throw exc::runtime_exc_t("Value '%1' is not an unsigned 64-bit decimal number.", text);
  }
  return value;
}

bool ParseConfigBool(const std::string& text) {
  const std::string word = util::str_to_lower(text);
  if (word == "yes" || word == "true" || word == "on") return true;
  if (word == "no" || word == "false" || word == "off") return false;
  std::uint64_t value = 0;
  if (!ReadUnsigned(text, std::numeric_limits<std::uint32_t>::max(), value)) {
    throw exc::runtime_exc_t(
        "Value '%1' is neither yes, no, true, false, on, off nor an unsigned 32-bit decimal number.", text);
  }
  return value != 0;
}

bool lin_etcconfig_t::GetValue(const std::wstring& key, std::wstring& value) const {
  const auto found = m_values.find(util::wstr_to_lower(key));
  if (found == m_values.end()) return false;
  value = found->second;
  return true;
}

bool lin_etcconfig_t::GetDword(const std::wstring& key, std::uint32_t& value) const {
  std::wstring text;
  if (!GetValue(key, text)) return false;
  value = ParseConfigDword(util::wstr_to_utf8(text));
  return true;
}

bool lin_etcconfig_t::GetInt(const std::wstring& key, std::int32_t& value) const {
  std::wstring text;
  if (!GetValue(key, text)) return false;
  value = ParseConfigInt(util::wstr_to_utf8(text));
  return true;
}

bool lin_etcconfig_t::GetQword(const std::wstring& key, std::uint64_t& value) const {
  std::wstring text;
  if (!GetValue(key, text)) return false;
  value = ParseConfigQword(util::wstr_to_utf8(text));
  return true;
}

bool lin_etcconfig_t::GetBool(const std::wstring& key, bool& value) const {
  std::wstring text;
  if (!GetValue(key, text)) return false;
  value = ParseConfigBool(util::wstr_to_utf8(text));
  return true;
}

etc_config_parser_t::etc_config_parser_t() : m_config(std::make_shared<lin_etcconfig_t>()) {}

void etc_config_parser_t::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n') {
      ParseLine();
      continue;
    }
    // A line is refused as a whole: cutting it would hand a shortened value
    // on and read its tail as a line of its own. The CR of a CRLF line end
    // does not count.
    const bool lineEndCr = c == '\r' && m_line.size() == kEtcConfigMaxLineBytes;
    if (m_line.size() >= kEtcConfigMaxLineBytes && !lineEndCr) {
      throw exc::runtime_exc_t("Line %1 is longer than %2 bytes.", util::to_str(m_lineNumber + 1),
                               util::to_str(kEtcConfigMaxLineBytes));
    }
    if (c == '\0') throw exc::runtime_exc_t("Line %1 holds a null character.", util::to_str(m_lineNumber + 1));
    m_line += c;
  }
}

std::shared_ptr<lin_etcconfig_t> etc_config_parser_t::Finish() {
  if (!m_line.empty()) ParseLine();
  return std::exchange(m_config, std::make_shared<lin_etcconfig_t>());
}

void etc_config_parser_t::ParseLine() {
  ++m_lineNumber;
  const std::wstring line = util::str_trim(util::utf8_to_wstr(m_line), kBlanks);
  m_line.clear();
  if (line.empty() || line[0] == L'#') return;
  const std::wstring::size_type equals = line.find(L'=');
  if (equals == std::wstring::npos) {
    throw exc::runtime_exc_t("Incorrect string at line %1: '%2'", util::to_str(m_lineNumber), util::wstr_to_utf8(line));
  }
  std::wstring key = util::wstr_to_lower(util::str_trim(line.substr(0, equals), kBlanks));
  std::wstring value = util::str_trim(line.substr(equals + 1), kBlanks);
  if (!m_config->m_values.emplace(std::move(key), std::move(value)).second) {
    throw exc::runtime_exc_t("Option is duplicated at line %1: '%2'", util::to_str(m_lineNumber),
                             util::wstr_to_utf8(line));
  }
}

std::shared_ptr<lin_etcconfig_t> ParseEtcConfig(std::string_view content) {
  try {
    etc_config_parser_t parser;
    parser.Feed(content);
    return parser.Finish();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kParseFailed, e);
  }
}

std::shared_ptr<lin_etcconfig_t> LoadEtcConfig(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return nullptr;
    // A file that is there but unreadable is not the same as no file: its
    // settings would be dropped without a word.
    detail::ThrowUnreadableConfigFile(path, error);
  }
  logging::write_options_log(logging::options_log_level_t::trace, path + " was found.");
  try {
    etc_config_parser_t parser;
    std::string chunk(kReadChunkBytes, '\0');
    for (;;) {
      const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
      parser.Feed(std::string_view(chunk.data(), got));
      if (got < chunk.size()) {
        if (std::ferror(file.get())) throw exc::runtime_exc_t("Error reading file");
        break;
      }
    }
    return parser.Finish();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kParseFailed, e);
  }
}

}  // namespace lin
