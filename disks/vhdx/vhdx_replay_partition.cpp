// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhdx/vhdx_replay_partition.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace disklib::vhdx::log {

// Presents an image file as it looks with a log sequence laid over it, without changing the file.
// Both read paths check the range, fetch the file's bytes and then let the sequence overwrite the
// buffer; that order is what makes logged data win over older file data. A synchronous read does
// all this in place, while an asynchronous read inside the file wraps the caller's task and
// patches the buffer on completion. Requests that reach past the file's end share one synchronous
// path.
CVhdxReplayPartition::CVhdxReplayPartition(std::uint64_t lastFileOffset, base::partition_ptr_t file,
                                           sequence_ptr_t sequence)
    : m_size(0), m_file(std::move(file)), m_sequence(std::move(sequence)) {
  if (!m_file || !m_sequence)
    throw exc::runtime_exc_t("CVhdxReplayPartition: Incorrect parameter <file or sequence: {null}>");
  // Fixed from here on, whereas the reads ask the file for its current size on each call.
  m_size = std::max(lastFileOffset, m_file->GetSize());
}

// Comparing size with m_size - offset avoids a sum that could wrap, and the first test keeps that
// subtraction from going below zero. An empty read exactly at the end passes. Once this returns,
// offset + size cannot overflow, which both readers rely on.
void CVhdxReplayPartition::CheckBounds(std::uint64_t offset, std::uint32_t size) const {
  if (offset > m_size || size > m_size - offset)
    throw exc::runtime_exc_t(
        "Attempted to read beyond log replay partition boundary. Partition size: [%1]. Requested offset: [%2]. "
        "Buffer size: [%3].",
        m_size, offset, size);
}

void CVhdxReplayPartition::ReadBeyondFileEnd(std::uint64_t offset, void* buffer, std::uint32_t size) {
  // What lies below the file's end comes from the file and the rest starts
  // as zeroes, so the view equals the file a committed replay leaves.
  const std::uint64_t fileSize = m_file->GetSize();
  // With a 10 MiB file, a 2 MiB read at 9 MiB takes 1 MiB from the file and zeroes the other; at
  // 11 MiB nothing comes from the file.
  const std::uint64_t fromFile = offset < fileSize ? std::min<std::uint64_t>(size, fileSize - offset) : 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (fromFile != 0) m_file->Read(offset, bytes, static_cast<std::uint32_t>(fromFile));
  std::memset(bytes + fromFile, 0, size - fromFile);
  m_sequence->ApplyToBuffer(buffer, offset, size);
}

void CVhdxReplayPartition::Read(std::uint64_t offset, void* buffer, std::uint32_t size) {
  try {
    CheckBounds(offset, size);
    if (offset + size <= m_file->GetSize()) {
      m_file->Read(offset, buffer, size);
      m_sequence->ApplyToBuffer(buffer, offset, size);
    } else {
      ReadBeyondFileEnd(offset, buffer, size);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from log replay partition. Requested offset: [%1]. Buffer size: [%2].",
                            offset, size, e);
  }
}

void CVhdxReplayPartition::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                     const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) {
  try {
    CheckBounds(offset, size);
    if (offset + size <= m_file->GetSize()) {
      // The wrapper keeps a raw pointer to the caller's buffer, so the buffer must outlive the
      // read.
      auto own = std::make_shared<CVhdxReplayPartitionAsyncIoTask>(task, offset, buffer, size, m_sequence);
      m_file->ReadAsync(offset, buffer, size, own);
    } else {
      // Served at once; the caller's task gets no part from this call.
      ReadBeyondFileEnd(offset, buffer, size);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from log replay partition. Requested offset: [%1]. Buffer size: [%2].",
                            offset, size, e);
  }
}

std::uint32_t CVhdxReplayPartition::Write(std::uint64_t, const void*, std::uint32_t) {
  throw exc::runtime_exc_t("Log replay partition is read-only.");
}

// Throws instead of doing nothing, so code that flushes partitions as a matter of course must
// leave this one out.
void CVhdxReplayPartition::Flush() { throw exc::runtime_exc_t("Log replay partition is read-only."); }

CVhdxReplayPartitionAsyncIoTask::CVhdxReplayPartitionAsyncIoTask(std::shared_ptr<base::IVhdxDiskAsyncIoTask> inner,
                                                                 std::uint64_t offset, void* buffer,
                                                                 std::uint32_t length, sequence_ptr_t sequence)
    : base::CVhdxDiskCompositeAsyncIoTask(std::move(inner)),
      m_offset(offset),
      m_buffer(buffer),
      m_length(length),
      m_sequence(std::move(sequence)) {}

void CVhdxReplayPartitionAsyncIoTask::OnPartCompleted(std::uint64_t offset, std::uint64_t length) {
  try {
    m_sequence->ApplyToBuffer(m_buffer, m_offset, m_length);
  } catch (const std::exception& e) {
    // A buffer the sequence could not be applied to must not count as read, so the caller's task
    // sees a failure in place of the part.
    Inner()->OnFailed(e);
    return;
  }
  Inner()->OnPartCompleted(offset, length);
}

}  // namespace disklib::vhdx::log
