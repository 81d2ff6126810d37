// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A memory device and a memory disk for the tests of the disk layer: both
// keep their bytes in memory, record every call and fail on request.

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/device.h"
#include "io/disk/disk.h"

namespace disks_test {

// Byte i of the test pattern.
inline std::uint8_t pattern_byte(std::uint64_t i) { return static_cast<std::uint8_t>(1 + (i * 7 + i / 4096) % 251); }

inline std::vector<std::uint8_t> pattern(std::uint64_t offset, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = pattern_byte(offset + i);
  return bytes;
}

// The calls and the bytes both fakes share. Calls from several threads are recorded in turn.
class mem_bytes_t {
 public:
  mem_bytes_t(std::uint64_t size, std::uint8_t fill) : bytes(size, fill) {}

  void ReadBytes(const char* what, void* buffer, std::uint64_t offset, std::uint64_t size) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(std::string(what) + " " + std::to_string(offset) + " " + std::to_string(size));
    if (readFailure) throw exc::runtime_exc_t(*readFailure);
    if (size > bytes.size() || offset > bytes.size() - size)
      throw exc::runtime_exc_t("The memory medium has no bytes [%1, +%2).", std::to_string(offset), std::to_string(size));
    if (size != 0) std::memcpy(buffer, bytes.data() + offset, size);
  }

  void WriteBytes(const char* what, const void* buffer, std::uint64_t offset, std::uint64_t size) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(std::string(what) + " " + std::to_string(offset) + " " + std::to_string(size));
    sources.push_back(buffer);
    if (size > bytes.size() || offset > bytes.size() - size)
      throw exc::runtime_exc_t("The memory medium has no bytes [%1, +%2).", std::to_string(offset), std::to_string(size));
    if (size != 0) std::memcpy(bytes.data() + offset, buffer, size);
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }

  std::mutex lock;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> calls;
  // The buffer of every write, in order.
  std::vector<const void*> sources;
  std::optional<std::string> readFailure;
};

// A device over memory.
class mem_device_t : public disklib::IDevice, public mem_bytes_t {
 public:
  explicit mem_device_t(std::uint64_t size, std::uint8_t fill = 0, std::string name = "mem.dev")
      : mem_bytes_t(size, fill), name(std::move(name)) {}

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override {
    ReadBytes("read", buffer, offset, size);
  }
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override {
    WriteBytes("write", buffer, offset, size);
  }
  std::uint64_t GetSize() override {
    if (sizeFailure) throw exc::runtime_exc_t("The device cannot tell its size.");
    return bytes.size();
  }
  std::uint32_t GetSectorSize() override { return sectorSize; }
  std::string GetName() override { return name; }

  std::string name;
  std::uint32_t sectorSize = 4096;
  bool sizeFailure = false;
};

// A disk over memory that holds writes back until flushed, as the image formats do. It answers
// TryCreateTracker and TryCreateDefinedBlockMask with what a test put in and records the
// arguments.
class mem_disk_t : public io::disk::flushable_disk_t, public mem_bytes_t {
 public:
  explicit mem_disk_t(std::uint64_t size, std::uint8_t fill = 0, std::string name = "mem.img")
      : mem_bytes_t(size, fill), name(std::move(name)) {}

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override {
    ReadBytes("read", buffer, offset, size);
  }
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override {
    WriteBytes("write", buffer, offset, size);
  }
  std::uint64_t GetDiskSize() override { return bytes.size(); }
  std::string GetPath4Log() override { return name; }
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& sink) override {
    trackerArgs = {dataSize, blockSize, spec.get(), sink.get()};
    return cursor;
  }
  void Resize(std::uint64_t) override { throw exc::runtime_exc_t("mem_disk_t: no resize"); }
  std::uint32_t GetLogicalSectorSize() override { return sectorSize; }
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize) override {
    maskBlockSize = blockSize;
    return definedMask;
  }
  bool IsFlushSupported() override { return flushSupported; }
  void Flush() override {
    ++flushes;
    if (flushFailure) throw exc::runtime_exc_t(*flushFailure);
  }

  struct tracker_args_t {
    std::uint64_t dataSize = 0;
    std::uint64_t blockSize = 0;
    const void* spec = nullptr;
    const void* sink = nullptr;
  };

  std::string name;
  std::uint32_t sectorSize = 512;
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> cursor;
  std::optional<tracker_args_t> trackerArgs;
  std::shared_ptr<cnt::CBlocksBitMask> definedMask;
  std::uint64_t maskBlockSize = 0;
  bool flushSupported = true;
  std::optional<std::string> flushFailure;
  int flushes = 0;
};

}  // namespace disks_test
