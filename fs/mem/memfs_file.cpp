// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/mem/memfs_file.h"

#include <algorithm>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace fslib::memfs {

namespace {

// The memory device computes position + size unchecked; refuse sums that
// wrap before they reach it.
void CheckEnd(std::uint64_t position, std::uint64_t size) {
  // Subtracting from the maximum cannot wrap, whereas adding the two values could. With the
  // position 10 below the maximum, a size of 10 passes and 11 is refused.
  if (size > std::numeric_limits<std::uint64_t>::max() - position)
    throw exc::runtime_exc_t("Memory file write out of range. Position: [%1]. Data size: [%2].", position, size);
}

void WriteZeroRun(io::mem_dev_tt<mem_slot_buf_t>& device, io::aligned_buf_t& zeroes, std::uint64_t size) {
  // Checks the whole run before the first piece, so a run that would wrap writes nothing.
  CheckEnd(device.get_position(), size);
  if (size == 0) return;
  // Reserves no more than one chunk, and less for a short run. The loop writes this same memory
  // again and again, so it relies on Reserve handing out zeroed bytes.
  const void* chunk = zeroes.Reserve(std::min(size, kZeroChunkSize));
  for (std::uint64_t left = size; left != 0;) {
    // A run of 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
    const std::uint64_t piece = std::min(left, kZeroChunkSize);
    device.Write(chunk, piece);
    left -= piece;
  }
}

}  // namespace

memfs_file_wstream_t::memfs_file_wstream_t(const std::string& path) : m_path(path) {
  try {
    // An existing slot is taken as it is, without clearing the array here.
    m_buffer = memory_slots_t::Instance().GetOrCreate(GetMemSlotName(path));
    m_device = std::make_shared<io::mem_dev_tt<mem_slot_buf_t>>(m_buffer);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("MemFS: Unable to initialize write stream. File path: [%1].", path, e);
  }
}

std::uint64_t memfs_file_wstream_t::Seek(std::uint64_t) {
  throw exc::runtime_exc_t("MemFs does not support seek operation.");
}

std::uint64_t memfs_file_wstream_t::Write(const void* buffer, std::uint64_t size) {
  try {
    CheckEnd(m_device->get_position(), size);
    m_device->Write(buffer, size);
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "MemFS: Cannot write data to the write stream. File path: [%1]. Data size: [%2]. Current buffer size: [%3].",
        m_path, size, static_cast<std::uint64_t>(m_buffer->size()), e);
  }
}

std::uint64_t memfs_file_wstream_t::WriteZeroes(std::uint64_t size) {
  try {
    // When a later piece fails, the pieces before it stay written; the message then shows the
    // array's size at that moment.
    WriteZeroRun(*m_device, m_zeroes, size);
    return size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "MemFS: Cannot write data to the write stream. File path: [%1]. Data size: [%2]. Current buffer size: [%3].",
        m_path, size, static_cast<std::uint64_t>(m_buffer->size()), e);
  }
}

memfs_file_item_t::memfs_file_item_t(const std::string& path) : m_path(path) { Init(); }

// The separate flag makes a limit of 0 a real limit that refuses any growth, and not a way to say
// "unlimited".
memfs_file_item_t::memfs_file_item_t(const std::string& path, std::uint64_t sizeLimit)
    : m_path(path), m_sizeLimit(sizeLimit), m_limited(true) {
  Init();
}

// The device works on the same array that m_buffer holds, so a resize through SetSize is what
// later reads and writes see.
void memfs_file_item_t::Init() {
  try {
    m_buffer = memory_slots_t::Instance().GetOrCreate(GetMemSlotName(m_path));
    m_device = std::make_shared<io::mem_dev_tt<mem_slot_buf_t>>(m_buffer);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize in memory file. Path: [%1]", m_path, e);
  }
}

std::uint64_t memfs_file_item_t::Write(file_write_request_t request) {
  const std::uint64_t current = m_buffer->size();
  // Another stream on the path can push the array past this item's limit, so that is tested first;
  // otherwise the subtraction would wrap. With a limit of 100 and 80 bytes held, 20 more pass and
  // 21 are refused. The test comes before the switch, so it applies to every mode.
  if (m_limited && (current > m_sizeLimit || request.count > m_sizeLimit - current))
    throw exc::runtime_exc_t(
        "Memory file limit exceeded. Cur size: [%1]. Data size: [%2]. Limit size: [%3]. Path: [%4]", current,
        request.count, m_sizeLimit, m_path);
  switch (request.mode) {
    case WriteData:
      // A null pointer is accepted only for an empty write.
      if (request.data == nullptr && request.count != 0)
        throw exc::runtime_exc_t("Memory file write without data. Data size: [%1]. Path: [%2]", request.count, m_path);
      CheckEnd(m_device->get_position(), request.count);
      return m_device->Write(request.data, request.count);
    case WriteZeroes:
      WriteZeroRun(*m_device, m_zeroes, request.count);
      return request.count;
    case WriteNone:
      // Neither the array nor the position changes, whatever count was asked for.
      return 0;
    default:
      ThrowUnsupportedWriteMode(request.mode);
  }
}

std::uint64_t memfs_file_item_t::Read(void* buffer, std::uint64_t size) { return m_device->Read(buffer, size); }

std::uint64_t memfs_file_item_t::Seek(std::uint64_t offset) {
  m_device->seek(offset);
  return offset;
}

void memfs_file_item_t::SetSize(std::uint64_t size) {
  // A size equal to the limit is allowed, and a refused size leaves the array unchanged.
  if (m_limited && size > m_sizeLimit)
    throw exc::runtime_exc_t("Memory file limit exceeded. New size: [%1]. Limit size: [%2]. Path: [%3]", size,
                             m_sizeLimit, m_path);
  m_buffer->resize(size);
}

}  // namespace fslib::memfs
