// SPDX-License-Identifier: GPL-3.0-or-later
// Configuration file parser: any bytes, whole or in pieces, must give the
// same entries or the same clean error, and every value must read or be
// refused cleanly as each option type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/exc/exceptions.h"
#include "logging/options/config_file.h"

namespace {

std::string Outcome(std::string_view content, std::size_t piece) {
  try {
    lin::etc_config_parser_t parser;
    for (std::size_t at = 0; at < content.size(); at += piece) parser.Feed(content.substr(at, piece));
    const auto config = parser.Finish();
    std::string entries;
    for (const auto& [key, value] : config->GetEntries()) {
      entries += std::to_string(key.size()) + ":" + std::to_string(value.size()) + ";";
      std::uint32_t dword;
      std::int32_t int32;
      std::uint64_t qword;
      bool flag;
      try {
        config->GetDword(key, dword);
      } catch (const exc::runtime_exc_t&) {
      }
      try {
        config->GetInt(key, int32);
      } catch (const exc::runtime_exc_t&) {
      }
      try {
        config->GetQword(key, qword);
      } catch (const exc::runtime_exc_t&) {
      }
      try {
        config->GetBool(key, flag);
      } catch (const exc::runtime_exc_t&) {
      }
    }
    return entries;
  } catch (const exc::exc_base_t& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (Outcome(content, content.size() + 1) != Outcome(content, piece)) std::abort();
  try {
    lin::ParseEtcConfig(content);
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
