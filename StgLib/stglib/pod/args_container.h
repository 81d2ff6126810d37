// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "StgLib/stglib/pod/protocol_buffers.h"
#include "core/util/guid.h"

namespace io {
class binary_stream_tt;
}

namespace stglib::pod::protocol {

// Type tags of the arguments; the wire carries them as one byte.
enum EArgType : std::int32_t {
  EString = 1,
  EBool = 3,
  EUInt16 = 5,
  EInt32 = 6,
  EUInt32 = 7,
  EUInt64 = 9,
  EGuid = 10,
  EBlob = 13,
};

struct SArgument {
  EArgType type;
  std::string name;
  fast_buffer_ptr_t value;
};

// The named, typed values of one call, reply or callback. Entries are kept in byte order of their
// names, which is also their order on the wire:
//   u8 'Z', u8 version 0, u16 count, per entry: u32 name length, name, u8 tag, u32 value length,
//   value; then u8 'z'.
// Values are encoded once, by the setter; a blob shares the caller's buffer and is never copied
// before it is written. Held by shared pointer, filled by one thread and then handed on.
class CArgsContainer {
 public:
  // Bounds of what a peer may announce: names are short words, and a value is at most one blob
  // of data (a read of a few megabytes). Larger counts are damage and are refused before any
  // memory is taken for them.
  static constexpr std::uint32_t kMaxNameLength = 64 * 1024;
  static constexpr std::uint32_t kMaxValueLength = 256 * 1024 * 1024;
  // What one received container may take in all. The largest answers carry one data block or one
  // metadata bank (5 MiB in its encrypted form) beside a few small values; the bound leaves room
  // for blocks several times larger than the formats use. Each argument counts its name twice
  // (key and copy), its value and the value buffer's slack, so a flood of empty arguments is
  // bounded as well as a few huge ones.
  static constexpr std::uint64_t kMaxReceivedBytes = 64 * 1024 * 1024;

  // Each setter replaces an argument of the same name.
  void SetArg(const std::string& name, bool value);
  void SetArg(const std::string& name, std::uint16_t value);
  void SetArg(const std::string& name, std::int32_t value);
  void SetArg(const std::string& name, std::uint32_t value);
  void SetArg(const std::string& name, std::uint64_t value);
  void SetArg(const std::string& name, const std::string& value);
  void SetArg(const std::string& name, const char* value) { SetArg(name, std::string(value)); }
  void SetArg(const std::string& name, const util::guid_t& value);
  void SetBlob(const std::string& name, fast_buffer_ptr_t buffer);

  // "Argument [%1] was not found.", "Invalid argument type. Expected type: [%1]" and the buffer
  // device's "Attempted to read beyond buffer boundary." for a value too short for its type.
  bool GetArgBool(const std::string& name) const;
  std::uint16_t GetArgUInt16(const std::string& name) const;
  std::int32_t GetArgInt32(const std::string& name) const;
  std::uint32_t GetArgUInt32(const std::string& name) const;
  std::uint64_t GetArgUInt64(const std::string& name) const;
  std::string GetArgString(const std::string& name) const;
  util::guid_t GetArgGuid(const std::string& name) const;
  // "Argument is not a binary blob." for another tag.
  fast_buffer_ptr_t GetBlob(const std::string& name) const;

  // The getters by type, for templates.
  template <class T>
  T GetArg(const std::string& name) const;

  bool HasArg(const std::string& name) const { return m_args.count(name) != 0; }
  EArgType GetArgType(const std::string& name) const;
  const std::map<std::string, SArgument>& GetArgs() const { return m_args; }

  void Serialize(io::binary_stream_tt& stream) const;
  // Adds what it reads; a name read again replaces the earlier value. Reads nothing past 'z'.
  // A name or value that would take the container past kMaxReceivedBytes is refused before it
  // is read.
  void Deserialize(io::binary_stream_tt& stream);

 private:
  void Put(const std::string& name, EArgType type, fast_buffer_ptr_t value);
  const SArgument& Find(const std::string& name) const;
  const SArgument& FindTyped(const std::string& name, EArgType type, const std::type_info& valueType) const;

  std::map<std::string, SArgument> m_args;
};

using args_ptr_t = std::shared_ptr<CArgsContainer>;

template <>
inline bool CArgsContainer::GetArg<bool>(const std::string& name) const {
  return GetArgBool(name);
}
template <>
inline std::uint16_t CArgsContainer::GetArg<std::uint16_t>(const std::string& name) const {
  return GetArgUInt16(name);
}
template <>
inline std::int32_t CArgsContainer::GetArg<std::int32_t>(const std::string& name) const {
  return GetArgInt32(name);
}
template <>
inline std::uint32_t CArgsContainer::GetArg<std::uint32_t>(const std::string& name) const {
  return GetArgUInt32(name);
}
template <>
inline std::uint64_t CArgsContainer::GetArg<std::uint64_t>(const std::string& name) const {
  return GetArgUInt64(name);
}
template <>
inline std::string CArgsContainer::GetArg<std::string>(const std::string& name) const {
  return GetArgString(name);
}
template <>
inline util::guid_t CArgsContainer::GetArg<util::guid_t>(const std::string& name) const {
  return GetArgGuid(name);
}

}  // namespace stglib::pod::protocol
