// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/io/io_dev.h"

namespace buffers {

// A resizable run of bytes.
class IDataBuffer {
 public:
  virtual ~IDataBuffer() = default;
  virtual std::uint8_t* GetData() = 0;
  virtual const std::uint8_t* GetData() const = 0;
  virtual std::uint64_t GetSize() const = 0;
  // Keeps the first min(old, new) bytes; added bytes are not initialised.
  virtual void Resize(std::uint64_t size) = 0;
};

// One malloc'ed block that always has kSpare bytes beyond the size it was
// last given room for, and never shrinks: growth within the capacity costs
// no reallocation.
class CFastBuffer : public IDataBuffer {
 public:
  static constexpr std::uint64_t kSpare = 256;

  CFastBuffer() = default;
  explicit CFastBuffer(std::uint64_t size);
  CFastBuffer(const void* source, std::uint64_t size);
  CFastBuffer(const CFastBuffer&) = delete;
  CFastBuffer& operator=(const CFastBuffer&) = delete;
  ~CFastBuffer() override;

  std::uint8_t* GetData() override { return m_data; }
  const std::uint8_t* GetData() const override { return m_data; }
  std::uint64_t GetSize() const override { return m_size; }
  void Resize(std::uint64_t size) override;

  // Like Resize, but reports every failure as a failed resize.
  void SetSize(std::uint64_t size);
  // New storage for `size` bytes; a block held before is released, its bytes are not kept.
  void Allocate(std::uint64_t size);
  void Zero();
  std::uint64_t GetCapacity() const { return m_capacity; }

 private:
  void TakeStorage(std::uint64_t size);
  void Reallocate(std::uint64_t size);

  std::uint8_t* m_data = nullptr;
  std::uint64_t m_capacity = 0;
  std::uint64_t m_size = 0;
};

// A window onto bytes [offset, offset + size) of a parent buffer; nothing is copied.
class CPartBuffer : public IDataBuffer {
 public:
  CPartBuffer(std::shared_ptr<IDataBuffer> parent, std::uint64_t offset, std::uint64_t size);

  // Asks the parent each time, so the window follows a parent that moved its bytes.
  std::uint8_t* GetData() override { return m_parent->GetData() + m_offset; }
  const std::uint8_t* GetData() const override { return m_parent->GetData() + m_offset; }
  std::uint64_t GetSize() const override { return m_size; }
  // Resizes the parent to offset + size.
  void Resize(std::uint64_t size) override;

 private:
  std::shared_ptr<IDataBuffer> m_parent;
  std::uint64_t m_offset;
  std::uint64_t m_size;
};

// A byte device over a shared data buffer with its own position: writes
// grow the buffer, reads stop at its end.
class CDataBufferIoDev : public io::io_dev_t {
 public:
  // Over a new, empty fast buffer.
  CDataBufferIoDev();
  explicit CDataBufferIoDev(std::shared_ptr<IDataBuffer> buffer);

  std::uint64_t Write(const void* source, std::uint64_t length) override;
  // Throws "Invalid current offset in fast buffer device." when another holder
  // of the buffer has made it shorter than the position.
  std::uint64_t Read(void* target, std::uint64_t length) override;

  std::shared_ptr<IDataBuffer> GetBuffer() const { return m_buffer; }
  std::uint64_t GetPosition() const { return m_position; }
  std::uint64_t GetRemaining() const;
  // A window from the position to the end of the buffer, sharing it.
  std::shared_ptr<CPartBuffer> GetRestAsPart() const;

 private:
  std::uint64_t m_position = 0;
  std::shared_ptr<IDataBuffer> m_buffer;
};

}  // namespace buffers
