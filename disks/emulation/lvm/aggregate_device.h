// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "disks/device.h"

namespace disklib::emulation {

// Devices placed at fixed offsets of one larger device; what lies between
// them is void: it reads as zeros and refuses writes. Devices are attached
// before use and never removed, so reads from several threads only meet in
// the attached devices.
class CAggregateDevice : public IDevice {
 public:
  static constexpr std::uint32_t kSectorSize = 512;

  explicit CAggregateDevice(std::uint64_t size) : m_size(size) {}

  // Refuses a device that is empty, reaches past the end or overlaps one
  // attached before.
  void Attach(const std::shared_ptr<IDevice>& device, std::uint64_t start);

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override;
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t GetSize() override { return m_size; }
  std::uint32_t GetSectorSize() override { return kSectorSize; }
  std::string GetName() override { return "aggregate device"; }

 private:
  struct attached_t {
    std::shared_ptr<IDevice> device;
    std::uint64_t size;
  };
  template <class Piece, class Void>
  void Walk(std::uint64_t offset, std::uint64_t size, Piece&& piece, Void&& gap);

  std::uint64_t m_size;
  std::map<std::uint64_t, attached_t> m_devices;
};

}  // namespace disklib::emulation
