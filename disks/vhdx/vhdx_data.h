// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disks/vhdx/vhdx_bat.h"
#include "disks/vhdx/vhdx_bitmap_cache.h"
#include "disks/vhdx/vhdx_partition.h"
#include "disks/vhdx/vhdx_storage.h"

// Payload reads and writes of a VHDX image, block by block, taking what a
// differencing image does not hold from its parent. None of these classes
// has a lock: the disk lets one request at a time use them.
namespace disklib::vhdx::data {

// The parent of a differencing image, as the readers and writers use it.
class IVhdxParentDisk {
 public:
  virtual ~IVhdxParentDisk() = default;
  virtual std::uint64_t DiskSize() = 0;
  virtual void DiskRead(std::uint64_t offset, void* buffer, std::uint32_t length) = 0;
  virtual void DiskReadAsync(std::uint64_t offset, void* buffer, std::uint32_t length,
                             const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) = 0;
};

using parent_ptr_t = std::shared_ptr<IVhdxParentDisk>;

// A request in progress; the chunk is the part inside the current block.
struct SVhdxDataCursor {
  SVhdxDataCursor(std::uint32_t blockSize, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t size);

  void Advance(std::uint32_t distance);
  // "Request offset: [..]. Data size: [..]." at this moment.
  std::string ToString() const;

  std::uint32_t blockSize;
  std::uint64_t offset;
  std::uint8_t* buffer;
  std::uint32_t remaining;
  std::uint32_t inBlockOffset = 0;
  std::uint32_t chunkLength = 0;

 private:
  void Derive();
};

class IVhdxDataReader {
 public:
  virtual void Read(SVhdxDataCursor& cursor) = 0;
  virtual void ReadAsync(SVhdxDataCursor& cursor, const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) = 0;
  virtual ~IVhdxDataReader() = default;
};

class IVhdxDataWriter {
 public:
  virtual void Write(SVhdxDataCursor& cursor) = 0;
  virtual ~IVhdxDataWriter() = default;
};

// New payload blocks, from the storage allocator.
class CVhdxBlockAllocator {
 public:
  // The parent and the bitmap cache are empty for a disk without parent.
  CVhdxBlockAllocator(base::partition_ptr_t partition, std::uint32_t blockSize, std::uint64_t chunkRatio,
                      parent_ptr_t parent, region::bat_ptr_t bat, region::storage_allocator_ptr_t storage,
                      region::bitmap_cache_ptr_t bitmapCache = nullptr);

  std::uint64_t AllocateFullyPresentBlock(region::CVhdxBatEntry& entry);
  // A differencing block's first write of [offset, offset + length).
  std::uint64_t AllocateBlock(std::uint64_t offset, std::uint64_t length, region::CVhdxBatEntry& entry);

 private:
  std::uint64_t NewOrExistingArea(const region::CVhdxBatEntry& entry);

  base::partition_ptr_t m_partition;
  std::uint32_t m_blockSize;
  std::uint64_t m_chunkRatio;
  parent_ptr_t m_parent;
  region::bat_ptr_t m_bat;
  region::storage_allocator_ptr_t m_storage;
  region::bitmap_cache_ptr_t m_bitmapCache;
};

using block_allocator_ptr_t = std::shared_ptr<CVhdxBlockAllocator>;

class CBaseVhdxDataReader : public IVhdxDataReader {
 public:
  CBaseVhdxDataReader(base::partition_ptr_t partition, region::bat_ptr_t bat);
  void Read(SVhdxDataCursor& cursor) override;
  void ReadAsync(SVhdxDataCursor& cursor, const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override;

 private:
  base::partition_ptr_t m_partition;
  region::bat_ptr_t m_bat;
};

class CDiffVhdxDataReader : public IVhdxDataReader {
 public:
  CDiffVhdxDataReader(std::uint32_t blockSize, std::uint32_t sectorSize, base::partition_ptr_t partition,
                      region::bat_ptr_t bat, region::bitmap_cache_ptr_t bitmapCache, parent_ptr_t parent);
  void Read(SVhdxDataCursor& cursor) override;
  void ReadAsync(SVhdxDataCursor& cursor, const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override;

 private:
  void ReadPartiallyPresent(const SVhdxDataCursor& cursor, std::uint64_t blockOffset,
                            const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task);

  std::uint32_t m_blockSize;
  std::uint32_t m_sectorSize;
  base::partition_ptr_t m_partition;
  region::bat_ptr_t m_bat;
  region::bitmap_cache_ptr_t m_bitmapCache;
  parent_ptr_t m_parent;
};

class CBaseVhdxDataWriter : public IVhdxDataWriter {
 public:
  CBaseVhdxDataWriter(base::partition_ptr_t partition, block_allocator_ptr_t allocator, region::bat_ptr_t bat);
  void Write(SVhdxDataCursor& cursor) override;

 private:
  base::partition_ptr_t m_partition;
  block_allocator_ptr_t m_allocator;
  region::bat_ptr_t m_bat;
};

class CDiffVhdxDataWriter : public IVhdxDataWriter {
 public:
  CDiffVhdxDataWriter(std::uint32_t blockSize, std::uint32_t sectorSize, base::partition_ptr_t partition,
                      parent_ptr_t parent, block_allocator_ptr_t allocator, region::bat_ptr_t bat,
                      region::bitmap_cache_ptr_t bitmapCache);
  void Write(SVhdxDataCursor& cursor) override;

 private:
  void WritePartiallyPresent(const SVhdxDataCursor& cursor, std::uint64_t blockOffset);
  void WritePartialSector(SVhdxDataCursor& copy, std::uint64_t blockOffset);
  void MarkPresent(std::uint64_t firstSector, std::uint64_t endSector);

  std::uint32_t m_blockSize;
  std::uint32_t m_sectorSize;
  base::partition_ptr_t m_partition;
  parent_ptr_t m_parent;
  block_allocator_ptr_t m_allocator;
  region::bat_ptr_t m_bat;
  region::bitmap_cache_ptr_t m_bitmapCache;
};

}  // namespace disklib::vhdx::data
