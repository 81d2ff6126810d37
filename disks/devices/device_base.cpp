// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/device_base.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "disks/async/once_task.h"
#include "disks/devices/corrupted_area.h"
#include "disks/devices/corrupted_block_tracker.h"
#include "disks/devices/device_handle.h"
#include "io/disk/waitable_async_io_task.h"
#include "io/file/async_file_reader.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace disklib::win_dev {
namespace {

constexpr std::uint32_t kFallbackAlignment = 4096;
constexpr std::size_t kLogicalSectorOffset = 16;
constexpr std::size_t kPhysicalSectorOffset = 20;
constexpr std::size_t kBytesPerSectorOffset = 20;
// A geometry answer that asks for more than this is not a geometry.
constexpr std::uint32_t kLargestGeometryAnswer = 4096;
constexpr std::uint16_t kAsyncRequestRecords = 8;

constexpr std::uint32_t kFamilyWindows7 = 610;
constexpr std::uint32_t kFamilyVista = 600;
constexpr std::uint32_t kArchitectureX86 = 1;
constexpr std::uint32_t kArchitectureX64 = 2;

bool IsPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

CIoStatistics::~CIoStatistics() {
  try {
    logging::channels::dsk().info(util::str_format("I/O statistics for '%1': %2", m_path, GetText()));
  } catch (...) {
  }
}

std::string CIoStatistics::GetText() const {
  std::string text;
  auto add = [&text](std::uint64_t bytes, std::uint32_t requests, const char* format) {
    if (bytes == 0) return;
    if (!text.empty()) text += ", ";
    text += util::str_format(format, util::to_str(bytes), util::to_str(requests));
  };
  add(bytesRead, readRequests, "%1 bytes read (%2 requests)");
  add(unalignedBytesRead, unalignedReadRequests, "%1 bytes read unaligned (%2 requests)");
  add(bytesWritten, writeRequests, "%1 bytes written (%2 requests)");
  add(unalignedBytesWritten, unalignedWriteRequests, "%1 bytes written unaligned (%2 requests)");
  return text.empty() ? kNotAvailable : text;
}

std::uint64_t ComputeMaxBufferSize(std::uint32_t versionFamily, std::uint32_t architecture, std::uint32_t alignment) {
  if (architecture != kArchitectureX86 && architecture != kArchitectureX64)
    throw exc::runtime_exc_t("Unsupported architecture: %1", util::to_str(architecture));
  std::uint64_t limit = 0;
  if (versionFamily >= kFamilyWindows7)
    limit = 0xFFFFF000;
  else if (versionFamily == kFamilyVista)
    limit = 0x7FFFF000;
  else
    limit = architecture == kArchitectureX86 ? 0x3FF8C00 : 0x1FF9E00;
  if (alignment != 0) limit -= limit % alignment;
  std::uint64_t size = 1;
  while (size * 2 <= limit) size *= 2;
  return size;
}

CDeviceBase::CDeviceBase(const std::string& path, bool readOnly, bool async)
    : m_statistics(path), m_path(path), m_readOnly(readOnly) {
  try {
    auto platform = GetDevicePlatform();
    m_file = platform->Open(path, readOnly, async);
    m_aligner.SetAlignment(ChooseIoAlignment());
    m_maxBufferSize =
        ComputeMaxBufferSize(platform->GetVersionFamily(), platform->GetArchitecture(), m_aligner.GetAlignment());
    if (async) m_reader = m_file->CreateAsyncReader(kAsyncRequestRecords);
    logging::channels::dsk().trace(util::str_format(
        "Storage device '%1' initialized (async mode: '%2', I/O alignment: '%3', max buffer size: '%4')", path,
        std::string(async ? "1" : "0"), util::to_str(m_aligner.GetAlignment()), util::to_str(m_maxBufferSize)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open device '%1' (read-only: '%2').", path, util::to_str(readOnly), e);
  }
}

CDeviceBase::~CDeviceBase() { StopRePushThread(); }

void CDeviceBase::StopRePushThread() noexcept {
  if (!m_rePushThread) return;
  try {
    m_rePushThread->Push(nullptr);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(e);
  }
  m_rePushThread.reset();
}

std::uint32_t CDeviceBase::ChooseIoAlignment() {
  const auto& log = logging::channels::dsk();
  std::array<std::uint8_t, kAccessAlignmentDescriptorSize> descriptor{};
  const std::uint32_t code = m_file->QueryAccessAlignment(descriptor);
  if (code == 0) {
    const std::uint32_t logical = util::load_le<std::uint32_t>(descriptor.data() + kLogicalSectorOffset);
    const std::uint32_t physical = util::load_le<std::uint32_t>(descriptor.data() + kPhysicalSectorOffset);
    // A descriptor without a logical sector size says nothing usable; the
    // fall-back below decides as it does without one.
    if (logical != 0) {
      const std::uint32_t alignment = physical > logical && physical > 512 && IsPowerOfTwo(physical) ? physical : logical;
      log.trace(util::str_format("I/O for a storage device should be aligned on a physical sector size '%1'",
                                 util::to_str(alignment)));
      return alignment;
    }
  } else if (code == kErrorNotSupported) {
    log.trace("Storage access alignment information is not available.");
  } else {
    log.warning_exc("Cannot detect physical sector size.",
                    exc::win_sys_exc_t("Failed to query storage access alignment information.",
                                       static_cast<std::int32_t>(code)));
  }
  const std::uint32_t sector = GetLogicalSectorSize();
  if (sector >= kFallbackAlignment) return sector;
  if (GetDiskSize() % kFallbackAlignment == 0) return kFallbackAlignment;
  return sector;
}

std::uint64_t CDeviceBase::GetDiskSize() {
  if (const std::uint64_t known = m_diskSize) return known;
  std::uint64_t length = 0;
  const std::uint32_t code = m_file->QueryLength(length);
  if (code != 0)
    throw exc::win_sys_exc_t("WINAPI: Cannot get file size. File: [%1].", GetPath4Log(),
                             static_cast<std::int32_t>(code));
  m_diskSize = length;
  return length;
}

std::string CDeviceBase::GetPath4Log() { return "Device '" + m_path + "'"; }

std::uint64_t CDeviceBase::SafeGetDiskSize4Log() {
  try {
    return GetDiskSize();
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(util::str_format("Cannot get the size of %1.", GetPath4Log()), e);
    return static_cast<std::uint64_t>(-1);
  }
}

void CDeviceBase::Resize(std::uint64_t) { throw exc::runtime_exc_t("CDeviceBase: Resize is not supported."); }

std::uint32_t CDeviceBase::GetLogicalSectorSize() {
  if (const std::uint32_t known = m_logicalSectorSize) return known;
  std::vector<std::uint8_t> out(kDiskGeometrySize);
  std::uint32_t returned = 0;
  std::uint32_t code = m_file->QueryGeometry(out.data(), static_cast<std::uint32_t>(out.size()), returned);
  if (code == kErrorInsufficientBuffer && returned > out.size() && returned <= kLargestGeometryAnswer) {
    out.resize(returned);
    code = m_file->QueryGeometry(out.data(), static_cast<std::uint32_t>(out.size()), returned);
  }
  const std::uint32_t sector = code == 0 ? util::load_le<std::uint32_t>(out.data() + kBytesPerSectorOffset) : 0;
  if (sector == 0)
    throw exc::win_sys_exc_t("Failed to retrieve info about disk geometry.", static_cast<std::int32_t>(code));
  m_logicalSectorSize = sector;
  return sector;
}

std::uint64_t CDeviceBase::GetPreReadBufSize() { return CAgentOptions::Instance().GetDevicePreReadBufSize(); }

std::uint64_t CDeviceBase::GetPreReadQueueDepth() { return CAgentOptions::Instance().GetDevicePreReadQueueDepth(); }

void CDeviceBase::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  try {
    const std::uint64_t diskSize = GetDiskSize();
    if (offset > diskSize || size > diskSize - offset)
      throw exc::runtime_exc_t("Attempt to read beyond end of device");
    if (m_aligner.IsAligned(offset, buffer, size)) {
      m_statistics.bytesRead += size;
      ++m_statistics.readRequests;
      std::unique_lock<std::mutex> turn(m_syncLock, std::defer_lock);
      if (!m_reader) turn.lock();
      ReadAligned(offset, size, buffer);
      return;
    }
    m_statistics.unalignedBytesRead += size;
    ++m_statistics.unalignedReadRequests;
    std::lock_guard<std::mutex> turn(m_syncLock);
    const auto window = m_aligner.GetWindow(offset, size);
    ReadAligned(window.alignedOffset, window.alignedSize, window.bounce);
    std::memcpy(buffer, window.bounce + (offset - window.alignedOffset), static_cast<std::size_t>(size));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Storage device: failed to read %1 bytes, offset %2.", util::to_str(size),
                            util::to_str(offset), e);
  }
}

void CDeviceBase::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  try {
    // A read-modify-write of a window must not meet another's.
    std::lock_guard<std::mutex> turn(m_syncLock);
    if (m_aligner.IsAligned(offset, buffer, size)) {
      m_statistics.bytesWritten += size;
      ++m_statistics.writeRequests;
      WriteAligned(offset, size, buffer);
      return;
    }
    m_statistics.unalignedBytesWritten += size;
    ++m_statistics.unalignedWriteRequests;
    const auto window = m_aligner.GetWindow(offset, size);
    if (size != window.alignedSize) ReadAligned(window.alignedOffset, window.alignedSize, window.bounce);
    std::memcpy(window.bounce + (offset - window.alignedOffset), buffer, static_cast<std::size_t>(size));
    WriteAligned(window.alignedOffset, window.alignedSize, window.bounce);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Storage device: failed to write %1 bytes, offset %2.", util::to_str(size),
                            util::to_str(offset), e);
  }
}

void CDeviceBase::ReadAligned(std::uint64_t offset, std::uint64_t size, void* buffer) {
  if (m_reader) {
    auto task = io::disk::CWaitableAsyncIoTask::Create();
    SubmitAsyncRead(offset, size, buffer, task);
    task->Wait();
    return;
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::memset(bytes, 0, static_cast<std::size_t>(size));
  for (std::uint64_t done = 0; done < size;) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_maxBufferSize, size - done));
    try {
      const std::uint32_t received = m_file->ReadAt(offset + done, bytes + done, chunk);
      if (received != chunk)
        throw exc::win_sys_exc_t("Failed to read '%1' bytes from the device (received: '%2').", util::to_str(chunk),
                                 util::to_str(received), 0);
    } catch (const exc::win_sys_exc_t& e) {
      if (!IsCorruptedBlockError(static_cast<std::uint32_t>(e.get_code()))) throw;
      if (!m_corruptedAreaReading)
        exc::rethrow_with_msg("The block at offset %1 (length %2) is corrupted.", util::to_str(offset + done),
                              util::to_str(chunk), e);
      logging::trace_t scope(logging::channels::dsk(),
                             util::str_format("Trying to read corrupted block at offset %1 (length %2)",
                                              util::to_str(offset + done), util::to_str(chunk)));
      auto ranges = rctapi::MakeEmptyRangeSet();
      ReadCorruptedArea(offset + done, chunk, bytes + done, ranges);
      ReportCorruptedRanges(offset + done, chunk, ranges);
      scope.finish_quietly();
    }
    done += chunk;
  }
}

void CDeviceBase::WriteAligned(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  if (m_reader)
    throw exc::runtime_exc_t(
        "Synchronous write is not implemented for device '%1' that is opened in asynchronous mode", m_file->GetPath());
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::uint64_t done = 0; done < size;) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_maxBufferSize, size - done));
    m_file->WriteAt(offset + done, bytes + done, chunk);
    done += chunk;
  }
}

void CDeviceBase::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                            const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  auto once = std::make_shared<disklib::async::once_task_t>(task);
  try {
    if (!m_reader) throw exc::runtime_exc_t("I/O device opened in synchronous mode");
    if (m_aligner.IsAligned(offset, buffer, size)) {
      m_statistics.bytesRead += size;
      ++m_statistics.readRequests;
      SubmitAsyncRead(offset, size, buffer, once);
      return;
    }
    m_statistics.unalignedBytesRead += size;
    ++m_statistics.unalignedReadRequests;
    auto unaligned = std::make_shared<CDeviceUnalignedReadTask>(offset, size, buffer, once, m_aligner);
    const auto& window = unaligned->GetWindow();
    SubmitAsyncRead(window.alignedOffset, window.alignedSize, window.bounce, unaligned);
  } catch (const std::exception& e) {
    once->OnFailed(e);
    throw;
  }
}

void CDeviceBase::SubmitAsyncRead(std::uint64_t offset, std::uint64_t size, void* buffer,
                                  const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  try {
    const auto length = util::checked_cast<std::uint32_t>(size);
    std::shared_ptr<io::disk::IAsyncIoTask> submitted = task;
    if (m_corruptedAreaReading) {
      const std::uint32_t pieceSize =
          std::max(GetLogicalSectorSize(), CAgentOptions::Instance().GetBlockSizeForCorruptedDiskArea());
      submitted = std::make_shared<CBadDeviceReadTask>(m_path, offset, size, buffer, pieceSize, task,
                                                       m_rePushThread ? m_rePushThread->GetQueue() : nullptr, m_tracker);
    }
    m_reader->ReadAsync(offset, length, buffer, submitted);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read %1 bytes at offset %2 from device '%3' asynchronously",
                            util::to_str(size), util::to_str(offset), m_file->GetPath(), e);
  }
}

void CDeviceBase::SetCorruptedBlockTracker(const std::shared_ptr<ICorruptedBlockTracker>& tracker) {
  m_corruptedAreaReading = true;
  m_tracker = tracker;
  if (m_reader) {
    StopRePushThread();
    m_rePushThread = std::make_shared<CCorruptedBlockRePushThread>(m_reader);
  }
}

void CDeviceBase::ReadCorruptedArea(std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer,
                                    const rctapi::range_set_t& ranges) {
  try {
    const std::uint32_t sector = GetLogicalSectorSize();
    if (length % sector != 0)
      throw exc::runtime_exc_t("Cannot read corrupted area: area length is not aligned on a sector boundary");
    const std::uint64_t piece = std::max(sector, CAgentOptions::Instance().GetBlockSizeForCorruptedDiskArea());
    for (std::uint64_t at = 0; at < length; at += piece) {
      const auto pieceLength = static_cast<std::uint32_t>(std::min(piece, length - at));
      bool read = false;
      try {
        read = m_file->ReadAt(offset + at, buffer + at, pieceLength) == pieceLength;
      } catch (const exc::win_sys_exc_t&) {
      }
      if (!read) {
        std::memset(buffer + at, 0, pieceLength);
        ranges->push_back({offset + at, offset + at + pieceLength});
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read corrupted area (offset: %1, length: %2)", util::to_str(offset),
                            util::to_str(length), e);
  }
}

void CDeviceBase::ReportCorruptedRanges(std::uint64_t offset, std::uint64_t length, const rctapi::range_set_t& ranges) {
  if (!m_tracker) return;
  m_tracker->ReportCorruptedBlocks(m_path, offset, length, rctapi::MergeRanges(ranges));
}

CDeviceUnalignedReadTask::CDeviceUnalignedReadTask(std::uint64_t offset, std::uint64_t size, void* buffer,
                                                   std::shared_ptr<io::disk::IAsyncIoTask> parent,
                                                   const io::io_aligner_t& aligner)
    : m_offset(offset),
      m_size(size),
      m_buffer(buffer),
      m_aligner(aligner.GetAlignment(), aligner.GetAlignMemory()),
      m_window(m_aligner.GetWindow(offset, size)),
      m_parent(std::move(parent)) {}

void CDeviceUnalignedReadTask::OnCompleted() {
  std::memcpy(m_buffer, m_window.bounce + (m_offset - m_window.alignedOffset), static_cast<std::size_t>(m_size));
  m_parent->OnCompleted();
}

void CDeviceUnalignedReadTask::OnFailed(const std::exception& error) { m_parent->OnFailed(error); }

}  // namespace disklib::win_dev
