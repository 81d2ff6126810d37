// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_guid.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/crc32c_fast.h"
#include "core/util/guid.h"

namespace disklib::vhdx {

namespace {

// Converts GUIDs between text and the image's byte order, and computes the checksum used by the
// on-disk structures. Parsing and printing each use a table that reverses the bytes of the first
// three groups, and the two tables must stay inverse to each other for text to survive a round
// trip.
bool is_bracket(char c) { return c == '(' || c == ')' || c == '{' || c == '}'; }

// Byte i of the value comes from text digits kDigitOf[i], kDigitOf[i] + 1.
constexpr std::size_t kDigitOf[vhdx_guid_t::kSize] = {6, 4, 2, 0, 10, 8, 14, 12, 16, 18, 20, 22, 24, 26, 28, 30};

}  // namespace

vhdx_guid_t::vhdx_guid_t(const std::string& text) : m_bytes{} {
  std::size_t end = text.size();
  while (end > 0 && is_bracket(text[end - 1])) --end;
  // The bound on end covers text made only of brackets. Brackets need not match, but one left in
  // the middle counts as a digit and is rejected later.
  std::size_t begin = 0;
  while (begin < end && is_bracket(text[begin])) ++begin;
  std::string digits;
  for (std::size_t i = begin; i < end; ++i)
    if (text[i] != '-') digits += text[i];
  if (digits.size() != 32)
    throw exc::runtime_exc_t("vhdx_guid_t(astr): Failed to convert string '" + text + "' into guid");
  for (std::size_t i = 0; i < kSize; ++i) {
    // For text starting 2dc27766, byte 0 comes from digits 6 and 7 (0x66) and byte 3 from digits 0
    // and 1 (0x2d).
    const std::size_t at = kDigitOf[i];
    m_bytes[i] = static_cast<std::uint8_t>(ConvertToUint8(digits[at]) << 4 | ConvertToUint8(digits[at + 1]));
  }
}

vhdx_guid_t vhdx_guid_t::FromBytes(const void* data) {
  vhdx_guid_t guid;
  std::memcpy(guid.m_bytes.data(), data, kSize);
  return guid;
}

void vhdx_guid_t::ToBytes(void* data) const { std::memcpy(data, m_bytes.data(), kSize); }

std::string vhdx_guid_t::ToString() const {
  // Position i of the text shows byte kOrder[i], so byte 3 is printed first.
  static constexpr int kOrder[kSize] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(38);
  text.push_back('{');
  for (std::size_t i = 0; i < kSize; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    const std::uint8_t b = m_bytes[kOrder[i]];
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  text.push_back('}');
  return text;
}

bool vhdx_guid_t::IsZero() const {
  for (std::uint8_t b : m_bytes)
    if (b != 0) return false;
  return true;
}

vhdx_guid_t vhdx_guid_t::Generate() {
  // The system's random GUID, stored in the same layout its text shows.
  const util::guid_t random = util::guid_t::create_new();
  vhdx_guid_t guid;
  random.to_bytes(guid.m_bytes.data(), kSize);
  return guid;
}

// Accepts both letter cases and throws on anything else, so a malformed GUID never yields a
// partial value.
std::uint8_t vhdx_guid_t::ConvertToUint8(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  throw exc::runtime_exc_t("vhdx_guid_t::ConvertToUint8(char): Incorrect hex-character");
}

std::string vhdx_guid_t::ByteToHex(std::uint8_t value) {
  static const char kDigits[] = "0123456789abcdef";
  return {kDigits[value >> 4], kDigits[value & 15]};
}

// Feeds the CRC in three runs, with four zero bytes in place of the field, so the data can be
// checked without clearing its stored checksum. The field must lie inside the data: if
// checksumOffset + 4 exceeded length, the last run's size would wrap.
std::uint32_t VhdxChecksum(const void* data, std::size_t length, std::size_t checksumOffset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  static const std::uint8_t kZero[4] = {};
  std::uint32_t crc = util::crc32c_update_fast(0, bytes, checksumOffset);
  crc = util::crc32c_update_fast(crc, kZero, 4);
  return util::crc32c_update_fast(crc, bytes + checksumOffset + 4, length - checksumOffset - 4);
}

}  // namespace disklib::vhdx
