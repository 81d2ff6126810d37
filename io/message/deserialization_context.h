#pragma once

namespace io::message {

// The registry of message factories by message class. The runtime context
// creates one, empty, and hands out shared copies; registration and lookup
// come with the message layer.
class CMessageDeserializationContext {
 public:
  CMessageDeserializationContext() = default;
  CMessageDeserializationContext(const CMessageDeserializationContext&) = delete;
  CMessageDeserializationContext& operator=(const CMessageDeserializationContext&) = delete;
};

}  // namespace io::message
