// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_size_tracked_file.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "StgLib/stglib/shared/stgfile/stg_size_quota_ctx.h"
#include "core/synch/thread.h"
#include "logging/channels.h"
#include "logging/cout_multiplexor.h"

namespace stglib::shared {

namespace {

constexpr std::int32_t kJoinTimeoutMs = 60000;

}  // namespace

void CStgFileForwarder::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  m_file->Read(offset, buffer, size);
}

void CStgFileForwarder::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                  const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  m_file->ReadAsync(offset, buffer, size, task);
}

void CStgFileForwarder::WillRead(std::uint64_t offset, std::uint64_t size) { m_file->WillRead(offset, size); }

std::shared_ptr<io::stg::IStgDataSource> CStgFileForwarder::GetDataSource(std::uint64_t& offset, std::uint64_t& size) {
  return m_file->GetDataSource(offset, size);
}

std::uint64_t CStgFileForwarder::GetFileSize() { return m_file->GetFileSize(); }

void CStgFileForwarder::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_file->Write(offset, buffer, size);
}

void CStgFileForwarder::WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_file->WriteBlockData(offset, buffer, size);
}

void CStgFileForwarder::DuplicateExtent(std::uint64_t targetOffset,
                                        const std::shared_ptr<io::stg::IStgDataSource>& source,
                                        std::uint64_t sourceOffset, std::uint64_t length) {
  m_file->DuplicateExtent(targetOffset, source, sourceOffset, length);
}

void CStgFileForwarder::Flush() { m_file->Flush(); }
std::string CStgFileForwarder::GetPathText() { return m_file->GetPathText(); }
stglib::CStgPath CStgFileForwarder::GetStgPath() { return m_file->GetStgPath(); }
void CStgFileForwarder::Truncate(std::uint64_t newSize) { m_file->Truncate(newSize); }
std::uint32_t CStgFileForwarder::GetStgVersion() { return m_file->GetStgVersion(); }
bool CStgFileForwarder::IsMetaVerificationDisabled() { return m_file->IsMetaVerificationDisabled(); }
bool CStgFileForwarder::AllowsFreeBlockReuse() { return m_file->AllowsFreeBlockReuse(); }
bool CStgFileForwarder::IsWholeBankWriteRequired() { return m_file->IsWholeBankWriteRequired(); }
bool CStgFileForwarder::IsBlockCloningAvailable() { return m_file->IsBlockCloningAvailable(); }
bool CStgFileForwarder::AllowsSplitWrites() { return m_file->AllowsSplitWrites(); }

CStgSizeQuotedFile::CStgSizeQuotedFile(std::shared_ptr<IStgFile> file, std::shared_ptr<CStgSizeQuotaCtx> quota)
    : CStgFileForwarder(std::move(file)), m_trackedSize(m_file->GetFileSize()), m_quota(std::move(quota)) {
  logging::channels::stg().info(
      util::str_format("Creating size-quoted storage file. Current file size: [%1].", m_trackedSize));
}

std::uint64_t CStgSizeQuotedFile::GetFileSize() { return m_trackedSize; }

void CStgSizeQuotedFile::Charge(std::uint64_t end) {
  if (end <= m_trackedSize) return;
  m_quota->Consume(end - m_trackedSize);
  m_trackedSize = end;
}

void CStgSizeQuotedFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  Charge(offset + size);
  m_file->Write(offset, buffer, size);
}

void CStgSizeQuotedFile::WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  Charge(offset + size);
  m_file->WriteBlockData(offset, buffer, size);
}

void CStgSizeQuotedFile::DuplicateExtent(std::uint64_t targetOffset,
                                         const std::shared_ptr<io::stg::IStgDataSource>& source,
                                         std::uint64_t sourceOffset, std::uint64_t length) {
  Charge(targetOffset + length);
  m_file->DuplicateExtent(targetOffset, source, sourceOffset, length);
}

CStgResizeNotifier::CStgResizeNotifier(std::uint32_t index, std::int32_t reportPeriodSeconds,
                                       std::shared_ptr<io::CCoutMultiplexor> coutMultiplexor)
    : m_coutMultiplexor(std::move(coutMultiplexor)),
      m_index(index),
      m_reportPeriodSeconds(reportPeriodSeconds > 0 ? reportPeriodSeconds : 1) {
  m_thread = std::make_shared<synch::thread_t>(&CStgResizeNotifier::ThreadProc, this, "Storage size tracker");
}

CStgResizeNotifier::~CStgResizeNotifier() {
  try {
    m_stop.set();
    try {
      m_thread->join(kJoinTimeoutMs);
    } catch (const std::exception& e) {
      logging::channels::stg().error_exc("Failed to wait for storage size tracking thread to finish", e);
    }
    // Its release waits for the thread to end: the thread uses this object to the last.
    m_thread.reset();
  } catch (...) {
  }
}

void CStgResizeNotifier::SetSize(std::uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_size = size;
}

std::uint64_t CStgResizeNotifier::GetSize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_size;
}

void CStgResizeNotifier::ThreadProc(void* argument) { static_cast<CStgResizeNotifier*>(argument)->ReportLoop(); }

void CStgResizeNotifier::ReportLoop() {
  try {
    // The size at construction, not at the thread's start: a change made before the thread got
    // going is still a change.
    std::uint64_t reported = 0;
    const auto periodMs = static_cast<std::int32_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(m_reportPeriodSeconds) * 1000, std::numeric_limits<std::int32_t>::max()));
    while (!m_stop.wait(periodMs)) {
      const std::uint64_t size = GetSize();
      if (size == reported) continue;
      m_coutMultiplexor->WriteAsyncNotification(util::str_format("--stg_size:%1:%2", size, m_index),
                                                io::kConsoleNotification);
      reported = size;
    }
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc(e);
  }
}

CStgSizeTrackedFile::CStgSizeTrackedFile(std::shared_ptr<IStgFile> file, std::shared_ptr<CStgResizeNotifier> notifier)
    : CStgFileForwarder(std::move(file)), m_trackedSize(m_file->GetFileSize()), m_notifier(std::move(notifier)) {}

void CStgSizeTrackedFile::Track(std::uint64_t end) {
  if (end <= m_trackedSize) return;
  m_trackedSize = end;
  m_notifier->SetSize(end);
}

void CStgSizeTrackedFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_file->Write(offset, buffer, size);
  Track(offset + size);
}

void CStgSizeTrackedFile::WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_file->WriteBlockData(offset, buffer, size);
  Track(offset + size);
}

void CStgSizeTrackedFile::DuplicateExtent(std::uint64_t targetOffset,
                                          const std::shared_ptr<io::stg::IStgDataSource>& source,
                                          std::uint64_t sourceOffset, std::uint64_t length) {
  m_file->DuplicateExtent(targetOffset, source, sourceOffset, length);
  Track(targetOffset + length);
}

void CStgSizeTrackedFile::Truncate(std::uint64_t newSize) {
  m_file->Truncate(newSize);
  if (newSize == m_trackedSize) return;
  m_trackedSize = newSize;
  m_notifier->SetSize(newSize);
}

}  // namespace stglib::shared
