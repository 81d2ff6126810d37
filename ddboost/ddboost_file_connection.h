// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace synch::watchdog {
class CWatchdogThread;
}

// One open file handle on a storage unit: the only place where the client
// moves file bytes through the library. No lock: one thread at a time.
namespace ddboost {

class CDDBoostConnection;
class CDDBoostDllApi;
class CDDBoostPath;
class CDspChecker;

// The write statistics record: six counters.
struct ddp_write_stats_t {
  std::uint64_t totalSegments = 0;
  std::uint64_t redundantSegments = 0;
  std::uint64_t preProcessedBytes = 0;
  std::uint64_t postProcessedBytes = 0;
  std::uint64_t redundantBytes = 0;
  std::uint64_t networkBytes = 0;
};
static_assert(sizeof(ddp_write_stats_t) == 48);

// The read statistics record; the last seven bytes only complete it.
struct ddp_read_stats_t {
  std::uint64_t compressedResponses = 0;
  std::uint64_t totalResponses = 0;
  std::uint64_t bytesBeforeDecompression = 0;
  std::uint64_t bytesAfterDecompression = 0;
  std::uint8_t compressionEnabled = 0;
  std::uint8_t padding[7] = {};
};
static_assert(sizeof(ddp_read_stats_t) == 40);

// The file status record's fields read here besides the size.
inline constexpr std::size_t kStatBlockSizeOffset = 48;
inline constexpr std::size_t kStatBlocksOffset = 56;

// Statuses a write treats specially.
inline constexpr std::int32_t kDdpFileLocked = 5044;
inline constexpr std::int32_t kDdpQuotaExceeded = 5194;

class IDDBoostFileConnection {
 public:
  virtual ~IDDBoostFileConnection() = default;
  // The counts are the library's, whatever they are.
  virtual std::uint64_t Write(std::uint64_t offset, std::uint64_t size, const void* buffer) = 0;
  virtual std::uint64_t Synthesize(std::uint64_t targetOffset, const std::shared_ptr<IDDBoostFileConnection>& source,
                                   std::uint64_t sourceOffset, std::uint64_t size) = 0;
  virtual std::uint64_t Read(std::uint64_t offset, void* buffer, std::uint64_t size) = 0;
  virtual void Flush() = 0;
  virtual std::uint64_t GetSize() = 0;
  virtual void SetSize(std::uint64_t size) = 0;
  virtual void GetReadStats(ddp_read_stats_t& stats) = 0;
  virtual void GetWriteStats(ddp_write_stats_t& stats) = 0;
  // "path text ( handle )".
  virtual std::string GetDescription() const = 0;
  virtual std::shared_ptr<CDspChecker> CreateDspChecker() = 0;
};

using file_connection_ptr_t = std::shared_ptr<IDDBoostFileConnection>;

class CDDBoostFileConnection : public IDDBoostFileConnection {
 public:
  CDDBoostFileConnection(std::shared_ptr<CDDBoostDllApi> api, std::shared_ptr<CDDBoostPath> path,
                         std::int32_t handle, std::shared_ptr<synch::watchdog::CWatchdogThread> watchdog);
  // Closes the handle; a failing close is logged.
  ~CDDBoostFileConnection() override;
  CDDBoostFileConnection(const CDDBoostFileConnection&) = delete;
  CDDBoostFileConnection& operator=(const CDDBoostFileConnection&) = delete;

  std::uint64_t Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  // The source must be a connection of this class.
  std::uint64_t Synthesize(std::uint64_t targetOffset, const std::shared_ptr<IDDBoostFileConnection>& source,
                           std::uint64_t sourceOffset, std::uint64_t size) override;
  std::uint64_t Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  void Flush() override;
  std::uint64_t GetSize() override;
  // The old size is asked first: when that fails nothing is cut.
  void SetSize(std::uint64_t size) override;
  void GetReadStats(ddp_read_stats_t& stats) override;
  void GetWriteStats(ddp_write_stats_t& stats) override;
  std::string GetDescription() const override;
  std::shared_ptr<CDspChecker> CreateDspChecker() override;

  std::int32_t GetHandle() const { return m_handle; }

 private:
  std::int32_t TimeLimitSec() const;

  std::shared_ptr<CDDBoostDllApi> m_api;
  std::shared_ptr<CDDBoostPath> m_path;
  std::int32_t m_handle;
  std::shared_ptr<synch::watchdog::CWatchdogThread> m_watchdog;
};

// Records every operation of the connection it wraps in the performance log.
class CDDBoostFileConnectionPerf : public IDDBoostFileConnection {
 public:
  // `handle` is the inner connection's, reported in the events.
  CDDBoostFileConnectionPerf(std::shared_ptr<IDDBoostFileConnection> inner, std::int32_t handle);
  ~CDDBoostFileConnectionPerf() override;
  CDDBoostFileConnectionPerf(const CDDBoostFileConnectionPerf&) = delete;
  CDDBoostFileConnectionPerf& operator=(const CDDBoostFileConnectionPerf&) = delete;

  std::uint64_t Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  // A decorated source is passed on as its inner connection.
  std::uint64_t Synthesize(std::uint64_t targetOffset, const std::shared_ptr<IDDBoostFileConnection>& source,
                           std::uint64_t sourceOffset, std::uint64_t size) override;
  std::uint64_t Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  void Flush() override;
  std::uint64_t GetSize() override;
  void SetSize(std::uint64_t size) override;
  void GetReadStats(ddp_read_stats_t& stats) override;
  void GetWriteStats(ddp_write_stats_t& stats) override;
  std::string GetDescription() const override;
  std::shared_ptr<CDspChecker> CreateDspChecker() override;

  const std::shared_ptr<IDDBoostFileConnection>& GetInner() const { return m_inner; }

 private:
  std::shared_ptr<IDDBoostFileConnection> m_inner;
  const std::int32_t m_handle;
};

// Flags and mode go to the library unchanged.
file_connection_ptr_t OpenFileConnection(const std::shared_ptr<CDDBoostConnection>& connection,
                                         const std::shared_ptr<CDDBoostPath>& path, std::int32_t flags,
                                         std::uint32_t mode);
file_connection_ptr_t OpenFileConnectionPerf(const std::shared_ptr<CDDBoostConnection>& connection,
                                             const std::shared_ptr<CDDBoostPath>& path, std::int32_t flags,
                                             std::uint32_t mode);
// The decorated form while "CollectDDBoostStat" is on, asked at each call.
file_connection_ptr_t CreateFileConnection(const std::shared_ptr<CDDBoostConnection>& connection,
                                           const std::shared_ptr<CDDBoostPath>& path, std::int32_t flags,
                                           std::uint32_t mode);

// Watches distributed segment processing of a file being written: once the
// network carries as many bytes as were written, it saves nothing and the
// checker turns inactive.
class CDspChecker {
 public:
  CDspChecker(std::shared_ptr<CDDBoostDllApi> api, std::int32_t handle, std::uint64_t fileSize);

  // Before a write that starts at `position`.
  void Check(std::uint64_t position);
  // The network-bytes counter of the file's write statistics; 0 when they
  // cannot be read.
  std::uint64_t GetNetworkBytes() const;

  bool IsActive() const { return m_active; }
  std::uint64_t GetEndMark() const { return m_endMark; }
  void SetEndMark(std::uint64_t mark) { m_endMark = mark; }
  void AddTransferred(std::uint64_t bytes) { m_transferred += bytes; }

 private:
  std::shared_ptr<CDDBoostDllApi> m_api;
  std::int32_t m_handle;
  std::uint64_t m_endMark;
  bool m_active = true;
  std::uint64_t m_transferred = 0;
  std::uint64_t m_checkMark = 0;
  std::uint64_t m_checkInterval;
};

}  // namespace ddboost
