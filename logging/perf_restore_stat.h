// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/io/filetime.h"
#include "core/perf/event_ids.h"
#include "logging/perf_log_reader.h"

// Statistics of the "restoreDiskContent" commands of a performance log: how
// the backup reader thread of each command spent its ticks on each file.
// One thread runs the whole job.
namespace perf::stat {

// The events the statistics read, by their registry names
// (core/perf/event_ids.h). Seek enter to the second "other" file event is
// one contiguous run of ids.
inline constexpr std::int32_t kEvtCommandEnter = kEvtAgentCommandEnter;
inline constexpr std::int32_t kEvtCommandExit = kEvtAgentCommandExit;
inline constexpr std::int32_t kEvtCommandArgs = kEvtAgentCommandArgs;
inline constexpr std::int32_t kEvtReaderThreadEnter = kEvtAreaReaderEnter;
inline constexpr std::int32_t kEvtSeekEnter = kEvtFileSeekEnter;
inline constexpr std::int32_t kEvtSeekExit = kEvtFileSeekExit;
inline constexpr std::int32_t kEvtReadEnter = kEvtFileReadEnter;
inline constexpr std::int32_t kEvtReadExit = kEvtFileReadExit;
inline constexpr std::int32_t kEvtWriteEnter = kEvtFileWriteEnter;
inline constexpr std::int32_t kEvtWriteExit = kEvtFileWriteExit;
inline constexpr std::int32_t kEvtFileOther1 = kEvtFileFlushEnter;
inline constexpr std::int32_t kEvtFileOther2 = kEvtFileFlushExit;
inline constexpr std::int32_t kEvtCreateOrOpenExit = kEvtFileCreateOrOpenExit;
inline constexpr std::uint64_t kNoTick = ~std::uint64_t{0};

// " (" + part × 100 / whole + "% )"; a whole of 0 counts as 0 percent.
std::string FormatPercent(std::uint64_t part, std::uint64_t whole);

class CFileStat {
 public:
  explicit CFileStat(std::int32_t fileId) : m_fileId(fileId) {}
  std::int32_t GetFileId() const { return m_fileId; }
  const std::string& GetPath() const { return m_path; }
  void SetPath(const std::string& path) { m_path = path; }

 private:
  std::int32_t m_fileId;
  std::string m_path;
};

// The operations one thread made on one file.
class CFilePerThreadStat {
 public:
  CFilePerThreadStat(std::int32_t fileId, std::int32_t threadId) : m_fileId(fileId), m_threadId(threadId) {}

  void HandleEvent(const perf_event_ptr_t& event);

  std::int32_t GetFileId() const { return m_fileId; }
  std::int32_t GetThreadId() const { return m_threadId; }
  // First tick less the total of the steps back.
  std::uint64_t GetStartTick() const { return m_firstTick - m_backStepTotal; }
  std::uint64_t GetFirstTick() const { return m_firstTick; }
  std::uint64_t GetLastTick() const { return m_lastTick; }
  std::uint64_t GetSeekTicks() const { return m_seekTicks; }
  std::uint64_t GetReadTicks() const { return m_readTicks; }
  std::uint64_t GetWriteTicks() const { return m_writeTicks; }
  std::uint64_t GetBytesRead() const { return m_bytesRead; }
  std::uint64_t GetBackStepTotal() const { return m_backStepTotal; }

 private:
  std::int32_t m_fileId;
  std::int32_t m_threadId;
  std::uint64_t m_firstTick = kNoTick;
  std::uint64_t m_lastTick = kNoTick;
  std::uint64_t m_seekTicks = 0;
  std::uint64_t m_readTicks = 0;
  std::uint64_t m_writeTicks = 0;
  std::uint64_t m_bytesRead = 0;
  std::uint64_t m_backStepTotal = 0;
  perf_event_ptr_t m_pendingSeek;
  perf_event_ptr_t m_pendingRead;
  perf_event_ptr_t m_pendingWrite;
};

class CFileStatCollection {
 public:
  void AddEvent(const perf_event_ptr_t& event);
  std::shared_ptr<CFilePerThreadStat> GetPerThreadStat(const perf_event_ptr_t& event);
  std::shared_ptr<CFileStat> GetFileStat(std::int32_t fileId);
  std::shared_ptr<CFileStat> FindFileStat(std::int32_t fileId) const;
  // In creation order.
  std::vector<std::shared_ptr<CFilePerThreadStat>> GetThreadStats(std::int32_t threadId) const;

 private:
  std::vector<std::shared_ptr<CFileStat>> m_files;
  std::vector<std::shared_ptr<CFilePerThreadStat>> m_perThread;
};

// Writes one section per "restoreDiskContent" command into the report.
class CRestoreDiskContentStat {
 public:
  struct command_state_t {
    FILETIME startTime{0, 0};
    FILETIME endTime{0, 0};
    std::vector<std::string> arguments;
    std::int32_t readerThreadId = -1;
    CFileStatCollection stats;
  };

  CRestoreDiskContentStat(std::shared_ptr<CPerfLogReader> reader, std::ostream& output);

  // From the reader's current record.
  void WriteAll();
  bool FindNextCommand();
  void CollectCommand(command_state_t& command);
  void WriteCommand(const command_state_t& command);
  void WriteFileStat(const command_state_t& command, const CFilePerThreadStat& stat, std::uint64_t totalTicks);

 private:
  void WriteLine(const std::string& text);

  std::shared_ptr<CPerfLogReader> m_reader;
  std::ostream& m_output;
};

}  // namespace perf::stat
