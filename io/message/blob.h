// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/message/message_data.h"

namespace io::message {

// The byte-block message value (type 1): a buffer from the C heap (malloc /
// realloc / free), also the scratch buffer of message serialisation.
// Length never exceeds capacity; shrinking keeps the memory.
// Binary form: u32 length, then the bytes.
class Blob : public IMessageData {
 public:
  // 0x7FFFFFFB: four less than the largest signed 32-bit value, so a blob's
  // length and its u32 prefix always fit a signed 32-bit count.
  static constexpr std::uint64_t kMaxSize = 2147483643;
  static constexpr std::uint8_t kType = kTypeBlob;

  Blob() = default;
  // `size` bytes, zero-filled whatever `zero_fill` says (this build always clears).
  Blob(std::uint64_t size, bool zero_fill);
  Blob(std::uint64_t size, std::uint8_t fill_byte);
  Blob(const void* data, std::uint64_t size);
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  ~Blob() override;

  static std::shared_ptr<Blob> Create() { return std::make_shared<Blob>(); }
  static std::shared_ptr<Blob> Create(const void* data, std::uint64_t size) {
    return std::make_shared<Blob>(data, size);
  }

  std::uint8_t* GetData() { return m_data; }
  const std::uint8_t* GetData() const { return m_data; }
  std::uint64_t GetLength() const { return m_length; }
  std::uint64_t GetCapacity() const { return m_capacity; }

  // Growing past the capacity reallocates to exactly `n` (new bytes not
  // cleared); within the capacity it exposes what the bytes held before.
  void Resize(std::uint64_t n);
  void Reserve(std::uint64_t n);
  // Forgets the buffer without freeing it: whoever took GetData() owns it.
  void Detach();

  std::uint8_t GetType() const override { return kTypeBlob; }
  std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(m_length + 4); }
  void Serialize(CSerializationStream& stream) const override;
  void Deserialize(CSerializationStream& stream) override;
  void Write(io_dev_t& device) const override;
  void Read(io_dev_t& device) override;
  std::string ToString() const override;

 private:
  void Allocate(std::uint64_t size);

  std::uint8_t* m_data = nullptr;
  std::uint64_t m_length = 0;
  std::uint64_t m_capacity = 0;
};

// A bounded cursor over a Blob's bytes for one serialisation or parse pass.
// The blob's length is taken once; the stream never resizes it. A failed
// transfer changes nothing.
class CSerializationStream {
 public:
  explicit CSerializationStream(std::shared_ptr<Blob> blob);

  void Write(const void* src, std::uint64_t length);
  void Read(void* dst, std::uint64_t length);

  std::int32_t GetPosition() const { return m_position; }
  std::int32_t GetSize() const { return m_size; }
  std::uint64_t GetRemaining() const { return static_cast<std::uint64_t>(m_size - m_position); }

 private:
  std::shared_ptr<Blob> m_blob;
  std::uint8_t* m_cursor = nullptr;
  std::int32_t m_position = 0;
  std::int32_t m_size = 0;
};

// The stream's own "not enough data" error, for readers that refuse a
// length before they allocate for it.
[[noreturn]] void throw_stream_underflow();

}  // namespace io::message
