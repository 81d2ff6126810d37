// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/args_container.h"

#include <typeinfo>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace stglib::pod::protocol {

namespace {

constexpr std::uint8_t kStartMarker = 'Z';
constexpr std::uint8_t kEndMarker = 'z';
constexpr std::uint8_t kVersion = 0;

template <class T>
fast_buffer_ptr_t encode(const T& value) {
  CFastBufferStream stream;
  if constexpr (std::is_same_v<T, std::string>)
    stream.WriteString(value);
  else
    stream.WriteValue(value);
  return stream.GetBuffer();
}

template <class T>
T decode(const fast_buffer_ptr_t& value) {
  CFastBufferStream stream(value);
  T result{};
  if constexpr (std::is_same_v<T, std::string>)
    stream.ReadString(result);
  else
    stream.ReadValue(result);
  return result;
}

// Grows the buffer as the bytes arrive, so a damaged length costs no more memory than the bytes
// that actually came.
fast_buffer_ptr_t read_value(io::binary_stream_tt& stream, std::uint32_t length) {
  auto value = std::make_shared<CFastBuffer>(0);
  io::read_bounded(stream, length, [&value](std::uint64_t n) {
    value->Resize(n);
    return value->GetData();
  });
  return value;
}

}  // namespace

void CArgsContainer::Put(const std::string& name, EArgType type, fast_buffer_ptr_t value) {
  m_args[name] = SArgument{type, name, std::move(value)};
}

void CArgsContainer::SetArg(const std::string& name, bool value) { Put(name, EBool, encode(value)); }
void CArgsContainer::SetArg(const std::string& name, std::uint16_t value) { Put(name, EUInt16, encode(value)); }
void CArgsContainer::SetArg(const std::string& name, std::int32_t value) { Put(name, EInt32, encode(value)); }
void CArgsContainer::SetArg(const std::string& name, std::uint32_t value) { Put(name, EUInt32, encode(value)); }
void CArgsContainer::SetArg(const std::string& name, std::uint64_t value) { Put(name, EUInt64, encode(value)); }
void CArgsContainer::SetArg(const std::string& name, const std::string& value) { Put(name, EString, encode(value)); }
void CArgsContainer::SetArg(const std::string& name, const util::guid_t& value) {
  Put(name, EGuid, encode(util::guid_to_astr(value)));
}
void CArgsContainer::SetBlob(const std::string& name, fast_buffer_ptr_t buffer) { Put(name, EBlob, std::move(buffer)); }

const SArgument& CArgsContainer::Find(const std::string& name) const {
  const auto found = m_args.find(name);
  if (found == m_args.end()) throw exc::runtime_exc_t("Argument [%1] was not found.", name);
  return found->second;
}

const SArgument& CArgsContainer::FindTyped(const std::string& name, EArgType type,
                                           const std::type_info& valueType) const {
  const SArgument& argument = Find(name);
  if (argument.type != type)
    throw exc::runtime_exc_t("Invalid argument type. Expected type: [%1]", util::detail::type_name(valueType));
  return argument;
}

bool CArgsContainer::GetArgBool(const std::string& name) const {
  return decode<std::uint8_t>(FindTyped(name, EBool, typeid(bool)).value) != 0;
}
std::uint16_t CArgsContainer::GetArgUInt16(const std::string& name) const {
  return decode<std::uint16_t>(FindTyped(name, EUInt16, typeid(std::uint16_t)).value);
}
std::int32_t CArgsContainer::GetArgInt32(const std::string& name) const {
  return decode<std::int32_t>(FindTyped(name, EInt32, typeid(std::int32_t)).value);
}
std::uint32_t CArgsContainer::GetArgUInt32(const std::string& name) const {
  return decode<std::uint32_t>(FindTyped(name, EUInt32, typeid(std::uint32_t)).value);
}
std::uint64_t CArgsContainer::GetArgUInt64(const std::string& name) const {
  return decode<std::uint64_t>(FindTyped(name, EUInt64, typeid(std::uint64_t)).value);
}
std::string CArgsContainer::GetArgString(const std::string& name) const {
  return decode<std::string>(FindTyped(name, EString, typeid(std::string)).value);
}
util::guid_t CArgsContainer::GetArgGuid(const std::string& name) const {
  return util::astr_to_guid(decode<std::string>(FindTyped(name, EGuid, typeid(std::string)).value));
}

fast_buffer_ptr_t CArgsContainer::GetBlob(const std::string& name) const {
  const SArgument& argument = Find(name);
  if (argument.type != EBlob) throw exc::runtime_exc_t("Argument is not a binary blob.");
  return argument.value;
}

EArgType CArgsContainer::GetArgType(const std::string& name) const { return Find(name).type; }

void CArgsContainer::Serialize(io::binary_stream_tt& stream) const {
  try {
    stream.WriteValue(kStartMarker);
    stream.WriteValue(kVersion);
    stream.WriteValue(util::checked_cast<std::uint16_t>(m_args.size()));
    for (const auto& [key, argument] : m_args) {
      stream.WriteValue(util::checked_cast<std::uint32_t>(argument.name.size()));
      if (!argument.name.empty()) stream.WriteExact(argument.name.data(), argument.name.size());
      stream.WriteValue(static_cast<std::uint8_t>(argument.type));
      const std::uint64_t length = argument.value ? argument.value->GetSize() : 0;
      stream.WriteValue(util::checked_cast<std::uint32_t>(length));
      if (length != 0) stream.WriteExact(argument.value->GetData(), length);
    }
    stream.WriteValue(kEndMarker);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize POD arguments container.", e);
  }
}

void CArgsContainer::Deserialize(io::binary_stream_tt& stream) {
  try {
    if (stream.ReadValue<std::uint8_t>() != kStartMarker) throw exc::runtime_exc_t("Protocol synchronization error.");
    if (stream.ReadValue<std::uint8_t>() != kVersion) throw exc::runtime_exc_t("Not supported.");
    const auto count = stream.ReadValue<std::uint16_t>();
    std::uint64_t taken = 0;
    // Checked before the bytes are read, so nothing past the bound is ever held. `charged` is what
    // `announced` bytes cost in memory.
    const auto take = [&taken](std::uint64_t announced, std::uint64_t charged, std::uint32_t index) {
      if (charged > kMaxReceivedBytes - taken)
        throw exc::runtime_exc_t(
            "POD arguments container exceeds its limit of [%1] bytes at argument #%2: [%3] bytes announced, [%4] "
            "bytes taken before.",
            kMaxReceivedBytes, index, announced, taken);
      taken += charged;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto nameLength = stream.ReadValue<std::uint32_t>();
      if (nameLength > kMaxNameLength)
        throw exc::runtime_exc_t("POD argument name length [%1] exceeds the maximum [%2].", nameLength, kMaxNameLength);
      take(nameLength, 2 * std::uint64_t{nameLength}, i);
      std::string name;
      io::read_bounded(stream, nameLength, name, &io::throw_short_string_read);
      const auto type = static_cast<EArgType>(stream.ReadValue<std::uint8_t>());
      const auto valueLength = stream.ReadValue<std::uint32_t>();
      if (valueLength > kMaxValueLength)
        throw exc::runtime_exc_t("POD argument [%1] value length [%2] exceeds the maximum [%3].", name, valueLength,
                                 kMaxValueLength);
      take(valueLength, std::uint64_t{valueLength} + CFastBuffer::kSlack, i);
      Put(name, type, read_value(stream, valueLength));
    }
    if (stream.ReadValue<std::uint8_t>() != kEndMarker) throw exc::runtime_exc_t("Invalid protocol packet.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize POD arguments container.", e);
  }
}

}  // namespace stglib::pod::protocol
