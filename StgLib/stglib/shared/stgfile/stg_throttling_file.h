// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "io/throttling.h"

namespace stglib::shared {

// The data partition of a storage: forwards to a storage file and then slows the caller down so
// that the bytes read, and separately the bytes written, keep to the repository rate. Each window
// averages over about four seconds of traffic. The sleep is taken after the forwarded call, never
// while the file's mutex is held. Metadata goes through GetFile and is never throttled.
class CStgThrottlingFile : public io::stg::IStgExtent {
 public:
  // Start of a window and the bytes counted since.
  struct window_t {
    std::uint32_t start = 0;
    std::uint64_t bytes = 0;
  };

  // An empty rate means no limit.
  CStgThrottlingFile(std::shared_ptr<IStgFile> file, std::shared_ptr<io::CRepositoryThrottlingCtx> rate);
  CStgThrottlingFile(std::shared_ptr<IStgFile> file, std::shared_ptr<io::CRepositoryThrottlingCtx> rate,
                     std::shared_ptr<io::throttling_clock_t> clock);

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;
  void WillRead(std::uint64_t offset, std::uint64_t size) override;
  // The file's GetStgPath.
  stglib::CStgPath GetStgExtentPath() override;
  std::uint64_t GetFileSize() override;

  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size);
  // A stored data block's bytes (IStgFile::WriteBlockData), throttled as Write.
  void WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size);
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length);
  // Not throttled.
  void WriteZeroes(std::uint64_t offset, std::uint64_t size);
  const std::shared_ptr<IStgFile>& GetFile() const { return m_file; }

  window_t GetReadWindow() const;
  window_t GetWriteWindow() const;

 private:
  void Throttle(window_t& window, std::uint64_t bytes);

  // Guards the two windows only; never held while sleeping.
  mutable std::mutex m_windowsMutex;
  window_t m_read;
  window_t m_write;
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_rate;
  std::shared_ptr<IStgFile> m_file;
  std::shared_ptr<io::throttling_clock_t> m_clock;
};

}  // namespace stglib::shared
