// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/values.h"

#include <cstring>
#include <type_traits>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"

namespace io::message {

const char* GetTypeName(std::uint8_t type) {
  static constexpr const char* kNames[] = {"Unknown", "Blob",    "Int8",  "UInt8",  "Int16",   "UInt16",
                                           "Int32",   "UInt32",  "Int64", "UInt64", "Float32", "Float64",
                                           "String",  "WString", "Guid",  "Boolean"};
  return type < std::size(kNames) ? kNames[type] : kNames[0];
}

namespace {

std::string ValueText(bool value) { return value ? "true" : "false"; }
std::string ValueText(float value) { return util::to_str(value, 6); }
std::string ValueText(double value) { return util::to_str(value, 14); }
template <class T>
std::string ValueText(T value) {
  return util::to_str(value);
}

std::string Prefixed(std::uint8_t type, const std::string& text) {
  return std::string("(") + GetTypeName(type) + ") " + text;
}

std::string Quoted(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

constexpr const char* kStringNegative = "String::Read(): Failed to read string with negative length";
constexpr const char* kWStringNegative = "WString::Read(): Failed to read string with negative length";

// A count read from the peer must be covered by the buffer before anything is allocated for it.
void RequireInBuffer(const CSerializationStream& stream, std::uint64_t bytes) {
  if (bytes > stream.GetRemaining()) throw_stream_underflow();
}

std::uint32_t CountPrefix(std::size_t count) { return util::checked_cast<std::uint32_t>(count); }

std::string UnitsOf(const std::wstring& text) {
  std::string units(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint16_t>(static_cast<std::uint32_t>(text[i]) & 0xFFFF);
    std::memcpy(&units[i * 2], &unit, 2);
  }
  return units;
}

std::wstring TextOf(const std::uint8_t* units, std::uint64_t count) {
  std::wstring text;
  text.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint16_t unit = 0;
    std::memcpy(&unit, units + i * 2, 2);
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

}  // namespace

template <class T, std::uint8_t TypeId>
void fixed_value_tt<T, TypeId>::Serialize(CSerializationStream& stream) const {
  if constexpr (std::is_same_v<T, bool>) {
    const std::uint8_t byte = m_value ? 1 : 0;
    stream.Write(&byte, 1);
  } else {
    stream.Write(&m_value, sizeof(T));
  }
}

template <class T, std::uint8_t TypeId>
void fixed_value_tt<T, TypeId>::Deserialize(CSerializationStream& stream) {
  if constexpr (std::is_same_v<T, bool>) {
    std::uint8_t byte = 0;
    stream.Read(&byte, 1);
    m_value = byte != 0;
  } else {
    stream.Read(&m_value, sizeof(T));
  }
}

template <class T, std::uint8_t TypeId>
void fixed_value_tt<T, TypeId>::Write(io_dev_t& device) const {
  if constexpr (std::is_same_v<T, bool>) {
    const std::uint8_t byte = m_value ? 1 : 0;
    write_exact(device, &byte, 1);
  } else {
    write_exact(device, &m_value, sizeof(T));
  }
}

template <class T, std::uint8_t TypeId>
void fixed_value_tt<T, TypeId>::Read(io_dev_t& device) {
  if constexpr (std::is_same_v<T, bool>) {
    std::uint8_t byte = 0;
    read_exact(device, &byte, 1);
    m_value = byte != 0;
  } else {
    T value{};
    read_exact(device, &value, sizeof(T));
    m_value = value;
  }
}

template <class T, std::uint8_t TypeId>
std::string fixed_value_tt<T, TypeId>::ToString() const {
  return Prefixed(TypeId, ValueText(m_value));
}

template class fixed_value_tt<std::int8_t, kTypeInt8>;
template class fixed_value_tt<std::uint8_t, kTypeUInt8>;
template class fixed_value_tt<std::int16_t, kTypeInt16>;
template class fixed_value_tt<std::uint16_t, kTypeUInt16>;
template class fixed_value_tt<std::int32_t, kTypeInt32>;
template class fixed_value_tt<std::uint32_t, kTypeUInt32>;
template class fixed_value_tt<std::int64_t, kTypeInt64>;
template class fixed_value_tt<std::uint64_t, kTypeUInt64>;
template class fixed_value_tt<float, kTypeFloat32>;
template class fixed_value_tt<double, kTypeFloat64>;
template class fixed_value_tt<bool, kTypeBoolean>;

void String::Serialize(CSerializationStream& stream) const {
  const std::uint32_t length = CountPrefix(m_value.size());
  stream.Write(&length, sizeof(length));
  stream.Write(m_value.data(), m_value.size());
}

void String::Deserialize(CSerializationStream& stream) {
  std::int32_t length = 0;
  stream.Read(&length, sizeof(length));
  if (length < 0) throw exc::runtime_exc_t(kStringNegative);
  if (length == 0) {
    m_value.clear();
    return;
  }
  RequireInBuffer(stream, static_cast<std::uint64_t>(length));
  std::string value(static_cast<std::size_t>(length), '\0');
  stream.Read(value.data(), value.size());
  m_value = std::move(value);
}

void String::Write(io_dev_t& device) const {
  const std::uint32_t length = CountPrefix(m_value.size());
  write_exact(device, &length, sizeof(length));
  write_exact(device, m_value.data(), m_value.size());
}

void String::Read(io_dev_t& device) {
  std::int32_t length = 0;
  read_exact(device, &length, sizeof(length));
  if (length < 0) throw exc::runtime_exc_t(kStringNegative);
  std::string value;
  read_bounded(device, static_cast<std::uint64_t>(length), [&value](std::uint64_t n) {
    value.resize(static_cast<std::size_t>(n));
    return reinterpret_cast<std::uint8_t*>(value.data());
  });
  m_value = std::move(value);
}

std::string String::ToString() const { return Prefixed(kType, Quoted(m_value)); }

void WString::Serialize(CSerializationStream& stream) const {
  const std::uint32_t count = CountPrefix(m_value.size());
  const std::string units = UnitsOf(m_value);
  stream.Write(&count, sizeof(count));
  stream.Write(units.data(), units.size());
}

void WString::Deserialize(CSerializationStream& stream) {
  std::int32_t count = 0;
  stream.Read(&count, sizeof(count));
  if (count < 0) throw exc::runtime_exc_t(kWStringNegative);
  m_value.clear();
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * 2;
  RequireInBuffer(stream, bytes);
  std::string units(static_cast<std::size_t>(bytes), '\0');
  stream.Read(units.data(), bytes);
  m_value = TextOf(reinterpret_cast<const std::uint8_t*>(units.data()), static_cast<std::uint64_t>(count));
}

void WString::Write(io_dev_t& device) const {
  const std::uint32_t count = CountPrefix(m_value.size());
  const std::string units = UnitsOf(m_value);
  write_exact(device, &count, sizeof(count));
  write_exact(device, units.data(), units.size());
}

void WString::Read(io_dev_t& device) {
  std::int32_t count = 0;
  read_exact(device, &count, sizeof(count));
  if (count < 0) throw exc::runtime_exc_t(kWStringNegative);
  m_value.clear();
  std::string units;
  read_bounded(device, static_cast<std::uint64_t>(count) * 2, [&units](std::uint64_t n) {
    units.resize(static_cast<std::size_t>(n));
    return reinterpret_cast<std::uint8_t*>(units.data());
  });
  m_value = TextOf(reinterpret_cast<const std::uint8_t*>(units.data()), static_cast<std::uint64_t>(count));
}

std::string WString::ToString() const { return Prefixed(kType, Quoted(util::wstr_to_utf8_safe(m_value))); }

void Guid::Serialize(CSerializationStream& stream) const {
  std::uint8_t bytes[util::guid_t::kSize];
  m_value.to_bytes(bytes, sizeof(bytes));
  stream.Write(bytes, sizeof(bytes));
}

void Guid::Deserialize(CSerializationStream& stream) {
  std::uint8_t bytes[util::guid_t::kSize];
  stream.Read(bytes, sizeof(bytes));
  m_value.from_bytes(bytes, sizeof(bytes));
}

void Guid::Write(io_dev_t& device) const {
  std::uint8_t bytes[util::guid_t::kSize];
  m_value.to_bytes(bytes, sizeof(bytes));
  write_exact(device, bytes, sizeof(bytes));
}

void Guid::Read(io_dev_t& device) {
  std::uint8_t bytes[util::guid_t::kSize];
  read_exact(device, bytes, sizeof(bytes));
  m_value.from_bytes(bytes, sizeof(bytes));
}

std::string Guid::ToString() const { return Prefixed(kType, util::guid_to_astr(m_value)); }

}  // namespace io::message
