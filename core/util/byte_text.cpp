// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/byte_text.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/base64.h"
#include "core/util/process.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

// Converts between bytes and text: hexadecimal both ways, raw copies of narrow and wide strings,
// Base64, and CRC-32 values as numbers or digits. The hexadecimal output draws on one digit table,
// and whole bytes go through one helper that appends two digits. Checksums of wide strings convert
// to multibyte text first and then take the narrow path.
const char kDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, std::uint8_t b) {
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0x0F]);
}

// Takes the lowest digit first and inserts each one at the front, so 0x0a1b gives "a1b". The body
// runs before the test, so 0 gives "0" and not an empty text.
std::string HexNoLeadingZeros(std::uint32_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

}  // namespace

char nibble_to_hex(std::uint8_t value) {
  if (value > 15) {
    // The message shows the value as a signed byte, so 200 is reported as -56.
    throw exc::runtime_exc_t("Unable to convert numeric to hex digit: [%1].",
                             to_str(static_cast<int>(static_cast<std::int8_t>(value))));
  }
  return kDigits[value];
}

std::string byte_to_hex(std::uint8_t value) {
  std::string out;
  AppendHex(out, value);
  return out;
}

std::string bytes_to_hex(const byte_vector_t& bytes) {
  // The pointer overload returns an empty text for no bytes, so swapping one overload for the
  // other changes the result.
  if (bytes.empty()) return "NULL";
  return bytes_to_hex(bytes.data(), bytes.size());
}

std::string bytes_to_hex(const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) AppendHex(out, p[i]);
  return out;
}

std::string bytes_to_hex_spaced(const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  // Two digits per byte and a blank between bytes make 3n - 1 characters, 5 for two bytes. For
  // zero bytes the subtraction would wrap to a huge size.
  if (count != 0) out.reserve(count * 3 - 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out.push_back(' ');
    AppendHex(out, p[i]);
  }
  return out;
}

byte_vector_ptr_t hex_to_bytes(const std::string& text) {
  try {
    // Without this test the halving below would silently drop the last digit of "abc". An empty
    // text passes and gives an empty vector.
    if (text.size() % 2 != 0) throw exc::runtime_exc_t("Invalid length of the data.");
    auto bytes = std::make_shared<byte_vector_t>(text.size() / 2);
    for (std::size_t i = 0; i < bytes->size(); ++i) {
      (*bytes)[i] =
          static_cast<std::uint8_t>((hex_char_to_digit(text[2 * i]) << 4) | hex_char_to_digit(text[2 * i + 1]));
    }
    return bytes;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to convert string to binary array, specified string: '%1'.", text, e);
  }
}

byte_vector_ptr_t wstr_to_bytes(const std::wstring& text) {
  // The size follows wchar_t, 4 bytes on Linux and 2 on Windows, so the same text gives different
  // bytes there. No terminator is included.
  auto bytes = std::make_shared<byte_vector_t>(text.size() * sizeof(wchar_t));
  if (!text.empty()) std::memcpy(bytes->data(), text.data(), bytes->size());
  return bytes;
}

// Null bytes are kept, unlike in buf_to_str.
std::string bytes_to_str(const byte_vector_t& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string buf_to_str(const std::vector<char>& buffer) {
  const char* begin = &buffer.at(0);
  // The search is bounded by the vector's size, so no terminator is required: the four characters
  // a, b, null, c give "ab".
  const void* null = std::memchr(begin, '\0', buffer.size());
  return std::string(begin, null != nullptr ? static_cast<const char*>(null) : begin + buffer.size());
}

std::string str_to_base64(const std::string& text) { return base64_encode(text.data(), text.size()); }

std::string base64_to_str(const std::string& text) {
  std::string out;
  base64_decode(text.data(), text.size(), out, base64_mode_t::lenient);
  return out;
}

std::uint32_t str_crc32(const std::string& text) { return crc32_calc(text.data(), text.size()); }

std::string str_crc32_hex(const std::string& text) { return HexNoLeadingZeros(str_crc32(text)); }

std::uint32_t str_crc32(const std::wstring& text) { return str_crc32(wstr_to_mbstr(text)); }

std::wstring str_crc32_hex(const std::wstring& text) { return mbstr_to_wstr(HexNoLeadingZeros(str_crc32(text))); }

}  // namespace util
