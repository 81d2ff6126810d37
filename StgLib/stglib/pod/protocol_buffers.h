// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/io/binary_stream.h"
#include "core/io/io_dev.h"

// The memory buffers and streams in which the remote-object protocol builds every value, blob and
// packet before anything reaches a connection. None of these classes locks: one thread at a time.
namespace stglib::pod::protocol {

// One block of heap memory with a used length. Every (re)allocation takes the needed length plus
// kSlack, so a buffer grows that far after its last allocation without moving; the reservation
// grows by steps, not by doubling. Content beyond what was written is not initialised.
class CFastBuffer {
 public:
  static constexpr std::uint64_t kSlack = 0x4000;

  // "Unable to allocate memory buffer. Requested size: [%1]." when the memory cannot be had.
  explicit CFastBuffer(std::uint64_t length);
  ~CFastBuffer();
  CFastBuffer(const CFastBuffer&) = delete;
  CFastBuffer& operator=(const CFastBuffer&) = delete;

  char* GetData() const { return m_memory; }
  std::uint64_t GetSize() const { return m_length; }
  std::uint64_t GetReservation() const { return m_reservation; }
  // Above the reservation the block moves to n + kSlack ("Failed to resize buffer. New size:
  // [%1]." leaves it as it was); a smaller n only lowers the length.
  void Resize(std::uint64_t n);

 private:
  char* m_memory = nullptr;
  std::uint64_t m_reservation = 0;
  std::uint64_t m_length = 0;
};

using fast_buffer_ptr_t = std::shared_ptr<CFastBuffer>;

// Reads and writes a CFastBuffer from its first byte on; the position only moves forward. A read
// is all or nothing: past the length it throws "Attempted to read beyond buffer boundary.", the
// message every short value of a container reports, which is why it does not tell what remains.
class CFastBufferIoDev : public io::io_dev_t {
 public:
  // A new empty buffer with kSlack reserved.
  CFastBufferIoDev();
  explicit CFastBufferIoDev(fast_buffer_ptr_t buffer);

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Grows the buffer to the end of the write; never shortens it.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // The bytes after the position. Deliberately not the device's Remaining(): the stream would then
  // refuse a short value with its own text instead of this device's.
  std::uint64_t GetRemaining() const;

  const fast_buffer_ptr_t& GetBuffer() const { return m_buffer; }

 private:
  fast_buffer_ptr_t m_buffer;
  std::uint64_t m_position = 0;
};

// A binary stream over a CFastBufferIoDev: write values and take the bytes with GetBuffer, or open
// it on received bytes and read values from offset 0.
class CFastBufferStream : public io::binary_stream_tt {
 public:
  CFastBufferStream();
  explicit CFastBufferStream(const fast_buffer_ptr_t& buffer);

  // "Failed to cast binary stream device to memory RW device object." over another device.
  fast_buffer_ptr_t GetBuffer() const;
  // The bytes not yet read; the same failure over another device.
  std::uint64_t GetRemaining() const;

 private:
  const CFastBufferIoDev& Device() const;
};

// Sits between a packet writer and the connection: writes under kDirectWriteSize are gathered in
// memory and handed on as one write at the next flush, read, large write or destruction; a large
// write goes straight to the target after what is pending, so order is kept.
class COptimizedBufferIoDev : public io::io_dev_t {
 public:
  static constexpr std::uint64_t kDirectWriteSize = 1536;

  explicit COptimizedBufferIoDev(std::shared_ptr<io::io_dev_t> target);
  // A failing final flush is logged, never thrown.
  ~COptimizedBufferIoDev() override;

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  void Flush();

 private:
  std::shared_ptr<io::io_dev_t> m_target;
  std::shared_ptr<CFastBufferIoDev> m_pending;
};

class COptimizedBufferedStream : public io::binary_stream_tt {
 public:
  explicit COptimizedBufferedStream(std::shared_ptr<io::io_dev_t> target);

  // "Failed to cast binary stream device to buffered device object." over another device.
  void Flush();
};

}  // namespace stglib::pod::protocol
