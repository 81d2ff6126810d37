// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "core/synch/event.h"

namespace synch {
class thread_t;
}

namespace stglib::shared {

// A storage file whose host handle is asked every TTL seconds to prove it is
// still alive, so that an idle connection to a network share is not dropped.
// Every operation but ReadAsync passes to the wrapped file under one mutex,
// which the keep-alive call takes too; ReadAsync is not serialised (its
// completion runs on the reader's threads). The keep-alive thread stops for
// good at the first failing call (logged); the file keeps serving.
class CStgKeepAliveFile : public IStgFile {
 public:
  // file: the whole stack of wrappers built for the storage; target: the host
  // storage file at its bottom.
  CStgKeepAliveFile(std::shared_ptr<IStgFile> file, std::shared_ptr<io::stg::IStgAliveFile> target,
                    std::uint32_t ttlSeconds);
  // Stops the thread, waiting for it 10 s. Should a keep-alive call hold it
  // longer, that is logged and the release of the thread waits on: the
  // thread uses this object until it ends.
  ~CStgKeepAliveFile() override;
  CStgKeepAliveFile(const CStgKeepAliveFile&) = delete;
  CStgKeepAliveFile& operator=(const CStgKeepAliveFile&) = delete;

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;
  void WillRead(std::uint64_t offset, std::uint64_t size) override;
  std::uint64_t GetFileSize() override;
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  void WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length) override;
  void Flush() override;
  std::string GetPathText() override;
  stglib::CStgPath GetStgPath() override;
  void Truncate(std::uint64_t newSize) override;
  std::uint32_t GetStgVersion() override;
  bool IsMetaVerificationDisabled() override;
  bool AllowsFreeBlockReuse() override;
  bool IsWholeBankWriteRequired() override;
  bool IsBlockCloningAvailable() override;
  bool AllowsSplitWrites() override;

 private:
  static void ThreadProc(void* self);
  void KeepAliveLoop();

  std::uint32_t m_ttlSeconds;
  std::shared_ptr<IStgFile> m_file;
  std::shared_ptr<io::stg::IStgAliveFile> m_target;
  std::mutex m_mutex;
  synch::posix_event_t m_stop{false};
  std::shared_ptr<synch::thread_t> m_thread;
};

// The storage file as the opening code stacks it: wrapped for keep-alive
// when the option SmbKeepAliveEnabled is on and the path is a network path
// (TTL SmbKeepAliveSec), else the file itself.
std::shared_ptr<IStgFile> WrapForKeepAlive(const std::shared_ptr<IStgFile>& file,
                                           const std::shared_ptr<io::stg::IStgAliveFile>& target,
                                           const std::string& path);

}  // namespace stglib::shared
