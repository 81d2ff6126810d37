// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace io::message {
class IMessageDevice;
}

namespace disklib {

// A block of bytes that can be read, written and measured: what the disk
// emulation builds its layouts of. Unlike a disk it takes the buffer first
// (buffer, offset, size). Always created under shared ownership, so that it
// can hand out a shared pointer to itself.
class IDevice : public std::enable_shared_from_this<IDevice> {
 public:
  IDevice() = default;
  IDevice(const IDevice&) = delete;
  IDevice& operator=(const IDevice&) = delete;
  virtual ~IDevice() = default;

  // Exactly size bytes at offset, or an exception.
  virtual void Read(void* buffer, std::uint64_t offset, std::uint64_t size) = 0;
  virtual void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) = 0;
  virtual std::uint64_t GetSize() = 0;
  // The logical sector size in bytes.
  virtual std::uint32_t GetSectorSize() = 0;
  // Names the device in log lines.
  virtual std::string GetName() = 0;
  // A hook no device gives a body.
  virtual void OnReserved() {}
  // A message-driven front of this device: by default a new
  // CDevice2MessageDeviceAdapter over it. A device not held by a shared
  // pointer is refused.
  virtual std::shared_ptr<io::message::IMessageDevice> CreateMessageDevice();
};

}  // namespace disklib
