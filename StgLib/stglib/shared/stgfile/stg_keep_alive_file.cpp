// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_keep_alive_file.h"

#include <algorithm>

#include "core/synch/thread.h"
#include "core/util/format.h"
#include "core/util/path_text.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace stglib::shared {
namespace {

constexpr std::int32_t kJoinWaitMs = 10000;
// The longest wait of a period: 21 days.
constexpr std::uint64_t kLongestPeriodMs = 1814400000;

}  // namespace

CStgKeepAliveFile::CStgKeepAliveFile(std::shared_ptr<IStgFile> file, std::shared_ptr<io::stg::IStgAliveFile> target,
                                     std::uint32_t ttlSeconds)
    : m_ttlSeconds(ttlSeconds), m_file(std::move(file)), m_target(std::move(target)) {
  m_thread = std::make_shared<synch::thread_t>(&CStgKeepAliveFile::ThreadProc, this, "Stg keep alive thread");
}

CStgKeepAliveFile::~CStgKeepAliveFile() {
  m_stop.set();
  try {
    m_thread->join(kJoinWaitMs);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Failed to stop the keep alive thread of file: %1", m_file->GetPathText(), e);
  }
  m_thread.reset();
}

void CStgKeepAliveFile::ThreadProc(void* self) { static_cast<CStgKeepAliveFile*>(self)->KeepAliveLoop(); }

void CStgKeepAliveFile::KeepAliveLoop() {
  const logging::channel_t& log = logging::channels::stg();
  try {
    const std::string path = m_file->GetPathText();
    logging::trace_t scope(log, util::str_format("Initializing keep alive for file: %1, Ttl: %2 sec", path, m_ttlSeconds));
    const auto periodMs =
        static_cast<std::int32_t>(std::min<std::uint64_t>(std::uint64_t{m_ttlSeconds} * 1000, kLongestPeriodMs));
    while (!m_stop.wait(periodMs)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_target->KeepAlive();
    }
    scope.finish_with_message(util::str_format("Keep alive thread finished. File: %1", path));
  } catch (const std::exception& e) {
    log.error_exc("Failed to process keepalive proc", e);
  }
}

void CStgKeepAliveFile::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->Read(offset, buffer, size);
}

void CStgKeepAliveFile::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                  const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  m_file->ReadAsync(offset, buffer, size, task);
}

void CStgKeepAliveFile::WillRead(std::uint64_t offset, std::uint64_t size) { m_file->WillRead(offset, size); }

std::shared_ptr<io::stg::IStgDataSource> CStgKeepAliveFile::GetDataSource(std::uint64_t& offset,
                                                                          std::uint64_t& size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->GetDataSource(offset, size);
}

std::uint64_t CStgKeepAliveFile::GetFileSize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->GetFileSize();
}

void CStgKeepAliveFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->Write(offset, buffer, size);
}

void CStgKeepAliveFile::WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->WriteBlockData(offset, buffer, size);
}

void CStgKeepAliveFile::DuplicateExtent(std::uint64_t targetOffset,
                                        const std::shared_ptr<io::stg::IStgDataSource>& source,
                                        std::uint64_t sourceOffset, std::uint64_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->DuplicateExtent(targetOffset, source, sourceOffset, length);
}

void CStgKeepAliveFile::Flush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->Flush();
}

std::string CStgKeepAliveFile::GetPathText() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->GetPathText();
}

stglib::CStgPath CStgKeepAliveFile::GetStgPath() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->GetStgPath();
}

void CStgKeepAliveFile::Truncate(std::uint64_t newSize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file->Truncate(newSize);
}

std::uint32_t CStgKeepAliveFile::GetStgVersion() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->GetStgVersion();
}

bool CStgKeepAliveFile::IsMetaVerificationDisabled() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->IsMetaVerificationDisabled();
}

bool CStgKeepAliveFile::AllowsFreeBlockReuse() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->AllowsFreeBlockReuse();
}

bool CStgKeepAliveFile::IsWholeBankWriteRequired() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->IsWholeBankWriteRequired();
}

bool CStgKeepAliveFile::IsBlockCloningAvailable() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->IsBlockCloningAvailable();
}

bool CStgKeepAliveFile::AllowsSplitWrites() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file->AllowsSplitWrites();
}

std::shared_ptr<IStgFile> WrapForKeepAlive(const std::shared_ptr<IStgFile>& file,
                                           const std::shared_ptr<io::stg::IStgAliveFile>& target,
                                           const std::string& path) {
  const CAgentOptions& options = CAgentOptions::Instance();
  if (!options.IsSmbKeepAliveEnabled() || !util::fs_is_unc_path(path)) return file;
  const std::int32_t ttl = options.GetSmbKeepAliveSec();
  // A TTL of 0 or less would query without a pause.
  return std::make_shared<CStgKeepAliveFile>(file, target, static_cast<std::uint32_t>(std::max<std::int32_t>(ttl, 1)));
}

}  // namespace stglib::shared
