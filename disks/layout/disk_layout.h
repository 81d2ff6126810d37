// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The partition layout of a disk: an MBR with its extended boot record chain,
// or a GPT behind a protective MBR. Only the primary GPT header and entry
// array are read. Every field read from the disk is checked before it sizes a
// read or a loop.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace io::disk {
class disk_t;
}

namespace disklib {
class IDevice;
}

namespace disklib::layout {

using guid_bytes_t = std::array<std::uint8_t, 16>;

// Bounds of what a damaged table may make the parser walk or allocate.
inline constexpr std::uint32_t kMaxExtendedBootRecords = 128;
inline constexpr std::uint32_t kMaxGptEntries = 65536;

struct SMbrPartition {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t index = 0;
  std::uint8_t type = 0;
  bool bootable = false;
};

// Primary partitions in table order, then the logical ones in chain order.
class CMbrDiskLayout {
 public:
  std::vector<SMbrPartition> partitions;
  std::uint32_t diskSignature = 0;
};

struct SGptPartition {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Position in the entry array: unused entries keep their numbers.
  std::uint32_t index = 0;
  guid_bytes_t typeGuid{};
  guid_bytes_t uniqueGuid{};
  std::uint64_t attributes = 0;
  // UTF-8, the printable code units of the entry's name only.
  std::string name;
};

class CGptDiskLayout {
 public:
  std::vector<SGptPartition> partitions;
  // As stored at byte 56 of the header.
  guid_bytes_t diskGuid{};
};

enum : std::int32_t { kLayoutNone = 0, kLayoutMbr = 1, kLayoutGpt = 2 };

class CDiskLayout {
 public:
  CDiskLayout(std::uint64_t deviceSize, std::uint32_t sectorSize)
      : m_deviceSize(deviceSize), m_sectorSize(sectorSize) {}

  // "Cannot interpret layout %1 as MBR" unless the kind is MBR: a GPT disk's
  // protective MBR is not handed out as its layout.
  std::shared_ptr<CMbrDiskLayout> GetMbrLayout() const;
  // "Cannot interpret layout %1 as GPT" unless the kind is GPT.
  std::shared_ptr<CGptDiskLayout> GetGptLayout() const;

  std::int32_t GetKind() const { return m_kind; }
  std::uint64_t GetDeviceSize() const { return m_deviceSize; }
  std::uint32_t GetLogicalSectorSize() const { return m_sectorSize; }

  std::shared_ptr<CMbrDiskLayout> m_mbr;
  std::shared_ptr<CGptDiskLayout> m_gpt;
  std::int32_t m_kind = kLayoutNone;

 private:
  std::uint64_t m_deviceSize;
  std::uint32_t m_sectorSize;
};

// Reads the layout of the disk. A disk without a recognised layout is kind 0,
// no error; a damaged MBR is logged and counts as none; a damaged GPT fails.
std::shared_ptr<CDiskLayout> LoadDiskLayout(const std::shared_ptr<io::disk::disk_t>& disk);
std::shared_ptr<CDiskLayout> LoadDiskLayout(const std::shared_ptr<IDevice>& device);

}  // namespace disklib::layout
