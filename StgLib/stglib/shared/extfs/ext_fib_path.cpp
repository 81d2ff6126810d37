// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ext_fib_path.h"

#include <algorithm>
#include <cstdio>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace stglib::shared {

namespace {

// Works on ASCII alone and ignores the locale, so the key order, and with it the wire order of
// paths, is the same on every host.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The unsigned cast shows a negative id as its bit pattern: 10 gives "0x0000000a" and -1 gives
// "0xffffffff". Both take 10 characters and a terminator, within the 16 bytes.
std::string id_text(std::int32_t id) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(static_cast<std::uint32_t>(id)));
  return text;
}

// Smallest wire forms: an integer property, a string property.
constexpr std::uint64_t kIntPropertySize = 8;
// Four bytes of id and four of length, for an empty text.
constexpr std::uint64_t kStringPropertySize = 8;

}  // namespace

// Compares folded bytes as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
// signed. "absPath" and "ABSPATH" are each not less than the other, which makes them one key.
bool ci_less_t::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
  });
}

std::int32_t SExtFibPath::GetIntProperty(std::int32_t id) const {
  const auto it = intProperties.find(id);
  if (it == intProperties.end())
    throw exc::runtime_exc_t("The path object does not contain integer property [%1]. Path: [%2].", id_text(id),
                             ToString());
  return it->second;
}

std::string SExtFibPath::GetStringProperty(std::int32_t id) const {
  const auto it = stringProperties.find(id);
  if (it == stringProperties.end())
    throw exc::runtime_exc_t("The path object does not contain string property [%1]. Path: [%2].", id_text(id),
                             ToString());
  return it->second;
}

bool SExtFibPath::TryGetStringProperty(std::int32_t id, std::string& value) const {
  const auto it = stringProperties.find(id);
  if (it == stringProperties.end()) return false;
  value = it->second;
  return true;
}

// Options are applied as they are met, so a "diskFormat" that sorts before an unknown name is
// already set when the exception leaves.
void SExtFibPath::ApplyOptions(const std::map<std::string, std::string>& options) {
  for (const auto& [name, value] : options) {
    const ci_less_t less;
    // Neither name sorting before the other means they are equal apart from letter case.
    if (less(name, "diskFormat") || less("diskFormat", name))
      throw exc::runtime_exc_t("ExtFibPath: unknown option '%1'.", name);
    SetStringProperty(EPropDiskFormat, value);
  }
}

std::string SExtFibPath::ToString() const {
  std::string text = protocol + "://";
  for (const auto& [id, value] : intProperties) text += id_text(id) + "=" + std::to_string(value) + ";";
  for (const auto& [id, value] : stringProperties) text += id_text(id) + "=" + value + ";";
  return text;
}

// The properties are held by value, so the member-wise copy shares nothing with the original.
std::shared_ptr<SExtFibPath> SExtFibPath::Clone() const { return std::make_shared<SExtFibPath>(*this); }

void SExtFibPath::Serialize(io::binary_stream_tt& stream) const {
  try {
    stream.WriteString(protocol);
    stream.WriteValue(util::checked_cast<std::uint32_t>(intProperties.size()));
    for (const auto& [id, value] : intProperties) {
      stream.WriteValue(id);
      stream.WriteValue(value);
    }
    stream.WriteValue(util::checked_cast<std::uint32_t>(stringProperties.size()));
    for (const auto& [id, value] : stringProperties) {
      stream.WriteValue(id);
      stream.WriteString(value);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize FIB path. Protocol: [%1].", protocol, e);
  }
}

std::shared_ptr<SExtFibPath> SExtFibPath::Deserialize(io::binary_stream_tt& stream) {
  // Created before the try so that the handler can still name the protocol when a later field
  // fails.
  auto path = std::make_shared<SExtFibPath>();
  try {
    stream.ReadString(path->protocol);
    const auto intCount = stream.ReadValue<std::uint32_t>();
    io::check_count(stream, intCount, kIntPropertySize, "integer properties");
    for (std::uint32_t i = 0; i < intCount; ++i) {
      // The id needs its own statement: an assignment evaluates its right side first, so a single
      // expression would read the value ahead of the id. A repeated id keeps the last value.
      const auto id = stream.ReadValue<std::int32_t>();
      path->intProperties[id] = stream.ReadValue<std::int32_t>();
    }
    const auto stringCount = stream.ReadValue<std::uint32_t>();
    io::check_count(stream, stringCount, kStringPropertySize, "string properties");
    for (std::uint32_t i = 0; i < stringCount; ++i) {
      const auto id = stream.ReadValue<std::int32_t>();
      std::string value;
      stream.ReadString(value);
      path->stringProperties[id] = std::move(value);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to unserialize FIB path. Protocol: [%1].", path->protocol, e);
  }
  return path;
}

}  // namespace stglib::shared
