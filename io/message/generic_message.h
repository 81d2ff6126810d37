// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "io/message/message.h"
#include "io/message/message_data.h"
#include "io/message/message_keys.h"

namespace io::message {

// A message of class 0: typed values under u32 keys, in ascending key order.
//
// Wire form (little-endian):
//   u8  0xEE marker
//   u32 L: bytes that follow in the block (identifier to end of last item)
//   u32 identifier 0x7783710F
//   u32 item count
//   items: u32 key, u8 type id, the value's buffer form (none for a Blob)
// then, after the block, every Blob item's device form in ascending key order.
class CGenericMessage : public IMessage {
 public:
  static constexpr std::uint8_t kMarker = 0xEE;
  static constexpr std::uint32_t kIdentifier = 0x7783710F;
  // Largest block accepted from a peer. The block holds scalars, texts and
  // GUIDs only (blob payloads follow it), so this is far above any real one.
  static constexpr std::uint32_t kMaxBlockLength = 64 * 1024 * 1024;

  CGenericMessage() = default;
  static std::shared_ptr<CGenericMessage> Create() { return std::make_shared<CGenericMessage>(); }

  // Replaces any earlier value; an empty pointer is refused.
  void Set(std::uint32_t key, std::shared_ptr<IMessageData> value);
  std::shared_ptr<IMessageData> Get(std::uint32_t key) const;
  // The stored value as the requested value class.
  template <class T>
  std::shared_ptr<T> Get(std::uint32_t key) const {
    auto value = Get(key);
    auto typed = std::dynamic_pointer_cast<T>(value);
    if (!typed) ThrowCastError(key, value->GetType(), T::kType);
    return typed;
  }
  std::shared_ptr<IMessageData> TryGet(std::uint32_t key) const;
  bool IsKeyExist(std::uint32_t key) const { return m_items.count(key) != 0; }
  void Remove(std::uint32_t key) { m_items.erase(key); }
  const std::map<std::uint32_t, std::shared_ptr<IMessageData>>& GetItems() const { return m_items; }

  // Exactly the bytes Serialize writes.
  std::uint32_t GetSize() const;

  std::uint32_t GetClass() const override { return kClassGeneric; }
  SMessageHeader GetHeader() const override { return {kClassGeneric, 0}; }
  void Serialize(binary_stream_tt& stream) const override;

  // The next message, or an empty pointer when the next byte is not the
  // marker (that one byte is consumed).
  static std::shared_ptr<CGenericMessage> Deserialize(binary_stream_tt& stream);
  // A new empty value of the type id.
  static std::shared_ptr<IMessageData> CreateByType(std::uint8_t type);

 private:
  [[noreturn]] static void ThrowCastError(std::uint32_t key, std::uint8_t stored, std::uint8_t requested);

  std::map<std::uint32_t, std::shared_ptr<IMessageData>> m_items;
};

}  // namespace io::message
