// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "io/block/stg_data_source.h"

// The positioned file on a storage unit that the back-end, its items and
// devices work with: pieces of 1 MiB, opening with retries, a reopen after
// write and flush failures, the DSP checker, statistics at close. No lock:
// one thread at a time.
namespace ddboost {

class CDDBoostConnection;
class CDDBoostDllApi;
class CDDBoostPath;
class CDspChecker;
class IDDBoostFileConnection;

// The most bytes one library call carries.
inline constexpr std::uint64_t kDDBoostChunkSize = 1024 * 1024;

// Flags and mode of a file opened for reading and writing; a missing one is created.
inline constexpr std::int32_t kOpenReadWriteFlags = 0x102;
inline constexpr std::uint32_t kOpenReadWriteMode = 0777;

// Statuses the retries look for.
inline constexpr std::int32_t kDdpOpenBusy = 5008;
inline constexpr std::int32_t kDdpRetryable = 5009;
inline constexpr std::int32_t kDdpConnectionLost = 5040;

// How a retry waits; tests shorten it. Returns the previous one; empty puts
// back the sleep of the calling thread.
using retry_sleep_t = std::function<void(std::uint32_t seconds)>;
retry_sleep_t SetRetrySleep(retry_sleep_t sleep);

class IDDBoostFile {
 public:
  virtual ~IDDBoostFile() = default;
  virtual std::uint64_t Write(std::uint64_t size, const void* buffer) = 0;
  // Copies a range of another file of the same storage; the position stays.
  virtual std::uint64_t Synthesize(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                                   std::uint64_t sourceOffset, std::uint64_t size) = 0;
  virtual std::uint64_t Read(void* buffer, std::uint64_t size) = 0;
  virtual std::uint64_t SetPosition(std::uint64_t position) = 0;
  // Two's complement, unchecked.
  virtual std::uint64_t Skip(std::int64_t delta) = 0;
  // Flushes first.
  virtual std::uint64_t SetPositionFromEnd(std::uint64_t offset) = 0;
  virtual std::uint64_t GetPosition() const = 0;
  virtual void Flush() = 0;
  virtual std::uint64_t GetSize() = 0;
  // The position stays.
  virtual void SetSize(std::uint64_t size) = 0;
  virtual std::string GetDescription() const = 0;
  // Keeps no file open: it refers to the current handle weakly.
  virtual std::shared_ptr<io::stg::IStgDataSource> GetDataSource(const std::string& pathText) = 0;
};

using file_ptr_t = std::shared_ptr<IDDBoostFile>;

// The file connection of a DD Boost file, for another file's synthesis.
class CDDBoostDataSrc : public io::stg::IStgDataSource {
 public:
  CDDBoostDataSrc(std::weak_ptr<IDDBoostFileConnection> connection, std::string path);
  std::string GetPathText() const override { return m_path; }
  // Empty once the file's handle is closed.
  std::shared_ptr<IDDBoostFileConnection> Lock() const { return m_connection.lock(); }

 private:
  std::weak_ptr<IDDBoostFileConnection> m_connection;
  std::string m_path;
};

class CDDBoostFile : public IDDBoostFile {
 public:
  static file_ptr_t OpenForRead(const std::shared_ptr<CDDBoostConnection>& connection,
                                const std::shared_ptr<CDDBoostPath>& path);
  static file_ptr_t OpenForReadWrite(const std::shared_ptr<CDDBoostConnection>& connection,
                                     const std::shared_ptr<CDDBoostPath>& path, bool withDspChecker);

  CDDBoostFile(std::shared_ptr<CDDBoostConnection> connection, std::shared_ptr<CDDBoostPath> path,
               std::int32_t flags, std::uint32_t mode, bool withDspChecker);
  // Logs the statistics when asked to and closes; never throws.
  ~CDDBoostFile() override;
  CDDBoostFile(const CDDBoostFile&) = delete;
  CDDBoostFile& operator=(const CDDBoostFile&) = delete;

  // After a piece reports fewer bytes than it carried no further piece is
  // written: the position moved by the short count, so the next pieces would
  // land shifted. The count so far is returned.
  std::uint64_t Write(std::uint64_t size, const void* buffer) override;
  std::uint64_t Synthesize(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                           std::uint64_t sourceOffset, std::uint64_t size) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t SetPosition(std::uint64_t position) override;
  std::uint64_t Skip(std::int64_t delta) override;
  std::uint64_t SetPositionFromEnd(std::uint64_t offset) override;
  std::uint64_t GetPosition() const override { return m_position; }
  void Flush() override;
  std::uint64_t GetSize() override;
  void SetSize(std::uint64_t size) override;
  std::string GetDescription() const override { return m_description; }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(const std::string& pathText) override;

 private:
  void CheckHandle() const;
  std::uint64_t WriteChunk(std::uint64_t size, const void* buffer, std::uint64_t offset);
  void Reopen();
  void LogWriteStats();
  void LogReadStats();
  void LogFileStats();

  std::shared_ptr<CDDBoostDllApi> m_api;
  std::shared_ptr<CDDBoostConnection> m_connection;
  std::shared_ptr<CDDBoostPath> m_path;
  const std::int32_t m_flags;
  const std::uint32_t m_mode;
  std::shared_ptr<IDDBoostFileConnection> m_file;
  std::shared_ptr<CDspChecker> m_dsp;
  bool m_withDsp;
  std::uint64_t m_position = 0;
  std::string m_description;
};

// Only 5008 and 5056 are tried again, "DDBoostRetryOpenFileCount" times.
std::shared_ptr<IDDBoostFileConnection> OpenFileWithRetry(const std::shared_ptr<CDDBoostConnection>& connection,
                                                          const std::shared_ptr<CDDBoostPath>& path,
                                                          std::int32_t flags, std::uint32_t mode);

namespace storage {
// Over a connection of their own that the file keeps.
file_ptr_t OpenFileForRead(const std::shared_ptr<CDDBoostPath>& path);
file_ptr_t OpenFileForReadWrite(const std::shared_ptr<CDDBoostPath>& path, bool wantDsp);
// Never throws: a failing query is logged and answers false.
bool IsDspSupported(const std::shared_ptr<CDDBoostConnection>& connection);
}  // namespace storage

}  // namespace ddboost
