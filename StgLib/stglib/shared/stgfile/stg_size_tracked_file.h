// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "core/synch/event.h"

namespace io {
class CCoutMultiplexor;
}
namespace synch {
class thread_t;
}

namespace stglib::shared {

class CStgSizeQuotaCtx;

// Hands every operation to the wrapped file; the wrappers below change only what they track.
class CStgFileForwarder : public IStgFile {
 public:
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

 protected:
  explicit CStgFileForwarder(std::shared_ptr<IStgFile> file) : m_file(std::move(file)) {}

  std::shared_ptr<IStgFile> m_file;
};

// Charges every growth of the wrapped file to the storage size quota before writing it. Reports
// the size it tracks, never smaller than the file was when wrapped. The tracked size has no lock:
// callers serialise writes that extend the file.
class CStgSizeQuotedFile : public CStgFileForwarder {
 public:
  CStgSizeQuotedFile(std::shared_ptr<IStgFile> file, std::shared_ptr<CStgSizeQuotaCtx> quota);

  // The tracked size; the file is not asked.
  std::uint64_t GetFileSize() override;
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  void WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length) override;
  // Truncate is forwarded: neither the tracked size nor the quota changes.

 private:
  // A failed charge leaves the tracked size as it was; a failed write after a charge does not
  // give the bytes back.
  void Charge(std::uint64_t end);

  std::uint64_t m_trackedSize;
  std::shared_ptr<CStgSizeQuotaCtx> m_quota;
};

// Reports the size of one storage file on the console output as it changes: a thread ("Storage
// size tracker") wakes once per report period and sends "--stg_size:<size>:<index>" as an
// asynchronous notification when the size differs from the last one reported. Several changes
// in one period give one report.
class CStgResizeNotifier {
 public:
  // A period of zero or less would never pause the thread: it is taken as one second.
  CStgResizeNotifier(std::uint32_t index, std::int32_t reportPeriodSeconds,
                     std::shared_ptr<io::CCoutMultiplexor> coutMultiplexor);
  // Stops and joins the thread; never throws.
  ~CStgResizeNotifier();
  CStgResizeNotifier(const CStgResizeNotifier&) = delete;
  CStgResizeNotifier& operator=(const CStgResizeNotifier&) = delete;

  void SetSize(std::uint64_t size);

 private:
  static void ThreadProc(void* argument);
  void ReportLoop();
  std::uint64_t GetSize();

  std::mutex m_mutex;
  std::shared_ptr<io::CCoutMultiplexor> m_coutMultiplexor;
  // Set when the thread is to end.
  synch::posix_event_t m_stop;
  std::uint64_t m_size = 0;
  std::uint32_t m_index;
  std::int32_t m_reportPeriodSeconds;
  // Last: started when everything it reads exists.
  std::shared_ptr<synch::thread_t> m_thread;
};

// Follows the size of the wrapped file as it is written and truncated and hands each new size to
// its notifier. The tracked size has no lock: callers serialise writes that extend the file.
class CStgSizeTrackedFile : public CStgFileForwarder {
 public:
  // The wrapped file's size is the starting point; it is not reported.
  CStgSizeTrackedFile(std::shared_ptr<IStgFile> file, std::shared_ptr<CStgResizeNotifier> notifier);

  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  void WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length) override;
  void Truncate(std::uint64_t newSize) override;

 private:
  void Track(std::uint64_t end);

  std::uint64_t m_trackedSize;
  std::shared_ptr<CStgResizeNotifier> m_notifier;
};

}  // namespace stglib::shared
