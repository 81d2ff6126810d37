// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace io {
class io_dev_t;
}

namespace io::message {

class CSerializationStream;

// Type ids of the message values; they travel on the wire.
enum : std::uint8_t {
  kTypeBlob = 1,
  kTypeInt8 = 2,
  kTypeUInt8 = 3,
  kTypeInt16 = 4,
  kTypeUInt16 = 5,
  kTypeInt32 = 6,
  kTypeUInt32 = 7,
  kTypeInt64 = 8,
  kTypeUInt64 = 9,
  kTypeFloat32 = 10,
  kTypeFloat64 = 11,
  kTypeString = 12,
  kTypeWString = 13,
  kTypeGuid = 14,
  kTypeBoolean = 15,
};

// The class name of a type id ("Int8", "Blob", ...); "Unknown" for others.
const char* GetTypeName(std::uint8_t type);

// One typed value of a message. Its binary form is the same in a buffer
// (Serialize / Deserialize) and on a device (Write / Read); every count
// read from either is checked before it sizes anything.
class IMessageData {
 public:
  IMessageData() = default;
  IMessageData(const IMessageData&) = default;
  IMessageData& operator=(const IMessageData&) = default;
  virtual ~IMessageData() = default;

  virtual std::uint8_t GetType() const = 0;
  // Bytes of the binary form.
  virtual std::uint32_t GetSize() const = 0;
  virtual void Serialize(CSerializationStream& stream) const = 0;
  virtual void Deserialize(CSerializationStream& stream) = 0;
  virtual void Write(io_dev_t& device) const = 0;
  virtual void Read(io_dev_t& device) = 0;
  virtual std::string ToString() const = 0;
};

using message_data_ptr_t = std::shared_ptr<IMessageData>;

}  // namespace io::message
