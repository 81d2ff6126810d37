// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/base64.h"

#include <array>

#include "core/exc/exceptions.h"
#include "core/util/secure_zero.h"

namespace util {
namespace {

// Turns bytes into Base64 text and back, for strings, byte vectors and wiping vectors. The public
// functions lead to two templates, Encode and Decode, which work on any of these outputs. Decode
// clears and reserves the output, then runs a lenient or a strict loop; both look characters up in
// kDecode, collect four 6-bit values and let PutGroup write up to three bytes. In strict mode a
// failure wipes what was written before the exception goes on.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The three marks lie above 63, the largest value of a letter, so one comparison with 64 tells
// letters from everything else.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kPad = 0xFD;

// Only the 64 ASCII characters decode; bytes from 0x80 up are never
// letters here, whatever the locale says.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  // Written out again because kAlphabet is a run-time std::string and cannot be read in this
  // constant expression. The two texts must stay the same.
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  table['\r'] = kSkip;
  table['\n'] = kSkip;
  table['='] = kPad;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

template <class Out>
void Put(Out& out, char c) {
  out.push_back(static_cast<typename Out::value_type>(c));
}

template <class Out>
void Encode(const void* data, std::size_t length, Out& out, std::size_t lineLength, const std::string& separator,
            bool trailingSeparator) {
  // The input must not lie inside the output, which is cleared before the first byte is read.
  out.clear();
  if (length == 0) return;
  const auto* in = static_cast<const unsigned char*>(data);
  // Each started group of three bytes gives four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  // With lineLength 4 that means 2 separators, and a trailing one makes 3. The exact size is
  // reserved, so the output does not move while it grows.
  const std::size_t chars = (length + 2) / 3 * 4;
  std::size_t separators = lineLength != 0 ? chars / lineLength : 0;
  if (trailingSeparator) ++separators;
  out.reserve(chars + separators * separator.size());

  std::size_t onLine = 0;
  auto emit = [&](char c) {
    Put(out, c);
    if (lineLength != 0 && ++onLine == lineLength) {
      for (char s : separator) Put(out, s);
      onLine = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
    emit(kAlphabet[b0 >> 2]);
    emit(kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)]);
    emit(kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)]);
    emit(kAlphabet[b2 & 0x3F]);
  }
  const std::size_t rest = length - i;
  // One or two bytes are left. The single byte 77 ("M") gives 77 >> 2 = 19 "T" and (77 & 3) << 4 =
  // 16 "Q", then two "="; two bytes give three characters and one "=".
  if (rest != 0) {
    const unsigned b0 = in[i], b1 = rest > 1 ? in[i + 1] : 0;
    emit(kAlphabet[b0 >> 2]);
    emit(kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)]);
    if (rest > 1) emit(kAlphabet[(b1 & 0x0F) << 2]);
    for (std::size_t p = rest; p < 3; ++p) emit('=');
  }
  if (trailingSeparator) {
    for (char s : separator) Put(out, s);
  }
}

// Packs four 6-bit values into three bytes and writes the first `bytes` of them. The values 19,
// 22, 5, 46 ("TWFu") give 19 << 2 | 22 >> 4 = 77, then 97 and 110, which is "Man".
template <class Out>
void PutGroup(Out& out, const std::uint8_t (&q)[4], std::size_t bytes) {
  const std::uint8_t b[3] = {static_cast<std::uint8_t>((q[0] << 2) | (q[1] >> 4)),
                             static_cast<std::uint8_t>(((q[1] & 0x0F) << 4) | (q[2] >> 2)),
                             static_cast<std::uint8_t>(((q[2] & 0x03) << 6) | q[3])};
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<typename Out::value_type>(b[k]));
}

std::string CharText(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  return "0x" + to_hex_digits(static_cast<std::uint8_t>(c));
}

template <class Out>
void DecodeLenient(const char* text, std::size_t length, Out& out) {
  std::uint8_t q[4] = {};
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t v = kDecode[static_cast<unsigned char>(text[i])];
    // Must come before the next test: kSkip is above 63 too, and a line break would end the text.
    if (v == kSkip) continue;
    if (v >= 64) break;  // "=" or a character outside the alphabet ends the text
    q[n++] = v;
    if (n == 4) {
      PutGroup(out, q, 3);
      n = 0;
    }
  }
  // Two leftover characters hold one whole byte and three hold two; a single one has only 6 bits.
  // "TWE" leaves n = 3 and gives "Ma".
  if (n > 1) {
    for (std::size_t k = n; k < 4; ++k) q[k] = 0;
    PutGroup(out, q, n - 1);
  }
}

[[noreturn]] void Fail(const char* format, std::size_t offset) { throw exc::runtime_exc_t(format, to_str(offset)); }

template <class Out>
void DecodeStrict(const char* text, std::size_t length, Out& out) {
  std::uint8_t q[4] = {};
  std::size_t n = 0;     // places of the current group taken, pad characters included
  std::size_t pads = 0;  // pad characters in the current group
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::uint8_t v = kDecode[c];
    if (v == kSkip) continue;
    if (v == kInvalid) {
      throw exc::runtime_exc_t("Invalid character [%1] at offset %2 of the Base64 text.", CharText(c), to_str(i));
    }
    // A padded group is not written in the loop, so n stays 4 and marks the end of the data. The
    // third "=" of "TQ===" is refused here.
    if (pads != 0 && n == 4) Fail("Unexpected character after the padding at offset %1 of the Base64 text.", i);
    if (v == kPad) {
      // One byte needs two letters, so "=" can stand only in the third or fourth place: "T==="
      // fails at offset 1.
      if (n < 2) Fail("Misplaced padding at offset %1 of the Base64 text.", i);
      ++pads;
      q[n++] = 0;
      continue;
    }
    if (pads != 0) Fail("Incomplete padding at offset %1 of the Base64 text.", i);
    q[n++] = v;
    if (n == 4) {
      PutGroup(out, q, 3);
      n = 0;
    }
  }
  // Here n is 0 after a full last group and 4 after a padded one. "TQ" fails on this line and
  // "TQ=" on the next; "TQ==" has pads = 2 and yields 3 - 2 = 1 byte.
  if (n != 0 && pads == 0) Fail("The Base64 text ends with an incomplete group at offset %1.", length);
  if (n != 0 && n != 4) Fail("Incomplete padding at offset %1 of the Base64 text.", length);
  if (pads != 0) PutGroup(out, q, 3 - pads);
}

template <class Out>
void Decode(const char* text, std::size_t length, Out& out, base64_mode_t mode) {
  out.clear();
  if (length == 0) return;
  // More than enough, as four characters give at most three bytes. The output is not reallocated
  // while it grows, so the wipe below reaches every byte written.
  out.reserve(length);
  if (mode == base64_mode_t::lenient) {
    DecodeLenient(text, length, out);
    return;
  }
  try {
    DecodeStrict(text, length, out);
  } catch (...) {
    // Wiped before clear, which sets the size to 0 and would leave nothing to wipe.
    secure_zero(out.data(), out.size());
    out.clear();
    throw;
  }
}

}  // namespace

const std::string& base64_alphabet() { return kAlphabet; }

std::string base64_encode(const void* data, std::size_t length) {
  std::string out;
  Encode(data, length, out, 0, std::string(), false);
  return out;
}

std::string base64_encode(const byte_vector_t& data) { return base64_encode(data.data(), data.size()); }

// The templates are local to this file, so each output type needs its own overload here.
void base64_encode(const void* data, std::size_t length, std::string& out, std::size_t lineLength,
                   const std::string& separator, bool trailingSeparator) {
  Encode(data, length, out, lineLength, separator, trailingSeparator);
}

void base64_encode(const void* data, std::size_t length, byte_vector_t& out, std::size_t lineLength,
                   const std::string& separator, bool trailingSeparator) {
  Encode(data, length, out, lineLength, separator, trailingSeparator);
}

void base64_encode(const void* data, std::size_t length, sec_byte_vector_t& out, std::size_t lineLength,
                   const std::string& separator, bool trailingSeparator) {
  Encode(data, length, out, lineLength, separator, trailingSeparator);
}

byte_vector_t base64_decode(const std::string& text, base64_mode_t mode) {
  byte_vector_t out;
  Decode(text.data(), text.size(), out, mode);
  return out;
}

void base64_decode(const char* text, std::size_t length, std::string& out, base64_mode_t mode) {
  Decode(text, length, out, mode);
}

void base64_decode(const char* text, std::size_t length, byte_vector_t& out, base64_mode_t mode) {
  Decode(text, length, out, mode);
}

void base64_decode(const char* text, std::size_t length, sec_byte_vector_t& out) {
  Decode(text, length, out, base64_mode_t::strict);
}

}  // namespace util
