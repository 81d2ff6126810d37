// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/io/filetime.h"

// The front of the performance log: event ids, typed arguments and the
// functions that log an event. Every layer logs through them; the log's
// writer (CPerfLogger, in the logging library) lies above core and is
// installed here as the event sink at start-up (logging::InstallCoreServices).
// Until a sink is installed no event is enabled and every event is dropped.
namespace perf {

// Event ids: group = id >> 8, index = id & 0xFF.
inline constexpr std::int32_t EventGroup(std::int32_t id) { return id >> 8; }
inline constexpr std::int32_t EventIndex(std::int32_t id) { return id & 0xFF; }

// Argument type bytes.
inline constexpr std::uint8_t kArgInt32 = 0;
inline constexpr std::uint8_t kArgUInt64 = 1;
inline constexpr std::uint8_t kArgBool = 2;  // read back only; nothing writes it
inline constexpr std::uint8_t kArgText = 3;
inline constexpr std::uint8_t kArgFiletime = 4;

// Little-endian bytes of the low `size` bytes of the value.
inline void PutLe(std::uint8_t* out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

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

// Where events go: the enabled set and the record writer. Called from any
// thread; the enabled set does not change once events are logged.
class i_perf_event_sink_t {
 public:
  virtual ~i_perf_event_sink_t() = default;
  virtual bool IsStarted() const = 0;
  virtual bool IsEnabled(std::int32_t id) const = 0;
  virtual bool IsGroupEnabled(std::int32_t id) const = 0;
  // One record with the payload bytes as built by BuildPayload.
  virtual void WriteEvent(std::int32_t id, std::uint64_t size, const void* payload) = 0;
  virtual void Flush() = 0;
};

// Returns the previous sink; null puts back the one that drops everything.
std::shared_ptr<i_perf_event_sink_t> SetPerfEventSink(std::shared_ptr<i_perf_event_sink_t> sink);

bool IsPerfLogEnabled();
bool IsPerfEventEnabled(std::int32_t id);
bool IsPerfEventGroupEnabled(std::int32_t id);
void FlushPerfLog();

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
