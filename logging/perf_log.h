// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/filetime.h"
#include "core/io/host_file.h"
#include "core/perf/perf_event.h"

namespace perf {

// Record layout of the performance log file (no file header; records back
// to back; little-endian):
//   0  int64  tick: CLOCK_MONOTONIC as seconds * 1e9 + nanoseconds
//   8  int32  event id
//  12  uint32 payload length (low 32 bits of the payload size)
//  16  uint32 thread id (low 32 bits of the POSIX thread handle)
//  20  payload: per argument one type byte, then its value bytes
inline constexpr std::size_t kRecordHeaderSize = 20;

// Enabled events: one 256-bit set per group. Filled before events are
// logged and not changed afterwards, so readers take no lock.
class perf_event_mask_t {
 public:
  bool IsEmpty() const;
  bool IsGroupEnabled(std::int32_t id) const;
  bool IsEnabled(std::int32_t id) const;
  // Both grow the list first: an empty list to 100 groups, a group at or
  // beyond the end to group + 5.
  void Enable(std::int32_t id);
  void EnableGroup(std::int32_t id);
  void Clear() { m_groups.clear(); }
  std::size_t GroupCount() const { return m_groups.size(); }

 private:
  using group_bits_t = std::array<std::uint64_t, 4>;
  void Grow(std::int32_t group);

  std::vector<group_bits_t> m_groups;
};

// Collects records in one buffer sized at construction and appends it to
// the file when it fills, at Flush and at destruction. The recursive lock
// covers a record and the flush inside it.
class CPerfLogWriter {
 public:
  // Creates the path's folder. A buffer size of 0 drops every record.
  CPerfLogWriter(const std::string& path, std::uint32_t bufferSize);
  ~CPerfLogWriter();
  CPerfLogWriter(const CPerfLogWriter&) = delete;
  CPerfLogWriter& operator=(const CPerfLogWriter&) = delete;

  // Dropped silently when the writer is disabled or the record is larger
  // than the whole buffer.
  void WriteRecord(std::int32_t id, std::uint64_t size, const void* payload);
  // Appends the buffered records to the file; a failure loses them.
  void Flush();
  const std::string& GetPath() const { return m_fullPath; }
  bool IsDisabled() const;

 private:
  void FlushLocked();
  void ComposePath();

  mutable std::recursive_mutex m_lock;
  std::uint64_t m_used = 0;
  std::vector<std::uint8_t> m_buffer;
  std::string m_fullPath;
  std::string m_folder;
  std::string m_baseName;
  std::string m_extension;
  std::uint32_t m_fileCounter = 0;
  bool m_disabled = false;
};

// The process's performance logger: the enabled events and the writer.
// Nothing in this program starts it, so every event is dropped at the
// enable test until a start operation runs.
class CPerfLogger {
 public:
  static CPerfLogger& Instance();
  CPerfLogger();
  ~CPerfLogger();
  CPerfLogger(const CPerfLogger&) = delete;
  CPerfLogger& operator=(const CPerfLogger&) = delete;

  void WriteEvent(std::int32_t id, std::uint64_t size, const void* payload);
  void Flush();
  bool IsStarted() const { return m_started.load(std::memory_order_acquire); }
  const perf_event_mask_t& GetEnabledEvents() const { return m_mask; }
  // Replaces the writer (the old one flushes) and logs the opening events.
  void Start(const std::string& path, std::uint32_t bufferSize);
  // path = BuildLogPath("Agent"); the profile fills the mask; a non-empty
  // mask starts the log. Standard exceptions are logged and swallowed.
  // (perf::InitPerfLog builds it from the options.)
  void InitFromProfile(const std::function<void(perf_event_mask_t&)>& applyProfile, std::uint32_t bufferSize);
  void InitWan();
  // "PerfData/" + prefix + "." + pid + "." + ddmmyyyyThhmm + ".bin" in the
  // temporary folder; empty when the local time cannot be had.
  static std::string BuildLogPath(const std::string& prefix);

 private:
  std::atomic<bool> m_started{false};
  perf_event_mask_t m_mask;
  std::atomic<CPerfLogWriter*> m_activeWriter{nullptr};
  std::shared_ptr<CPerfLogWriter> m_writer;
};

void InitWanPerfLog();

// The platform's clock of the event stamps.
namespace platform {
// The monotonic clock in nanoseconds on Linux; the raw high-resolution
// performance counter (QueryPerformanceCounter) on Windows.
std::int64_t Ticks();
// The rate of Ticks as the log's header states it; 0 when unknown.
std::uint64_t TicksPerSecond();
// The calling thread as the records name it: the low 32 bits of the thread
// handle on Linux, the thread id on Windows.
std::uint32_t ThreadId();
// Makes the folder with its missing parents.
void CreateFolders(const std::string& folder);
// The name under the product's temporary folder.
std::string TempFilePath(const std::string& name);
// Opens the file, creating it when missing, positioned at its end. The
// file's own operations log no events.
io::host_file_ptr_t OpenForAppend(const std::string& path);
// Writes all bytes at the file's position and forces them to disk.
void AppendAndFlush(io::host_file_t& file, const void* data, std::size_t size);
// Another process holds the file (Windows only): the next file is tried.
bool IsFileInUse(const std::exception& e);
// The disk is full (Windows only): the log stops for good.
bool IsDiskFull(const std::exception& e);
}  // namespace platform

}  // namespace perf
