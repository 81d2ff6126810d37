// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/io/array.h"
#include "core/io/host_file.h"
#include "core/io/mem_stream.h"


// The metadata of an empty virtual disk in the hosted sparse extent format
// (version 1, redundant grain directory): header, embedded descriptor of a
// "monolithicSparse" disk, the redundant and the primary grain directory
// with all their grain tables (every entry 0: no grain allocated) and zero
// padding up to the first grain boundary. Grains are appended later by
// whoever stores data. Numbers on disk are little-endian; sizes and offsets
// are in 512-byte sectors unless said.
namespace io::disk {

inline constexpr std::uint64_t kSparseSectorSize = 512;

// A grain directory with its grain tables for a disk size (bytes) and a
// grain size (sectors). The tables lie right behind their directory, one
// after another.
class grain_directory_layout_t {
 public:
  static constexpr std::uint64_t kEntriesPerGrainTable = 512;
  static constexpr std::uint64_t kEntrySize = 4;
  static constexpr std::uint64_t kGrainTableSectors = kEntriesPerGrainTable * kEntrySize / kSparseSectorSize;
  static constexpr std::uint64_t kGrainTableBytes = kEntriesPerGrainTable * kEntrySize;

  // The grain size must not be 0.
  grain_directory_layout_t(std::uint64_t diskSize, std::uint64_t grainSize);

  std::uint64_t GetGrains() const { return m_grains; }
  std::uint64_t GetGrainTables() const { return m_grainTables; }
  // The directory itself.
  std::uint64_t GetDirectorySectors() const { return m_directorySectors; }
  // The directory and all its grain tables.
  std::uint64_t GetDirectoryWithTablesSectors() const {
    return m_directorySectors + m_grainTables * kGrainTableSectors;
  }
  std::uint64_t GetDirectoryBytes() const { return GetDirectoryWithTablesSectors() * kSparseSectorSize; }

  // The directory at the given sector, with its tables, as one zero-filled
  // array with the directory's entries set.
  std::shared_ptr<cnt::array_t<char>> Build(std::uint64_t directoryOffset) const;
  // The directory alone, entries set.
  cnt::array_t<char> BuildDirectory(std::uint64_t directoryOffset) const;
  // The same bytes as Build straight to the file at its current offset: the
  // directory, then one zero block per grain table.
  void WriteToFile(std::uint64_t directoryOffset, host_file_t& file) const;

 private:
  // Entry i: the sector of grain table i.
  void FillEntries(std::uint64_t directoryOffset, char* directory) const;

  std::uint64_t m_grains;
  std::uint64_t m_grainTables;
  std::uint64_t m_directorySectors;
};

// The embedded descriptor of a monolithic sparse disk.
class hosted_sparse_descriptor_t {
 public:
  hosted_sparse_descriptor_t(std::string sparseName, std::uint64_t diskSize);

  // The descriptor text, no terminating zero. A disk size that is not a
  // whole number of sectors fails.
  std::shared_ptr<cnt::array_t<char>> Compose() const;

 private:
  std::string m_sparseName;
  std::uint64_t m_diskSize;
};

// Where the metadata goes, strictly in sequence from the start: a byte
// array (through a memory device) or an open file (at its offset).
class hosted_sparse_sink_t {
 public:
  explicit hosted_sparse_sink_t(std::shared_ptr<cnt::array_t<char>> buffer);
  explicit hosted_sparse_sink_t(host_file_ptr_t file);

  void Write(std::uint64_t length, const void* data);
  // Memory mode: room for this many bytes in all, so that the array does
  // not grow by copying; file mode: nothing.
  void Reserve(std::uint64_t bytes);
  bool IsInMemory() const { return m_inMemory; }
  // "[Monosparse] File writer for the specified image is not available." in memory mode.
  host_file_t& GetFile() const;

 private:
  bool m_inMemory;
  std::shared_ptr<mem_dev_tt<>> m_memory;
  host_file_ptr_t m_file;
};

// The metadata plan of one serialisation.
struct hosted_sparse_layout_t {
  static constexpr std::uint64_t kHeaderBytes = 512;
  static constexpr std::uint64_t kMinDescriptorSectors = 20;

  std::uint64_t headerOffset = 0;
  std::uint64_t headerSectors = 0;
  std::array<std::uint8_t, kHeaderBytes> header{};
  std::uint64_t descriptorOffset = 0;
  std::uint64_t descriptorSectors = 0;
  std::shared_ptr<cnt::array_t<char>> descriptor;
  std::uint64_t redundantDirectoryOffset = 0;
  std::uint64_t directoryOffset = 0;
  // One directory with all its tables.
  std::uint64_t directorySectors = 0;
  std::uint64_t metadataEnd = 0;
  std::uint64_t grainPadding = 0;

  // The sector of the first grain: the whole metadata.
  std::uint64_t GetOverhead() const { return metadataEnd + grainPadding; }
};

// The description of an empty hosted sparse image; immutable. Every
// Serialize or CreateExtent builds a fresh layout and descriptor (with a
// fresh CID). Grain directory entries are 32-bit sector numbers, so the
// metadata must end below sector 2^32.
class hosted_sparse_image_t {
 public:
  // The grain size must be 1 to 2^32 - 1 sectors. With alignToGrain the disk
  // size is rounded up to whole grains.
  hosted_sparse_image_t(std::string sparseName, std::uint64_t diskSize, std::uint64_t grainSize, bool alignToGrain);

  // The whole metadata (header through grain padding) in a new array of
  // exactly overhead x 512 bytes.
  std::shared_ptr<cnt::array_t<char>> Serialize() const;
  // Writes the whole metadata into the file at the path from offset 0,
  // creating the file when missing. An existing file ends right after the
  // metadata: nothing of its earlier content remains past it.
  void CreateExtent(const std::string& path) const;

  // Sectors missing from `sectors` to the next whole grain (0 when aligned).
  std::uint64_t GetGrainPadding(std::uint64_t sectors) const;
  // The byte count rounded up to whole grains; `remainder` gets the bytes
  // past the last whole grain (0 when aligned).
  std::uint64_t AlignToGrain(std::uint64_t bytes, std::uint64_t& remainder) const;

  // The plan with the header filled in.
  hosted_sparse_layout_t ComposeLayout() const;

  const std::string& GetSparseName() const { return m_sparseName; }
  std::uint64_t GetDiskSize() const { return m_diskSize; }
  std::uint64_t GetGrainSize() const { return m_grainSize; }

 private:
  void FillHeader(hosted_sparse_layout_t& layout) const;
  void WriteImage(hosted_sparse_sink_t& sink) const;

  std::string m_sparseName;
  std::uint64_t m_diskSize;
  std::uint64_t m_grainSize;
};

}  // namespace io::disk
