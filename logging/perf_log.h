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

namespace perf {

// Event ids: group = id >> 8, index = id & 0xFF.
inline constexpr std::int32_t EventGroup(std::int32_t id) { return id >> 8; }
inline constexpr std::int32_t EventIndex(std::int32_t id) { return id & 0xFF; }

// Record layout of the performance log file (no file header; records back
// to back; little-endian):
//   0  int64  tick: CLOCK_MONOTONIC as seconds * 1e9 + nanoseconds
//   8  int32  event id
//  12  uint32 payload length (low 32 bits of the payload size)
//  16  uint32 thread id (low 32 bits of the POSIX thread handle)
//  20  payload: per argument one type byte, then its value bytes
inline constexpr std::size_t kRecordHeaderSize = 20;

// Argument type bytes.
inline constexpr std::uint8_t kArgInt32 = 0;
inline constexpr std::uint8_t kArgUInt64 = 1;
inline constexpr std::uint8_t kArgBool = 2;  // read back only; nothing writes it
inline constexpr std::uint8_t kArgText = 3;
inline constexpr std::uint8_t kArgFiletime = 4;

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

// One typed argument: a type byte, a size and the value bytes.
class CPerfEventArgBase {
 public:
  virtual ~CPerfEventArgBase() = default;
  std::uint64_t GetSize() const { return m_size; }
  const void* GetData() const { return m_data; }
  std::uint8_t GetType() const { return m_type; }

 protected:
  std::uint64_t m_size = 0;
  const void* m_data = nullptr;
  std::uint8_t m_type = 0;
};

// Holds its value; the data pointer points into the object, so copies
// re-point theirs.
class CPerfEventArg : public CPerfEventArgBase {
 public:
  explicit CPerfEventArg(std::int32_t value);
  explicit CPerfEventArg(std::uint64_t value);
  // The characters and their terminating NUL.
  explicit CPerfEventArg(std::string value);
  explicit CPerfEventArg(const char* value) : CPerfEventArg(std::string(value)) {}
  // Low 32 bits, then high 32 bits.
  explicit CPerfEventArg(const FILETIME& value);
  CPerfEventArg(const CPerfEventArg& other);
  CPerfEventArg& operator=(const CPerfEventArg& other);

 private:
  void Point();

  FILETIME m_filetime{};
  std::uint64_t m_uint64 = 0;
  std::int32_t m_int32 = 0;
  std::string m_text;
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

bool IsPerfLogEnabled();
bool IsPerfEventEnabled(std::int32_t id);
bool IsPerfEventGroupEnabled(std::int32_t id);
void FlushPerfLog();
void InitWanPerfLog();

// Each form tests the id first and builds nothing when it is not enabled.
void LogPerfEvent(std::int32_t id);
void LogPerfEvent(std::int32_t id, std::int32_t a);
void LogPerfEvent(std::int32_t id, std::int32_t a, std::uint64_t b);
void LogPerfEvent(std::int32_t id, std::int32_t a, std::int32_t b);
void LogPerfEvent(std::int32_t id, std::int32_t a, std::uint64_t b, std::int32_t c);
void LogPerfEvent(std::int32_t id, const CPerfEventArg& a1);
void LogPerfEvent(std::int32_t id, const CPerfEventArg& a1, const CPerfEventArg& a2);
void LogPerfEvent(std::int32_t id, const CPerfEventArg& a1, const CPerfEventArg& a2, const CPerfEventArg& a3);
void LogPerfEvent(std::int32_t id, const CPerfEventArg& a1, const CPerfEventArg& a2, const CPerfEventArg& a3,
                  const CPerfEventArg& a4);
// No enable test of their own.
void LogPerfEventArgs(std::int32_t id, const std::vector<const CPerfEventArgBase*>& args);
void LogPerfEventList(std::int32_t id, const std::vector<CPerfEventArg>& args);
// The payload bytes of the arguments, in order.
std::vector<std::uint8_t> BuildPayload(const std::vector<const CPerfEventArgBase*>& args);

}  // namespace perf
