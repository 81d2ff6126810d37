// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/generic_message.h"

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"
#include "io/message/blob.h"
#include "io/message/values.h"

namespace io::message {

namespace {

constexpr std::uint64_t kHeaderLength = 13;  // marker, L, identifier, count
constexpr std::uint64_t kItemHead = 5;       // key, type id

// Bytes after the L field: identifier, count and every item (blob items without payload).
std::uint64_t BlockLength(const std::map<std::uint32_t, std::shared_ptr<IMessageData>>& items) {
  // Starts at 8 for the identifier and the count. A value whose GetSize is 4 then adds 9, while a
  // Blob adds just its 5 head bytes, whatever its payload.
  std::uint64_t length = 8;
  for (const auto& [key, value] : items) {
    length += kItemHead;
    if (value->GetType() != kTypeBlob) length += value->GetSize();
  }
  return length;
}

}  // namespace

void CGenericMessage::Set(std::uint32_t key, std::shared_ptr<IMessageData> value) {
  // BlockLength, GetSize and Serialize dereference each stored value without a test, so null must
  // not get into the map.
  if (!value) throw exc::runtime_exc_t("CGenericMessage::Set(): Incorrect parameter <value: {null}>");
  m_items[key] = std::move(value);
}

std::shared_ptr<IMessageData> CGenericMessage::Get(std::uint32_t key) const {
  const auto found = m_items.find(key);
  if (found == m_items.end())
    throw exc::runtime_exc_t("CGenericMessage::Get(): Key '" + GetKeyName(key) + "' not exists");
  return found->second;
}

// Unlike Get, a missing key is a normal result here and gives an empty pointer.
std::shared_ptr<IMessageData> CGenericMessage::TryGet(std::uint32_t key) const {
  const auto found = m_items.find(key);
  return found == m_items.end() ? nullptr : found->second;
}

void CGenericMessage::ThrowCastError(std::uint32_t key, std::uint8_t stored, std::uint8_t requested) {
  throw exc::runtime_exc_t("CGenericMessage::Get<>(): Failed to cast key '" + GetKeyName(key) + "' with type {" +
                           GetTypeName(stored) + "} to {" + GetTypeName(requested) + "}");
}

std::uint32_t CGenericMessage::GetSize() const {
  // Summed in 64 bits so the total cannot wrap before the checked cast. One Blob of 10 bytes gives
  // 13 + 5 + 14 = 32: an 18-byte block, then the 4-byte prefix and 10 payload bytes.
  std::uint64_t size = kHeaderLength;
  for (const auto& [key, value] : m_items) size += kItemHead + value->GetSize();
  return util::checked_cast<std::uint32_t>(size);
}

void CGenericMessage::Serialize(binary_stream_tt& stream) const {
  // The block gets 5 bytes more than this: the marker and the length field itself, which the
  // length does not count.
  const std::uint64_t length = BlockLength(m_items);
  // A block past the Blob maximum fails here, before anything is written.
  auto block = std::make_shared<Blob>(length + 5, true);
  CSerializationStream out(block);
  const std::uint8_t marker = kMarker;
  const auto length32 = static_cast<std::uint32_t>(length);
  const std::uint32_t identifier = kIdentifier;
  const auto count = static_cast<std::uint32_t>(m_items.size());
  out.Write(&marker, 1);
  out.Write(&length32, 4);
  out.Write(&identifier, 4);
  out.Write(&count, 4);
  for (const auto& [key, value] : m_items) {
    const std::uint8_t type = value->GetType();
    out.Write(&key, 4);
    out.Write(&type, 1);
    // The block was sized from GetSize, so a value must serialise to exactly that many bytes.
    // Writing more would run into the stream's bound and throw.
    if (type != kTypeBlob) value->Serialize(out);
  }
  // The block goes out in one piece once complete, so an item that fails to serialise leaves the
  // target stream untouched.
  stream.WriteExact(block->GetData(), block->GetLength());
  // The map iterates in the same key order as above, so payloads follow in the order of their
  // heads. The reader matches them by that order alone, as payloads carry no key.
  for (const auto& [key, value] : m_items) {
    if (value->GetType() == kTypeBlob) value->Write(stream);
  }
}

// Once the marker has matched, each failure throws and leaves the stream partway through the
// message.
std::shared_ptr<CGenericMessage> CGenericMessage::Deserialize(binary_stream_tt& stream) {
  const auto marker = stream.ReadValue<std::uint8_t>();
  if (marker != kMarker) return nullptr;
  const auto length = stream.ReadValue<std::uint32_t>();
  // Lengths 1 to 7 get past this test but end in the stream's underflow error: with 6, the
  // identifier is read and 2 bytes remain for the 4-byte count.
  if (length == 0) throw exc::runtime_exc_t("Failed to read from stream");
  // The length is a signed 32-bit count on the wire: the high bit makes it a
  // huge size that fails the Blob maximum.
  const auto size = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(length)));
  // Tested ahead of the tighter block limit, so 0xFFFFFFFF reports the Blob maximum, while
  // 67108865 reports the block maximum.
  if (size > Blob::kMaxSize)
    throw exc::runtime_exc_t("Failed to create blob. Max blob size: [%1], New blob size: [%2]", Blob::kMaxSize, size);
  if (size > kMaxBlockLength)
    throw exc::runtime_exc_t("CGenericMessage::Deserialize(): Message block length (%1) exceeds the maximum (%2).",
                             size, kMaxBlockLength);

  auto block = std::make_shared<Blob>();
  read_bounded(stream, size, [&block](std::uint64_t n) {
    block->Resize(n);
    return block->GetData();
  });

  CSerializationStream in(block);
  std::uint32_t identifier = 0;
  in.Read(&identifier, 4);
  if (identifier != kIdentifier)
    throw exc::runtime_exc_t("CGenericMessage::Deserialize(): Identifier of {CGenericMessage} class is incorrect");
  std::uint32_t count = 0;
  in.Read(&count, 4);
  auto message = Create();
  // Every item takes at least its 5 head bytes from the block, so a damaged
  // count ends at the block's end.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t key = 0;
    std::uint8_t type = 0;
    in.Read(&key, 4);
    in.Read(&type, 1);
    auto value = CreateByType(type);
    if (type == kTypeBlob) {
      // The whole block has already been taken from the device stream, which therefore stands at
      // the next unread payload. Reading it now, while walking the heads, keeps both in step.
      value->Read(stream);
    } else {
      value->Deserialize(in);
    }
    // If a key occurs twice, the later value replaces the earlier one.
    message->Set(key, std::move(value));
  }
  return message;
}

// An unknown id has to throw: the item head carries no length, so the reader could not skip the
// value to find the next item.
std::shared_ptr<IMessageData> CGenericMessage::CreateByType(std::uint8_t type) {
  switch (type) {
    case kTypeBlob:
      return Blob::Create();
    case kTypeInt8:
      return Int8::Create();
    case kTypeUInt8:
      return UInt8::Create();
    case kTypeInt16:
      return Int16::Create();
    case kTypeUInt16:
      return UInt16::Create();
    case kTypeInt32:
      return Int32::Create();
    case kTypeUInt32:
      return UInt32::Create();
    case kTypeInt64:
      return Int64::Create();
    case kTypeUInt64:
      return UInt64::Create();
    case kTypeFloat32:
      return Float32::Create();
    case kTypeFloat64:
      return Float64::Create();
    case kTypeString:
      return String::Create();
    case kTypeWString:
      return WString::Create();
    case kTypeGuid:
      return Guid::Create();
    case kTypeBoolean:
      return Boolean::Create();
    default:
      throw exc::runtime_exc_t(
          "CGenericMessage::CreateByType(): Failed to create message data item. Unknown type specified '" +
          util::to_str(type) + "'.");
  }
}

}  // namespace io::message
