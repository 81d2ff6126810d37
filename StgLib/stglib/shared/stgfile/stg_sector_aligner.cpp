// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_sector_aligner.h"

#include <algorithm>
#include <cstring>

#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "io/disk/async_io_task.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::shared {
namespace {

[[noreturn]] void ThrowShortRead(std::uint64_t got, std::uint64_t size, std::uint64_t offset, const std::string& path) {
  throw exc::runtime_exc_t(
      util::str_format("Retrieved less bytes from the storage [%1] than required [%2]. Offset: [%3]. File: [%4].", got,
                       size, offset, path));
}

// Widens one asynchronous read into sectors of its own buffer; on completion
// the caller's bytes are copied out and the caller's task told.
class CUnalignedReadTask : public io::disk::IAsyncIoTask {
 public:
  CUnalignedReadTask(std::uint64_t offset, void* buffer, std::uint64_t size,
                     std::shared_ptr<io::disk::IAsyncIoTask> task, std::uint64_t alignedOffset,
                     std::uint64_t alignedSize, std::uint32_t alignment)
      : m_head(offset - alignedOffset),
        m_buffer(buffer),
        m_size(size),
        m_task(std::move(task)),
        m_storage(alignedSize + alignment) {
    const auto address = reinterpret_cast<std::uintptr_t>(m_storage.data());
    m_aligned = m_storage.data() + (alignment - address % alignment) % alignment;
  }

  std::uint8_t* AlignedBuffer() { return m_aligned; }

  void OnCompleted() override {
    std::memcpy(m_buffer, m_aligned + m_head, m_size);
    m_task->OnCompleted();
  }
  void OnFailed(const std::exception& error) override { m_task->OnFailed(error); }

 private:
  std::uint64_t m_head;
  void* m_buffer;
  std::uint64_t m_size;
  std::shared_ptr<io::disk::IAsyncIoTask> m_task;
  std::vector<std::uint8_t> m_storage;
  std::uint8_t* m_aligned;
};

}  // namespace

CStgSectorAligner::CStgSectorAligner(std::shared_ptr<IStgSectorDevice> device, std::shared_ptr<std::mutex> mutex,
                                     std::uint32_t alignment, std::uint64_t logicalSize)
    : m_device(std::move(device)),
      m_mutex(std::move(mutex)),
      m_alignment(alignment != 0 ? alignment : kDefaultAlignment),
      m_logicalSize(logicalSize) {}

bool CStgSectorAligner::IsAligned(std::uint64_t offset, const void* buffer, std::uint64_t size) const {
  return offset % m_alignment == 0 && size % m_alignment == 0 &&
         reinterpret_cast<std::uintptr_t>(buffer) % m_alignment == 0;
}

CStgSectorAligner::widened_t CStgSectorAligner::Widen(std::uint64_t offset, std::uint64_t size) const {
  const std::uint64_t head = offset % m_alignment;
  const std::uint64_t covered = size + head;
  return {offset - head, (covered + m_alignment - 1) / m_alignment * m_alignment, head};
}

std::uint8_t* CStgSectorAligner::AlignedBuffer(std::uint64_t size) {
  // Grows to the largest request and is never shrunk while the file is open.
  if (m_buffer.size() < size + m_alignment) m_buffer.resize(size + m_alignment);
  const auto address = reinterpret_cast<std::uintptr_t>(m_buffer.data());
  return m_buffer.data() + (m_alignment - address % m_alignment) % m_alignment;
}

std::uint64_t CStgSectorAligner::ReadChecked(std::uint64_t offset, void* buffer, std::uint64_t size) {
  const std::uint64_t got = m_device->ReadRaw(offset, buffer, size);
  // The tail of the last sector lies beyond the logical size: short there is normal.
  if (got < size && offset + got < m_logicalSize) ThrowShortRead(got, size, offset, m_device->GetPathText());
  return got;
}

void CStgSectorAligner::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  std::lock_guard<std::mutex> lock(*m_mutex);
  if (IsAligned(offset, buffer, size)) {
    ++m_alignedReads;
    const std::uint64_t got = ReadChecked(offset, buffer, size);
    if (got < size) ThrowShortRead(got, size, offset, m_device->GetPathText());
    return;
  }
  const widened_t widened = Widen(offset, size);
  std::uint8_t* aligned = AlignedBuffer(widened.size);
  const std::uint64_t got = ReadChecked(widened.offset, aligned, widened.size);
  // Bytes past what came back would be another request's, left in the buffer.
  if (got < widened.head + size) {
    ThrowShortRead(got > widened.head ? got - widened.head : 0, size, offset, m_device->GetPathText());
  }
  std::memcpy(buffer, aligned + widened.head, size);
  ++m_unalignedReads;
}

void CStgSectorAligner::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                  const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  const bool aligned = IsAligned(offset, buffer, size);
  {
    std::lock_guard<std::mutex> lock(*m_mutex);
    // The sectors past the logical end hold no bytes of the storage, whatever the device gives back.
    if (offset > m_logicalSize || m_logicalSize - offset < size)
      ThrowShortRead(offset > m_logicalSize ? 0 : m_logicalSize - offset, size, offset, m_device->GetPathText());
    ++(aligned ? m_alignedReads : m_unalignedReads);
  }
  if (aligned) {
    m_device->ReadAsyncRaw(offset, buffer, size, task);
    return;
  }
  const widened_t widened = Widen(offset, size);
  const auto unaligned =
      std::make_shared<CUnalignedReadTask>(offset, buffer, size, task, widened.offset, widened.size, m_alignment);
  m_device->ReadAsyncRaw(widened.offset, unaligned->AlignedBuffer(), widened.size, unaligned);
}

void CStgSectorAligner::Write(std::uint64_t offset, const void* data, std::uint64_t size) {
  std::lock_guard<std::mutex> lock(*m_mutex);
  if (IsAligned(offset, data, size)) {
    ++m_alignedWrites;
    m_device->WriteRaw(offset, data, size);
  } else {
    const widened_t widened = Widen(offset, size);
    std::uint8_t* aligned = AlignedBuffer(widened.size);
    const std::uint64_t physical = m_device->GetPhysicalSize();
    std::uint64_t kept = 0;
    // Whole sectors are read back, also where the physical end cuts the last
    // one (a trimmed file reopened): the device takes no other length.
    if (widened.size != size && widened.offset < physical)
      kept = std::min(ReadChecked(widened.offset, aligned, widened.size), widened.size);
    // Beyond what was read back the sectors are a gap, and a gap reads as
    // zeros: not as the bytes an earlier request left in the buffer.
    std::memset(aligned + kept, 0, widened.size - kept);
    std::memcpy(aligned + widened.head, data, size);
    m_device->WriteRaw(widened.offset, aligned, widened.size);
    ++m_unalignedWrites;
  }
  m_logicalSize = std::max(m_logicalSize, offset + size);
}

std::uint32_t CStgSectorAligner::ReadFirstWord() {
  std::lock_guard<std::mutex> lock(*m_mutex);
  if (m_logicalSize <= 3) throw stglib::tstg::CTStgNotInitExc();
  const std::uint64_t n = (4 + m_alignment - 1) / m_alignment * m_alignment;
  std::uint8_t* aligned = AlignedBuffer(n);
  if (ReadChecked(0, aligned, n) < 4) ThrowShortRead(0, 4, 0, m_device->GetPathText());
  return static_cast<std::uint32_t>(aligned[0]) | (static_cast<std::uint32_t>(aligned[1]) << 8) |
         (static_cast<std::uint32_t>(aligned[2]) << 16) | (static_cast<std::uint32_t>(aligned[3]) << 24);
}

std::uint64_t CStgSectorAligner::GetLogicalSize() {
  std::lock_guard<std::mutex> lock(*m_mutex);
  return m_logicalSize;
}

void CStgSectorAligner::Close() noexcept {
  const logging::channel_t& log = logging::channels::stg();
  try {
    std::lock_guard<std::mutex> lock(*m_mutex);
    if (m_unalignedReads != 0 || m_unalignedWrites != 0) {
      log.info(util::str_format(
          "Unbuffered file: '%1'. Unaligned reads: %2, unaligned writes: %3, aligned reads: %4, aligned writes: %5",
          m_device->GetPathText(), m_unalignedReads, m_unalignedWrites, m_alignedReads, m_alignedWrites));
    }
    if (m_logicalSize % m_alignment != 0) {
      const std::uint64_t physical = m_device->GetPhysicalSize();
      if (physical != m_logicalSize) {
        logging::trace_t scope(log, util::str_format("Updating storage file size from %1 to %2.", physical, m_logicalSize));
        m_device->SetEndOfFile(m_logicalSize);
        scope.finish_quietly();
      }
    }
  } catch (const std::exception& e) {
    log.error_exc("Failed to close unbuffered file", e);
  }
  m_buffer.clear();
  m_buffer.shrink_to_fit();
}

}  // namespace stglib::shared
