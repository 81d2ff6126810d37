// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/log_name.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

// Index i is written as "_" followed by 'A' + i.
const char kEscaped[] = ",-+@&{}'\"";

}  // namespace

std::string byte_to_hex4(std::uint8_t value) {
  return to_hex_digits(static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(value))));
}

std::string pack_log_name(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      out += "_X" + byte_to_hex4(b);
    } else if (c == '_') {
      out += "__";
    } else if (const char* at = c != '\0' ? std::strchr(kEscaped, c) : nullptr) {
      out.push_back('_');
      out.push_back(static_cast<char>('A' + (at - kEscaped)));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string unpack_log_name(const std::string& packed) {
  std::string out;
  out.reserve(packed.size());
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const char c = packed[i];
    if (c != '_') {
      out.push_back(c);
      continue;
    }
    if (++i == packed.size()) {
      throw exc::runtime_exc_t("Failed to unpack log name string: Unexpected end of sequence");
    }
    const char code = packed[i];
    if (code >= 'A' && code <= 'I') {
      out.push_back(kEscaped[code - 'A']);
    } else if (code == '_') {
      out.push_back('_');
    } else if (code == 'X') {
      if (packed.size() - i - 1 < 4) {
        throw exc::runtime_exc_t("Failed to unpack log char value: Unexpected end of sequence");
      }
      out.push_back(static_cast<char>(str_to_long(packed.substr(i + 1, 4), 16) & 0xFF));
      i += 4;
    } else {
      throw exc::runtime_exc_t("Failed to unpack log name string: Incorrect sequence: [%1].", std::string(1, code));
    }
  }
  return out;
}

}  // namespace util
