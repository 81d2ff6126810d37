// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_file_partition.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/vhdx/vhdx_async_task.h"
#include "logging/channels.h"

namespace disklib::vhdx::base {

namespace {

// Serves partition reads and writes in two ways: on the image file, and on a list of memory
// chunks. In the file partition, requests are checked and cut against a logical and a real size.
// Data up to the real size comes from the file and the rest is filled with zeroes, while writes
// and flushes close that gap on disk. Failed writes and flushes ask the file for its size again,
// so that later requests work from what it holds. The memory partition has no such sizes and cuts
// each request at chunk borders.
constexpr std::uint32_t kZeroBufferSize = 1048576;
// The file object counts in signed 32-bit lengths.
constexpr std::uint32_t kMaxFileIo = 1u << 30;

// One for every partition: each image of a chain opens one, and most never
// append zeroes.
const std::vector<std::uint8_t>& Zeroes() {
  // Built on the first call only; the language guarantees a single initialisation even when
  // threads arrive together.
  static const std::vector<std::uint8_t> zeroes(kZeroBufferSize, 0);
  return zeroes;
}

}  // namespace

CVhdxFilePartition::CVhdxFilePartition(filesys::filesys_object_ptr_t file) : m_file(std::move(file)) {
  if (!m_file) throw exc::runtime_exc_t("Stream object is null.");
  m_logicalSize = m_realSize = m_file->GetSize();
}

// The load and the store are separate steps, so concurrent raises could lose the larger value;
// callers must not overlap them.
void CVhdxFilePartition::SetLogicalSize(std::uint64_t size) { m_logicalSize = std::max(m_logicalSize.load(), size); }

// The offset is tested first so that the subtraction cannot wrap. With a logical size of 100,
// offset 90 and size 20 fail because 20 > 10, while offset 100 with size 0 passes.
void CVhdxFilePartition::CheckReadBounds(std::uint64_t offset, std::uint32_t size) const {
  const std::uint64_t logical = m_logicalSize;
  if (offset > logical || size > logical - offset) {
    throw exc::runtime_exc_t(
        "Attempted to read beyond logical VHDX file boundary. Logical file size: [%1]. Requested offset: [%2]. "
        "Buffer size: [%3].",
        logical, offset, size);
  }
}

void CVhdxFilePartition::Read(std::uint64_t offset, void* buffer, std::uint32_t size) {
  try {
    CheckReadBounds(offset, size);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint64_t fromFile = 0;
    // Taken once, so the split between file bytes and zeroes stays fixed for the whole request.
    // With a real size of 1000 and a logical size of 1500, reading 300 bytes at 900 takes 100 from
    // the file and zeroes 200.
    const std::uint64_t real = m_realSize;
    if (offset < real) {
      const std::uint64_t n = std::min<std::uint64_t>(size, real - offset);
      std::uint64_t done = 0;
      while (done < n) {
        const auto piece = static_cast<std::int32_t>(std::min<std::uint64_t>(n - done, kMaxFileIo));
        const std::int32_t got = m_file->ReadAt(offset + done, bytes + done, piece);
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
        if (got < piece) break;
      }
      // Bytes below the real size are expected to exist, so a short read is an error here and is
      // not padded with zeroes.
      if (done != n)
        throw exc::runtime_exc_t("Failed to read data from VHDX file. Requested data size: [%1]. Read data size: [%2].",
                                 n, done);
      fromFile = n;
    }
    std::memset(bytes + fromFile, 0, size - fromFile);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to read data from VHDX file. Read offset: [%1]. Buffer size: [%2].", offset, size, e);
  }
}

// Does nothing when the file already reaches the offset. Otherwise it grows the file from its real
// end in pieces of at most 1 MiB: from 0.5 MiB to 3 MiB it writes 1, 1 and 0.5 MiB. The real size
// moves after each full piece, which is what ends the loop.
void CVhdxFilePartition::AppendZeroes(std::uint64_t offset) {
  try {
    while (m_realSize < offset) {
      const auto piece = static_cast<std::int32_t>(std::min<std::uint64_t>(offset - m_realSize, kZeroBufferSize));
      const std::int32_t written = m_file->WriteAt(m_realSize, Zeroes().data(), piece);
      if (written != piece)
        throw exc::runtime_exc_t("Failed to write zeroes into VHDX file. Requested data size: [%1]. Written data size: [%2].",
                                 piece, written);
      m_realSize += static_cast<std::uint64_t>(piece);
    }
  } catch (const std::exception& e) {
    // A failed piece may still have lengthened the file, so the size is asked for again before the
    // error goes on.
    UpdateRealSize();
    exc::rethrow_with_msg("Failed to append zeroes to the end of VHDX file. Required offset: [%1].", offset, e);
  }
}

std::uint32_t CVhdxFilePartition::Write(std::uint64_t offset, const void* buffer, std::uint32_t size) {
  try {
    // Keeps offset + done from wrapping in the sums below.
    if (offset > std::numeric_limits<std::uint64_t>::max() - size)
      throw exc::runtime_exc_t("Write request ends beyond the largest file offset.");
    // Runs even for a write of size 0, which therefore still extends the file and the logical size
    // to the offset.
    AppendZeroes(offset);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < size) {
      const auto piece = static_cast<std::int32_t>(std::min<std::uint64_t>(size - done, kMaxFileIo));
      const std::int32_t written = m_file->WriteAt(offset + done, bytes + done, piece);
      if (written > 0) done += static_cast<std::uint64_t>(written);
      if (written != piece) break;
    }
    // Both sizes are raised before the shortfall is reported, so that the bytes which did reach
    // the file stay within the logical size and can be read.
    m_logicalSize = std::max(m_logicalSize.load(), offset + done);
    m_realSize = std::max(m_realSize.load(), offset + done);
    if (done != size)
      throw exc::runtime_exc_t("Failed to write data into VHDX file. Committed data size: [%1]. Written data size: [%2].",
                               size, done);
    return size;
  } catch (const std::exception& e) {
    UpdateRealSize();
    exc::rethrow_with_msg("Failed to write data into VHDX file. Write offset: [%1]. Data size: [%2].", offset, size, e);
  }
}

void CVhdxFilePartition::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                   const std::shared_ptr<IVhdxDiskAsyncIoTask>& task) {
  try {
    CheckReadBounds(offset, size);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint64_t fromFile = 0;
    const std::uint64_t real = m_realSize;
    if (offset < real) {
      fromFile = std::min<std::uint64_t>(size, real - offset);
      // Unlike Read, this issues one request without splitting it, so the part held in the file
      // must fit a signed 32-bit length.
      if (fromFile > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw exc::runtime_exc_t("Asynchronous VHDX file read of [%1] bytes is too large.", fromFile);
      auto adaptor = std::make_shared<CVhdxDiskAsyncIoTaskAdaptor>(task, offset, fromFile, buffer);
      // The part is registered before the read starts, so a quick completion cannot precede it. A
      // range wholly past the real size adds no part.
      task->AddPart(offset, fromFile);
      m_file->ReadAsync(offset, buffer, static_cast<std::int32_t>(fromFile), adaptor);
    }
    // Touches only the bytes after those the pending read fills, so the two never write the same
    // memory.
    std::memset(bytes + fromFile, 0, size - fromFile);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to read data from VHDX file. Read offset: [%1]. Buffer size: [%2].", offset, size, e);
  }
}

void CVhdxFilePartition::Flush() {
  try {
    // The gap must be filled before the file is flushed, or the zeroes would not be covered by
    // that flush.
    AppendZeroes(m_logicalSize);
    m_file->Flush();
    m_realSize = m_file->GetSize();
  } catch (const std::exception& e) {
    UpdateRealSize();
    exc::rethrow_with_msg("Failed to flush VHDX file.", e);
  }
}

// Called from catch blocks, so a failure here is logged and not thrown: it would replace the error
// being reported. The old real size then stays.
void CVhdxFilePartition::UpdateRealSize() {
  try {
    m_realSize = m_file->GetSize();
  } catch (const std::exception& e) {
    logging::channels::vhd().error_exc("Failed to get real file size.", e);
  }
}

void CMemCachedPartition::Read(std::uint64_t offset, void* buffer, std::uint32_t size) {
  try {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < size) {
      const std::uint64_t at = offset + done;
      // Stops at the end of the current chunk. Reading 1000 bytes at 1048000 takes 576 from chunk
      // 0 and 424 from chunk 1; chunks not yet made read as zeroes.
      const std::uint64_t piece = std::min<std::uint64_t>(size - done, kChunkSize - at % kChunkSize);
      const std::uint64_t chunk = at / kChunkSize;
      if (chunk < m_chunks.size())
        std::memcpy(bytes + done, m_chunks[chunk]->data() + at % kChunkSize, piece);
      else
        std::memset(bytes + done, 0, piece);
      done += piece;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to read from VHDX memory cached partition. Requested offset: [%1]. Buffer size: [%2].",
                          offset, size, e);
  }
}

std::uint32_t CMemCachedPartition::Write(std::uint64_t offset, const void* buffer, std::uint32_t size) {
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < size) {
      const std::uint64_t at = offset + done;
      const std::uint64_t piece = std::min<std::uint64_t>(size - done, kChunkSize - at % kChunkSize);
      // The list has no holes: a first write into chunk 3 also creates chunks 0 to 2, and GetSize
      // then reports 4 MiB.
      const std::uint64_t chunk = at / kChunkSize;
      while (m_chunks.size() <= chunk) m_chunks.push_back(std::make_shared<std::vector<std::uint8_t>>(kChunkSize, 0));
      std::memcpy(m_chunks[chunk]->data() + at % kChunkSize, bytes + done, piece);
      done += piece;
    }
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to write into VHDX memory cached partition. Requested offset: [%1]. Buffer size: [%2].",
                          offset, size, e);
  }
}

void CMemCachedPartition::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                    const std::shared_ptr<IVhdxDiskAsyncIoTask>&) {
  Read(offset, buffer, size);
}

}  // namespace disklib::vhdx::base
