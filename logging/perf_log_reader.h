// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/filetime.h"
#include "logging/perf_log.h"

namespace perf {

// The byte device a performance log is read from, with the operations of
// the host file devices: Read returns fewer bytes than asked only at the
// end; Seek moves by a distance from the start (0), the current position
// (1) or the end (2) and returns the new position.
class IPerfLogDevice {
 public:
  virtual ~IPerfLogDevice() = default;
  virtual std::uint64_t Read(void* buffer, std::uint64_t size) = 0;
  virtual std::uint64_t Seek(std::int64_t distance, std::int32_t method) = 0;
  virtual std::uint64_t GetSize() = 0;
};

// An existing host file opened for reading.
std::shared_ptr<IPerfLogDevice> OpenPerfLogFile(const std::string& path);

// The 20-byte record header as the reader takes it.
struct perf_record_header_t {
  std::uint64_t tick = 0;
  std::int32_t eventId = 0;
  std::uint32_t payloadLength = 0;
  std::int32_t threadId = 0;
};

// One decoded record. Never changed after decoding, so it may be read from
// any thread and outlives the reader's walk.
class CPerfEvent {
 public:
  // A payload that cannot be decoded to its end is logged, not thrown: the
  // event keeps the arguments decoded before the damage.
  CPerfEvent(const perf_record_header_t& header, const std::vector<std::uint8_t>& payload);

  std::uint64_t GetTick() const { return m_tick; }
  std::int32_t GetEventId() const { return m_eventId; }
  std::uint32_t GetPayloadLength() const { return m_payloadLength; }
  std::int32_t GetThreadId() const { return m_threadId; }
  std::size_t GetArgCount() const { return m_argTypes.size(); }

  std::uint8_t GetArgType(std::size_t position) const;
  // Each looks at the arguments of its own type only.
  std::int32_t GetIntArg(std::size_t position) const;
  std::uint64_t GetUInt64Arg(std::size_t position) const;
  bool GetBoolArg(std::size_t position) const;
  std::string GetStringArg(std::size_t position) const;
  FILETIME GetTimeArg(std::size_t position) const;

 private:
  void Decode(const std::vector<std::uint8_t>& payload);

  std::uint64_t m_tick;
  std::int32_t m_eventId;
  std::uint32_t m_payloadLength;
  std::int32_t m_threadId;
  std::vector<std::uint8_t> m_argTypes;
  std::map<std::size_t, std::string> m_texts;
  std::map<std::size_t, FILETIME> m_times;
  std::map<std::size_t, std::int32_t> m_ints;
  std::map<std::size_t, std::uint64_t> m_uint64s;
  std::map<std::size_t, bool> m_bools;
};

using perf_event_ptr_t = std::shared_ptr<CPerfEvent>;

// Walks the records of a performance log in file order. The lock covers a
// record read; the reader itself is used by one thread at a time.
class CPerfLogReader {
 public:
  // Open failures pass out unchanged. Both constructors stand on the first record.
  explicit CPerfLogReader(const std::string& sourcePath);
  // Reads from the device's current position; the path stays empty.
  explicit CPerfLogReader(std::shared_ptr<IPerfLogDevice> device);
  CPerfLogReader(const CPerfLogReader&) = delete;
  CPerfLogReader& operator=(const CPerfLogReader&) = delete;

  // Empty past the last record.
  perf_event_ptr_t GetCurrentEvent() const { return m_current; }
  bool MoveNext();
  void Reset();
  std::uint64_t GetSize();
  std::uint64_t GetPosition();

 private:
  // False at the end of the file. A record cut short by the end of the file
  // is an error: nothing past the file or the buffers is read.
  bool ReadRecord(perf_record_header_t& header, std::vector<std::uint8_t>& payload);

  std::shared_ptr<IPerfLogDevice> m_device;
  std::string m_sourcePath;
  perf_event_ptr_t m_current;
  std::mutex m_lock;
};

// The display name of an event id; an id without a name as its decimal value.
std::string GetPerfEventName(std::int32_t eventId);
std::string GetPerfEventName(const CPerfEvent& event);

}  // namespace perf
