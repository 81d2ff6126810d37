// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/from_str.h"

#include <cstdlib>

#include "core/exc/exceptions.h"
#include "core/util/byte_text.h"
#include "core/util/checked_cast.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

const char kToSignedMessage[] = "Cannot convert string value to signed integer. Given string: [%1].";
const char kToUnsignedMessage[] = "Cannot convert string value to unsigned integer. Given string: [%1].";

}  // namespace

void from_str(const std::string& text, std::string& value) { value = text; }
void from_str(const std::string& text, bool& value) { value = str_to_bool(text); }
void from_str(const std::string& text, std::int32_t& value) { value = static_cast<std::int32_t>(str_to_int(text)); }
void from_str(const std::string& text, std::uint32_t& value) { value = static_cast<std::uint32_t>(str_to_ulong(text)); }
void from_str(const std::string& text, std::uint64_t& value) { value = str_to_num<std::uint64_t>(text); }
void from_str(const std::string& text, std::int64_t& value) { value = nonempty_str_to_llong(text, 10); }
void from_str(const std::string& text, std::int16_t& value) {
  value = checked_cast<std::int16_t>(static_cast<std::int32_t>(str_to_int(text)));
}
void from_str(const std::string& text, std::uint16_t& value) {
  value = checked_cast<std::uint16_t>(static_cast<std::uint32_t>(str_to_ulong(text)));
}

void from_str(const std::string& text, byte_vector_ptr_t& value) { value = hex_to_bytes(text); }

long nonempty_str_to_long(const std::string& text, int base) {
  if (text.empty()) throw exc::runtime_exc_t(kToSignedMessage, text);
  return std::strtol(text.c_str(), nullptr, base);
}

long long nonempty_str_to_llong(const std::string& text, int base) {
  if (text.empty()) throw exc::runtime_exc_t(kToSignedMessage, text);
  return std::strtoll(text.c_str(), nullptr, base);
}

unsigned long nonempty_str_to_ulong(const std::string& text, int base) {
  if (text.empty()) throw exc::runtime_exc_t(kToUnsignedMessage, text);
  return std::strtoul(text.c_str(), nullptr, base);
}

}  // namespace util
