// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace stglib::shared {

namespace {

// A window whose bytes should have taken longer than this at the rate starts anew.
constexpr std::uint32_t kWindowMs = 4000;

}  // namespace

CStgThrottlingFile::CStgThrottlingFile(std::shared_ptr<IStgFile> file,
                                       std::shared_ptr<io::CRepositoryThrottlingCtx> rate)
    : CStgThrottlingFile(std::move(file), std::move(rate), io::make_system_throttling_clock()) {}

CStgThrottlingFile::CStgThrottlingFile(std::shared_ptr<IStgFile> file,
                                       std::shared_ptr<io::CRepositoryThrottlingCtx> rate,
                                       std::shared_ptr<io::throttling_clock_t> clock)
    : m_rate(rate ? std::move(rate) : std::make_shared<io::CRepositoryThrottlingCtx>()),
      m_file(std::move(file)),
      m_clock(std::move(clock)) {
  m_read.start = m_write.start = m_clock->NowMs();
}

void CStgThrottlingFile::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  m_file->Read(offset, buffer, size);
  Throttle(m_read, size);
}

void CStgThrottlingFile::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                                   const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  m_file->ReadAsync(offset, buffer, size, task);
  Throttle(m_read, size);
}

void CStgThrottlingFile::WillRead(std::uint64_t offset, std::uint64_t size) {
  // Bytes fetched ahead would pass the limit unmetered.
  if (m_rate->IsLimited().first) return;
  m_file->WillRead(offset, size);
}

std::shared_ptr<io::stg::IStgDataSource> CStgThrottlingFile::GetDataSource(std::uint64_t& offset, std::uint64_t& size) {
  return m_file->GetDataSource(offset, size);
}

stglib::CStgPath CStgThrottlingFile::GetStgExtentPath() { return m_file->GetStgPath(); }

std::uint64_t CStgThrottlingFile::GetFileSize() { return m_file->GetFileSize(); }

void CStgThrottlingFile::Write(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_file->Write(offset, buffer, size);
  Throttle(m_write, size);
}

void CStgThrottlingFile::WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  m_file->WriteBlockData(offset, buffer, size);
  Throttle(m_write, size);
}

void CStgThrottlingFile::DuplicateExtent(std::uint64_t targetOffset,
                                         const std::shared_ptr<io::stg::IStgDataSource>& source,
                                         std::uint64_t sourceOffset, std::uint64_t length) {
  m_file->DuplicateExtent(targetOffset, source, sourceOffset, length);
  Throttle(m_write, length);
}

void CStgThrottlingFile::WriteZeroes(std::uint64_t offset, std::uint64_t size) { m_file->WriteZeroes(offset, size); }

CStgThrottlingFile::window_t CStgThrottlingFile::GetReadWindow() const {
  std::lock_guard<std::mutex> lock(m_windowsMutex);
  return m_read;
}

CStgThrottlingFile::window_t CStgThrottlingFile::GetWriteWindow() const {
  std::lock_guard<std::mutex> lock(m_windowsMutex);
  return m_write;
}

void CStgThrottlingFile::Throttle(window_t& window, std::uint64_t bytes) {
  const auto [limited, rate] = m_rate->IsLimited();
  if (!limited) return;
  std::uint32_t expected = 0;
  std::int64_t sleep = 0;
  {
    std::lock_guard<std::mutex> lock(m_windowsMutex);
    const std::uint32_t now = m_clock->NowMs();
    window.bytes += bytes;
    const std::uint32_t elapsed = now - window.start;
    const double ms = std::floor(static_cast<double>(window.bytes / 1024) * 1000.0 / rate);
    expected = ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                   ? std::numeric_limits<std::uint32_t>::max()
                   : static_cast<std::uint32_t>(ms);
    if (elapsed < expected) {
      const std::uint32_t d = expected - elapsed;
      // Spread of +-10 % so that throttled threads do not wake in step.
      const std::int64_t jitter = static_cast<std::int64_t>(std::rand()) * (d / 5) / RAND_MAX;
      sleep = static_cast<std::int64_t>(d) - d / 10 + jitter;
    }
  }
  if (sleep > 0)
    m_clock->SleepMs(
        static_cast<std::int32_t>(std::min<std::int64_t>(sleep, std::numeric_limits<std::int32_t>::max())));
  if (expected > kWindowMs) {
    std::lock_guard<std::mutex> lock(m_windowsMutex);
    window.start = m_clock->NowMs();
    window.bytes = 0;
  }
}

}  // namespace stglib::shared
