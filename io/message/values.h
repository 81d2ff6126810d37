// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/util/guid.h"
#include "io/message/blob.h"
#include "io/message/message_data.h"

namespace io::message {

// The numeric values and Boolean: the value's little-endian image (Boolean
// one byte, 0 or 1; any other byte reads as true).
template <class T, std::uint8_t TypeId>
class fixed_value_tt : public IMessageData {
 public:
  using value_type = T;
  static constexpr std::uint8_t kType = TypeId;

  fixed_value_tt() = default;
  explicit fixed_value_tt(T value) : m_value(value) {}
  fixed_value_tt(const fixed_value_tt&) = default;
  fixed_value_tt& operator=(const fixed_value_tt&) = default;

  static std::shared_ptr<fixed_value_tt> Create() { return std::make_shared<fixed_value_tt>(); }
  static std::shared_ptr<fixed_value_tt> Create(T value) { return std::make_shared<fixed_value_tt>(value); }

  T GetValue() const { return m_value; }
  void SetValue(T value) { m_value = value; }

  std::uint8_t GetType() const override { return TypeId; }
  std::uint32_t GetSize() const override { return sizeof(T); }
  void Serialize(CSerializationStream& stream) const override;
  void Deserialize(CSerializationStream& stream) override;
  void Write(io_dev_t& device) const override;
  void Read(io_dev_t& device) override;
  std::string ToString() const override;

 private:
  T m_value{};
};

using Int8 = fixed_value_tt<std::int8_t, kTypeInt8>;
using UInt8 = fixed_value_tt<std::uint8_t, kTypeUInt8>;
using Int16 = fixed_value_tt<std::int16_t, kTypeInt16>;
using UInt16 = fixed_value_tt<std::uint16_t, kTypeUInt16>;
using Int32 = fixed_value_tt<std::int32_t, kTypeInt32>;
using UInt32 = fixed_value_tt<std::uint32_t, kTypeUInt32>;
using Int64 = fixed_value_tt<std::int64_t, kTypeInt64>;
using UInt64 = fixed_value_tt<std::uint64_t, kTypeUInt64>;
using Float32 = fixed_value_tt<float, kTypeFloat32>;
using Float64 = fixed_value_tt<double, kTypeFloat64>;
using Boolean = fixed_value_tt<bool, kTypeBoolean>;

extern template class fixed_value_tt<std::int8_t, kTypeInt8>;
extern template class fixed_value_tt<std::uint8_t, kTypeUInt8>;
extern template class fixed_value_tt<std::int16_t, kTypeInt16>;
extern template class fixed_value_tt<std::uint16_t, kTypeUInt16>;
extern template class fixed_value_tt<std::int32_t, kTypeInt32>;
extern template class fixed_value_tt<std::uint32_t, kTypeUInt32>;
extern template class fixed_value_tt<std::int64_t, kTypeInt64>;
extern template class fixed_value_tt<std::uint64_t, kTypeUInt64>;
extern template class fixed_value_tt<float, kTypeFloat32>;
extern template class fixed_value_tt<double, kTypeFloat64>;
extern template class fixed_value_tt<bool, kTypeBoolean>;

// Narrow text: u32 byte count, then the bytes as they are (no terminator).
class String : public IMessageData {
 public:
  using value_type = std::string;
  static constexpr std::uint8_t kType = kTypeString;

  String() = default;
  explicit String(std::string value) : m_value(std::move(value)) {}
  String(const String&) = default;
  String& operator=(const String&) = default;

  static std::shared_ptr<String> Create() { return std::make_shared<String>(); }
  static std::shared_ptr<String> Create(std::string value) { return std::make_shared<String>(std::move(value)); }

  const std::string& GetValue() const { return m_value; }
  void SetValue(std::string value) { m_value = std::move(value); }

  std::uint8_t GetType() const override { return kType; }
  std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(m_value.size() + 4); }
  void Serialize(CSerializationStream& stream) const override;
  void Deserialize(CSerializationStream& stream) override;
  void Write(io_dev_t& device) const override;
  void Read(io_dev_t& device) override;
  std::string ToString() const override;

 private:
  std::string m_value;
};

// Wide text: u32 character count, then one 16-bit unit per character. Here
// a character is a 32-bit code point: only its low 16 bits travel, and each
// unit read back is widened without sign.
class WString : public IMessageData {
 public:
  using value_type = std::wstring;
  static constexpr std::uint8_t kType = kTypeWString;

  WString() = default;
  explicit WString(std::wstring value) : m_value(std::move(value)) {}
  WString(const WString&) = default;
  WString& operator=(const WString&) = default;

  static std::shared_ptr<WString> Create() { return std::make_shared<WString>(); }
  static std::shared_ptr<WString> Create(std::wstring value) { return std::make_shared<WString>(std::move(value)); }

  const std::wstring& GetValue() const { return m_value; }
  void SetValue(std::wstring value) { m_value = std::move(value); }

  std::uint8_t GetType() const override { return kType; }
  std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(m_value.size() * 2 + 4); }
  void Serialize(CSerializationStream& stream) const override;
  void Deserialize(CSerializationStream& stream) override;
  void Write(io_dev_t& device) const override;
  void Read(io_dev_t& device) override;
  std::string ToString() const override;

 private:
  std::wstring m_value;
};

// 16 bytes in the Windows GUID layout.
class Guid : public IMessageData {
 public:
  using value_type = util::guid_t;
  static constexpr std::uint8_t kType = kTypeGuid;

  Guid() = default;
  explicit Guid(const util::guid_t& value) : m_value(value) {}
  Guid(const Guid&) = default;
  Guid& operator=(const Guid&) = default;

  static std::shared_ptr<Guid> Create() { return std::make_shared<Guid>(); }
  static std::shared_ptr<Guid> Create(const util::guid_t& value) { return std::make_shared<Guid>(value); }

  const util::guid_t& GetValue() const { return m_value; }
  void SetValue(const util::guid_t& value) { m_value = value; }

  std::uint8_t GetType() const override { return kType; }
  std::uint32_t GetSize() const override { return util::guid_t::kSize; }
  void Serialize(CSerializationStream& stream) const override;
  void Deserialize(CSerializationStream& stream) override;
  void Write(io_dev_t& device) const override;
  void Read(io_dev_t& device) override;
  std::string ToString() const override;

 private:
  util::guid_t m_value;
};

}  // namespace io::message
