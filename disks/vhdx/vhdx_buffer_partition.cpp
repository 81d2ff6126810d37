// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_buffer_partition.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace disklib::vhdx::base {

namespace {

// Gives callers shifted views of an inner partition: a linear window that can move and change
// size, and a ring whose offsets wrap round. Both translate an offset into the inner partition's
// address space before passing the request on. The linear window refuses a request that leaves it,
// while the ring cuts one at its end and continues at its start. Relocate and Resize do their I/O
// first and change the base or size last, because later requests are computed from those fields.
constexpr std::uint32_t kZeroPiece = 65536;
constexpr std::uint32_t kRelocatePiece = 1048576;

// Static storage keeps the 64 KiB off the stack, and because the array is const every call can
// hand out the same one.
const std::array<std::uint8_t, kZeroPiece>& zero_piece() {
  static const std::array<std::uint8_t, kZeroPiece> zeroes{};
  return zeroes;
}

}  // namespace

void WritePartitionZeroes(const partition_ptr_t& partition, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    // The minimum is taken in 64 bits before narrowing: a remaining length of 2^32 cast first
    // would become 0 and the loop would not advance. A length of 150000 gives pieces of 65536,
    // 65536 and 18928.
    const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - done, kZeroPiece));
    partition->Write(offset + done, zero_piece().data(), piece);
    done += piece;
  }
}

CVhdxBufferPartition::CVhdxBufferPartition(partition_ptr_t inner, std::uint64_t base, std::uint64_t size)
    : m_inner(std::move(inner)), m_base(base), m_size(size) {
  if (!m_inner) throw exc::runtime_exc_t("CVhdxBufferPartition: Incorrect parameter <inner: {null}>");
}

// The start is tested first so that the subtraction cannot wrap. With a window of 100 bytes,
// offset 90 passes with size 10 and fails with 11; offset 100 fails even with size 0.
bool CVhdxBufferPartition::IsValidRequest(std::uint64_t offset, std::uint32_t size) const {
  return offset < m_size && size <= m_size - offset;
}

void CVhdxBufferPartition::Read(std::uint64_t offset, void* buffer, std::uint32_t size) {
  try {
    // The check sits inside the try so that a refused request is also reported with the region's
    // bounds.
    if (!IsValidRequest(offset, size)) throw exc::runtime_exc_t("Invalid read request.");
    m_inner->Read(m_base + offset, buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from region [%1, %2). In-region offset: [%3], buffer size: [%4].",
                            m_base, m_base + m_size, offset, size, e);
  }
}

std::uint32_t CVhdxBufferPartition::Write(std::uint64_t offset, const void* buffer, std::uint32_t size) {
  try {
    if (!IsValidRequest(offset, size)) throw exc::runtime_exc_t("Invalid write request.");
    return m_inner->Write(m_base + offset, buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write data into region [%1, %2). In-region offset: [%3], buffer size: [%4].",
                            m_base, m_base + m_size, offset, size, e);
  }
}

void CVhdxBufferPartition::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                     const std::shared_ptr<IVhdxDiskAsyncIoTask>& task) {
  try {
    if (!IsValidRequest(offset, size)) throw exc::runtime_exc_t("Invalid read request.");
    // The catch below sees only what is thrown while the read is being started, not an error that
    // arises after this call has returned.
    m_inner->ReadAsync(m_base + offset, buffer, size, task);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from region [%1, %2). In-region offset: [%3], buffer size: [%4].",
                            m_base, m_base + m_size, offset, size, e);
  }
}

void CVhdxBufferPartition::Flush() { m_inner->Flush(); }

bool CVhdxBufferPartition::IsOverlapped(std::uint64_t offset, std::uint64_t length) {
  // Without overflow: [base, base + size) meets [offset, offset + length).
  if (length == 0 || m_size == 0) return false;
  // Whichever start is higher, one difference is 0 and the other is the distance between the
  // starts. For base 100 and size 50, the range [140, 160) gives 0 < 20 and 40 < 50, an overlap;
  // [150, 160) gives 50 < 50, so ranges that merely touch do not overlap.
  return m_base - std::min(m_base, offset) < length && offset - std::min(offset, m_base) < m_size;
}

void CVhdxBufferPartition::Relocate(std::uint64_t newBase) {
  try {
    // The copy runs forward piece by piece, so in an overlapping target it could overwrite source
    // bytes that it has not read yet.
    if (IsOverlapped(newBase, m_size)) throw exc::runtime_exc_t("Unable to relocate region.");
    std::vector<std::uint8_t> buffer(kRelocatePiece);
    for (std::uint64_t done = 0; done < m_size;) {
      const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_size - done, kRelocatePiece));
      m_inner->Read(m_base + done, buffer.data(), piece);
      m_inner->Write(newBase + done, buffer.data(), piece);
      done += piece;
    }
    // Moved only after the last piece is written: if a read or write throws, the window still
    // points at the old, complete bytes.
    m_base = newBase;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to relocate VHDX region. New region offset: [%1].", newBase, e);
  }
}

void CVhdxBufferPartition::Resize(std::uint64_t newSize) {
  try {
    // Shrinking from 3 MiB to 1 MiB zeroes the 2 MiB from base + 1 MiB; growing back zeroes the
    // same range. An equal size gives a length of 0 and writes nothing.
    if (newSize < m_size)
      WritePartitionZeroes(m_inner, m_base + newSize, m_size - newSize);
    else
      WritePartitionZeroes(m_inner, m_base + m_size, newSize - m_size);
    // Set last, so a failed zeroing leaves the window at its old size.
    m_size = newSize;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to resize VHDX region. New region size: [%1].", newSize, e);
  }
}

CRingBufferPartition::CRingBufferPartition(partition_ptr_t inner, std::uint64_t base, std::uint32_t length)
    : m_inner(std::move(inner)), m_base(base), m_length(length) {
  if (!m_inner) throw exc::runtime_exc_t("CRingBufferPartition: Incorrect parameter <inner: {null}>");
  // Offsets are taken modulo the length.
  if (m_length == 0) throw exc::runtime_exc_t("CRingBufferPartition: Ring buffer length must not be zero.");
}

// The tests run in an order that keeps both subtractions from going below zero. An empty range
// exactly at the end of the ring is accepted.
void CRingBufferPartition::CheckRange(std::uint64_t innerOffset, std::uint64_t length) const {
  if (innerOffset < m_base || innerOffset - m_base > m_length || length > m_length - (innerOffset - m_base))
    throw exc::runtime_exc_t("Attempted to access data beyond ring buffer region.");
}

// Calls piece with the inner offset, the position in the caller's buffer and the length of each
// contiguous part. In a ring of 100 bytes, offset 90 with size 30 gives 10 bytes at position 90,
// then 20 bytes at position 0. A size above the ring's length goes round again over the same
// bytes.
template <class Piece>
void CRingBufferPartition::ForEachPiece(std::uint64_t offset, std::uint32_t size, Piece piece) {
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t position = (offset + done) % m_length;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, m_length - position));
    CheckRange(m_base + position, length);
    piece(m_base + position, done, length);
    done += length;
  }
}

void CRingBufferPartition::Read(std::uint64_t offset, void* buffer, std::uint32_t size) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  ForEachPiece(offset, size, [&](std::uint64_t at, std::uint64_t done, std::uint32_t length) {
    m_inner->Read(at, bytes + done, length);
  });
}

std::uint32_t CRingBufferPartition::Write(std::uint64_t offset, const void* buffer, std::uint32_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  ForEachPiece(offset, size, [&](std::uint64_t at, std::uint64_t done, std::uint32_t length) {
    m_inner->Write(at, bytes + done, length);
  });
  return size;
}

void CRingBufferPartition::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                     const std::shared_ptr<IVhdxDiskAsyncIoTask>& task) {
  // The inner partition registers each part it starts before its I/O; a
  // second registration here would be counted as a part that never ends.
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  ForEachPiece(offset, size, [&](std::uint64_t at, std::uint64_t done, std::uint32_t length) {
    m_inner->ReadAsync(at, bytes + done, length, task);
  });
}

void CRingBufferPartition::Flush() { m_inner->Flush(); }

std::uint64_t CRingBufferPartition::GetSize() { return m_inner->GetSize(); }

}  // namespace disklib::vhdx::base
