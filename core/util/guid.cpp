// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/guid.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/guid_platform.h"
#include "core/util/text_conv.h"

namespace util {
namespace {

// RFC 4122 order <-> Windows layout: the three integer fields swap their
// byte order, the last eight bytes stay. The mapping is its own inverse.
constexpr std::size_t kWindowsOrder[guid_t::kSize] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

std::string StripBraces(const std::string& text) {
  std::string result(text);
  if (result.size() > 1) {
    if (result.front() == '{') result.erase(0, 1);
    if (!result.empty() && result.back() == '}') result.pop_back();
  }
  return result;
}

void Parse(const std::string& text, std::array<std::uint8_t, guid_t::kSize>& bytes) {
  guid_platform::Parse(StripBraces(text), text, bytes);
}

std::string Unparse(const std::array<std::uint8_t, guid_t::kSize>& bytes) { return guid_platform::Unparse(bytes); }

// "{text}", built by appending: GCC 12 sees an overlong copy in the inlined insert of
// '"{" + text' (a false -Wstringop-overflow).
std::string Braced(const std::string& text) {
  std::string braced;
  braced.reserve(text.size() + 2);
  braced += '{';
  braced += text;
  braced += '}';
  return braced;
}

}  // namespace

guid_t::guid_t(const windows_guid_t& value) : m_bytes{} { *this = value; }

guid_t& guid_t::operator=(const windows_guid_t& value) {
  std::uint8_t layout[kSize];
  // The in-memory form of the Windows struct on a little-endian machine.
  for (int i = 0; i < 4; ++i) layout[i] = static_cast<std::uint8_t>(value.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) layout[4 + i] = static_cast<std::uint8_t>(value.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) layout[6 + i] = static_cast<std::uint8_t>(value.Data3 >> (8 * i));
  std::memcpy(layout + 8, value.Data4, 8);
  from_bytes(layout, kSize);
  return *this;
}

guid_t::guid_t(const std::string& text) : m_bytes{} { astr_to_guid(text, *this); }

guid_t guid_t::create_new() {
  guid_t guid;
  guid.generate();
  return guid;
}

void guid_t::generate() {
  try {
    guid_platform::Generate(m_bytes);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create GUID.", e);
  }
}

guid_t guid_t::from_rfc_bytes(const std::array<std::uint8_t, kSize>& bytes) {
  guid_t guid;
  guid.m_bytes = bytes;
  return guid;
}

bool guid_t::is_null() const {
  return std::all_of(m_bytes.begin(), m_bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool guid_t::operator==(const guid_t& other) const { return m_bytes == other.m_bytes; }
bool guid_t::operator<(const guid_t& other) const { return m_bytes < other.m_bytes; }

windows_guid_t guid_t::to_windows_layout() const {
  windows_guid_t value{};
  value.Data1 = static_cast<std::uint32_t>(m_bytes[0]) << 24 | static_cast<std::uint32_t>(m_bytes[1]) << 16 |
                static_cast<std::uint32_t>(m_bytes[2]) << 8 | m_bytes[3];
  value.Data2 = static_cast<std::uint16_t>(m_bytes[4] << 8 | m_bytes[5]);
  value.Data3 = static_cast<std::uint16_t>(m_bytes[6] << 8 | m_bytes[7]);
  std::memcpy(value.Data4, m_bytes.data() + 8, 8);
  return value;
}

void guid_t::from_bytes(const void* data, std::size_t size) {
  if (size != kSize) {
    throw exc::runtime_exc_t("Failed to parse GUID value: invalid size of the specified data (%1).", to_str(size));
  }
  const auto* in = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < kSize; ++i) m_bytes[i] = in[kWindowsOrder[i]];
}

void guid_t::to_bytes(void* data, std::size_t size) const {
  if (size != kSize) {
    throw exc::runtime_exc_t("Failed to compose GUID value: invalid size of the specified data (%1).", to_str(size));
  }
  auto* out = static_cast<std::uint8_t*>(data);
  for (std::size_t i = 0; i < kSize; ++i) out[i] = m_bytes[kWindowsOrder[i]];
}

void guid_t::to_byte_vector(byte_vector_t& bytes) const {
  bytes.resize(kSize);
  to_bytes(bytes.data(), kSize);
}

std::string guid_to_astr(const guid_t& guid) {
  try {
    return Braced(Unparse(guid.rfc_bytes()));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to convert GUID to AString.", e);
  }
}

std::wstring guid_to_wstr(const guid_t& guid) {
  try {
    return mbstr_to_wstr(Braced(Unparse(guid.rfc_bytes())));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to convert GUID to WString.", e);
  }
}

std::string guid_to_ansi(const guid_t& guid) {
  try {
    return Unparse(guid.rfc_bytes());
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to convert GUID to ANSI String", e);
  }
}

void astr_to_guid(const std::string& text, guid_t& guid) {
  try {
    std::array<std::uint8_t, guid_t::kSize> bytes;
    Parse(text, bytes);
    guid = guid_t::from_rfc_bytes(bytes);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to convert GUID to AString.", e);
  }
}

guid_t astr_to_guid(const std::string& text) {
  guid_t guid;
  astr_to_guid(text, guid);
  return guid;
}

void wstr_to_guid(const std::wstring& text, guid_t& guid) {
  try {
    astr_to_guid(wstr_to_mbstr(text), guid);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to convert WString to GUID.", e);
  }
}

std::string to_str(const guid_t& guid) { return guid_to_astr(guid); }

}  // namespace util
