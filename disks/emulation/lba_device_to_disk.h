// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disks/emulation/lba_device.h"
#include "io/disk/disk.h"

namespace disklib::emulation::adapters {

// A block device seen as a disk, so that it can sit among the emulator's
// disks. Unaligned requests go through one staging buffer under a lock of the
// adapter's own: the emulator is read from several threads at once.
class CLbaDeviceToDisk : public io::disk::disk_t {
 public:
  CLbaDeviceToDisk(std::shared_ptr<disk::ILbaDevice> device, std::uint32_t blockSize);

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  // Partial blocks are read, patched and written back.
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override { return "LBA device to disk adapter"; }
  std::uint64_t SafeGetDiskSize4Log() override { return GetDiskSize(); }
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t, std::uint64_t, const std::shared_ptr<io::ctk::ICtkSpec>&,
      const std::shared_ptr<io::CCoutMultiplexor>&) override {
    return nullptr;
  }
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>&) override {
    return nullptr;
  }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override;
  std::uint32_t GetLogicalSectorSize() override { return m_blockSize; }

 private:
  void CheckRange(std::uint64_t offset, std::uint64_t size);
  // The device's blocks covering [offset, offset + size): first block and count.
  void Cover(std::uint64_t offset, std::uint64_t size, std::uint64_t& first, std::uint32_t& count,
             std::uint64_t& skip) const;

  std::shared_ptr<disk::ILbaDevice> m_device;
  std::uint32_t m_alignment;
  std::mutex m_stagingLock;
  std::vector<std::uint8_t> m_staging;
  std::uint32_t m_blockSize;
};

}  // namespace disklib::emulation::adapters
