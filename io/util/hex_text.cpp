// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/util/hex_text.h"

#include <sstream>

#include "core/exc/exceptions.h"

namespace util {

namespace {

// Spreads the 8 nibbles of a 32-bit word over the bytes of a 64-bit word,
// most significant nibble in the lowest byte (the first character), then
// turns every byte into its digit at once: 0x30 + v, plus 39 for v >= 10.
std::uint64_t spread_digits(std::uint32_t value) {
  std::uint64_t x = value;
  x = ((x & 0x00000000FFFF0000ull) >> 16) | ((x & 0x000000000000FFFFull) << 32);
  x = ((x & 0x0000FF000000FF00ull) >> 8) | ((x & 0x000000FF000000FFull) << 16);
  x = ((x & 0x00F000F000F000F0ull) >> 4) | ((x & 0x000F000F000F000Full) << 8);
  const std::uint64_t tens = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  return x + 0x3030303030303030ull + tens * 39;
}

void append_word(std::string& text, std::uint32_t value, int digits) {
  const std::uint64_t spread = spread_digits(value);
  char all[8];
  for (int i = 0; i < 8; ++i) all[i] = static_cast<char>((spread >> (8 * i)) & 0xFF);
  text.append(all + (8 - digits), digits);
}

}  // namespace

std::string ToHex(std::uint8_t value) {
  std::string text;
  append_word(text, value, 2);
  return text;
}

std::string ToHex(std::uint16_t value) {
  std::string text;
  append_word(text, value, 4);
  return text;
}

std::string ToHex(std::uint32_t value) {
  std::string text;
  append_word(text, value, 8);
  return text;
}

std::string ToHex(std::uint64_t value) {
  std::string text;
  text.reserve(16);
  append_word(text, static_cast<std::uint32_t>(value >> 32), 8);
  append_word(text, static_cast<std::uint32_t>(value), 8);
  return text;
}

std::string ToHex(const void* bytes, std::uint64_t count) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  std::string text(static_cast<std::size_t>(2 * count), '0');
  for (std::uint64_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return text;
}

std::string ToHex(const std::vector<char>& bytes) { return ToHex(bytes.data(), bytes.size()); }

std::string ToHex(const std::vector<std::uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

void FromHex(const std::string& text, void* buffer, std::uint64_t count) {
  if (text.size() / 2 < count) throw exc::runtime_exc_t("Invalid string size");
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Read as a text stream reads a hexadecimal number: leading blanks
    // skipped, up to the first character that is no digit, 0 when none is.
    std::istringstream pair(text.substr(static_cast<std::size_t>(2 * i), 2));
    int value = 0;
    pair >> std::hex >> value;
    out[i] = static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFF);
  }
}

}  // namespace util
