// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace io {
class binary_stream_tt;
}

namespace io::message {

// Message classes; only the generic and the exception message are implemented.
enum : std::uint32_t {
  kClassGeneric = 0,
  kClassException = 1,
  kClassNasMainExtent = 100,
  kClassNasMainMetaExtent = 101,
  kClassNasMainDataExtent = 102,
  kClassNasSecondaryExtent = 103,
  kClassNasSecondaryMetaExtent = 104,
  kClassNasSecondaryDataExtent = 105,
  kClassNasProxy = 106,
  kClassNasMaster = 107,
};

// Sent with every message, ahead of its body, by whatever framing carries it.
struct SMessageHeader {
  std::uint32_t message_class = 0;
  std::uint64_t sequence = 0;
  bool operator==(const SMessageHeader&) const = default;
};

// "Generic message", ..., or "Unknown message class (N)".
std::string GetMessageClassName(std::uint32_t message_class);

// A message body of one class. Messages are held by shared pointers and used
// by one thread at a time.
class IMessage {
 public:
  IMessage() = default;
  IMessage(const IMessage&) = delete;
  IMessage& operator=(const IMessage&) = delete;
  virtual ~IMessage() = default;

  virtual std::uint32_t GetClass() const = 0;
  virtual SMessageHeader GetHeader() const = 0;
  virtual void Serialize(binary_stream_tt& stream) const = 0;
  // "Class: <class name>, Sequence: <sequence>".
  virtual std::string ToString() const;
};

using message_ptr_t = std::shared_ptr<IMessage>;

}  // namespace io::message
