// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "disks/vhdx/vhdx_partition.h"

namespace disklib::vhdx::base {

// A movable, resizable window [base, base + size) of an inner partition,
// seen with offsets from 0. No lock: Relocate and Resize change the window
// under whoever else uses it.
class CVhdxBufferPartition : public IVhdxRelocatablePartition {
 public:
  CVhdxBufferPartition(partition_ptr_t inner, std::uint64_t base, std::uint64_t size);

  // A request must start inside the window and end within it.
  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override;
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<IVhdxDiskAsyncIoTask>& task) override;
  void Flush() override;
  std::uint64_t GetSize() override { return m_size; }
  // Copies the window's bytes in 1 MiB pieces to a range that shares no
  // byte with the current one, then moves there; the old bytes stay.
  void Relocate(std::uint64_t newBase) override;
  bool IsOverlapped(std::uint64_t offset, std::uint64_t length) override;

  // Zeroes what the window gains or loses, then takes the new size.
  void Resize(std::uint64_t newSize);
  // Takes a size back without a write: for a resize whose zeroes were
  // dropped before they reached the file.
  void RestoreSize(std::uint64_t size) { m_size = size; }
  std::uint64_t GetBase() const { return m_base; }

 private:
  bool IsValidRequest(std::uint64_t offset, std::uint32_t size) const;

  partition_ptr_t m_inner;
  std::uint64_t m_base;
  std::uint64_t m_size;
};

// A circular window of a fixed, non-zero length: offsets are taken modulo
// the length, so a request that runs past the end goes on at the start.
class CRingBufferPartition : public IVhdxPartition {
 public:
  CRingBufferPartition(partition_ptr_t inner, std::uint64_t base, std::uint32_t length);

  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override;
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<IVhdxDiskAsyncIoTask>& task) override;
  void Flush() override;
  // The inner partition's size.
  std::uint64_t GetSize() override;

  std::uint32_t GetLength() const { return m_length; }
  // Refuses an inner range that leaves the ring.
  void CheckRange(std::uint64_t innerOffset, std::uint64_t length) const;

 private:
  template <class Piece>
  void ForEachPiece(std::uint64_t offset, std::uint32_t size, Piece piece);

  partition_ptr_t m_inner;
  std::uint64_t m_base;
  std::uint32_t m_length;
};

// Writes zeroes over [offset, offset + length) through Write, in pieces of
// at most 64 KiB from one zero buffer, in increasing order.
void WritePartitionZeroes(const partition_ptr_t& partition, std::uint64_t offset, std::uint64_t length);

}  // namespace disklib::vhdx::base
