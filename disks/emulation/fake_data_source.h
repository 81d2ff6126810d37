// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A data source of zeros that takes as long to read as a medium of a given
// speed would: a stand-in for real volumes when an emulated disk is tried.

#include <cstdint>
#include <memory>
#include <string>

#include "io/disk/disk.h"

namespace disklib::emulation {

// The time a fake source reads and waits by; the tests put one of their own.
class IFakeSourceClock {
 public:
  virtual ~IFakeSourceClock() = default;
  // Milliseconds, low 32 bits: readings are compared by unsigned subtraction.
  virtual std::uint32_t GetTickMs() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
};

// The monotonic clock of the process.
std::shared_ptr<IFakeSourceClock> SystemFakeSourceClock();

// Immutable but for the clock's own state: as thread-safe as the clock.
class CFakeDataSource : public io::disk::disk_t {
 public:
  // A read speed of 0 reads without delay.
  CFakeDataSource(std::uint64_t length, std::uint64_t readSpeed,
                  std::shared_ptr<IFakeSourceClock> clock = SystemFakeSourceClock());

  // Zeros, then a wait until length / speed has passed since the read began.
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  // "Attempt to modify fake data source".
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override { return m_length; }
  std::string GetPath4Log() override { return "Fake data source"; }
  std::uint64_t SafeGetDiskSize4Log() override { return m_length; }
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t, std::uint64_t, const std::shared_ptr<io::ctk::ICtkSpec>&,
      const std::shared_ptr<io::CCoutMultiplexor>&) override {
    return nullptr;
  }
  std::shared_ptr<io::area::area_read_dev_t> TryCreateReader(std::uint64_t, std::uint64_t,
                                                             const std::shared_ptr<void>&, bool&) override {
    return nullptr;
  }
  std::shared_ptr<io::area::area_write_dev_t> TryCreateAreaWriter() override { return nullptr; }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) override {}
  // "Attempt to resize fake data source".
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override { return true; }
  std::uint32_t GetLogicalSectorSize() override { return 512; }
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t) override { return nullptr; }

 private:
  const std::uint64_t m_length;
  const std::uint64_t m_readSpeed;
  const std::shared_ptr<IFakeSourceClock> m_clock;
};

}  // namespace disklib::emulation
