// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/perf/perf_event.h"

#include <atomic>
#include <cstring>

namespace perf {
namespace {

// Never destroyed: objects released at exit may still log events.
std::atomic<std::shared_ptr<i_perf_event_sink_t>>& installed_sink() {
  // A new atomic shared_ptr holds null, so a load before the first SetPerfEventSink finds no sink.
  // The static is initialised once even when threads race to the first call.
  static auto* sink = new std::atomic<std::shared_ptr<i_perf_event_sink_t>>();
  return *sink;
}

// The sink, when it enables the id.
std::shared_ptr<i_perf_event_sink_t> sink_for(std::int32_t id) {
  // The loaded shared_ptr is an owner of its own: a sink replaced by another thread meanwhile
  // stays alive until the caller has finished writing to it.
  std::shared_ptr<i_perf_event_sink_t> sink = installed_sink().load();
  // A disabled id gives the same null as a missing sink, so callers need a single test.
  if (sink && !sink->IsEnabled(id)) sink.reset();
  return sink;
}

// Fixed forms: a stack buffer, nothing allocated.
template <std::size_t N>
struct small_payload_t {
  // N must be the exact sum of the fields added, 5 per int32 and 9 per uint64, because the Add
  // methods do not check for room. The bytes start uninitialised; only the first `used` of them
  // are handed to the sink.
  std::uint8_t bytes[N];
  std::size_t used = 0;
  void AddInt32(std::int32_t v) {
    bytes[used] = kArgInt32;
    // The cast keeps the two's complement bits, so -1 is stored as four 0xFF bytes. AddInt32(258)
    // writes 0 (the type), 2, 1, 0, 0, the same layout BuildPayload gives an int32 argument.
    PutLe(bytes + used + 1, static_cast<std::uint32_t>(v), 4);
    used += 5;
  }
  void AddUInt64(std::uint64_t v) {
    bytes[used] = kArgUInt64;
    PutLe(bytes + used + 1, v, 8);
    used += 9;
  }
};

}  // namespace

std::shared_ptr<i_perf_event_sink_t> SetPerfEventSink(std::shared_ptr<i_perf_event_sink_t> sink) {
  // The swap is one atomic step, but a thread that loaded the old sink earlier may still write to
  // it after this returns. The returned pointer lets the caller decide when to give up its share.
  return installed_sink().exchange(std::move(sink));
}

CPerfEventArg::CPerfEventArg(std::int32_t value) : m_int32(value) {
  m_type = kArgInt32;
  m_size = 4;
  // Point chooses by m_type, so it must run after the type is set.
  Point();
}

CPerfEventArg::CPerfEventArg(std::uint64_t value) : m_uint64(value) {
  m_type = kArgUInt64;
  m_size = 8;
  Point();
}

CPerfEventArg::CPerfEventArg(std::string value) : m_text(std::move(value)) {
  m_type = kArgText;
  // The size is taken from m_text, as `value` has been moved from by now. The extra byte is the
  // NUL that c_str() supplies: "abc" has size 4 and an empty text size 1.
  m_size = m_text.size() + 1;
  Point();
}

CPerfEventArg::CPerfEventArg(const FILETIME& value) : m_filetime(value) {
  m_type = kArgFiletime;
  m_size = 8;
  Point();
}

// The base copy also takes over m_data, which still points into `other`. Point replaces it once
// the members are copied; without that the copy would dangle as soon as `other` is gone.
CPerfEventArg::CPerfEventArg(const CPerfEventArg& other)
    : CPerfEventArgBase(other),
      m_filetime(other.m_filetime),
      m_uint64(other.m_uint64),
      m_int32(other.m_int32),
      m_text(other.m_text) {
  Point();
}

CPerfEventArg& CPerfEventArg::operator=(const CPerfEventArg& other) {
  if (this != &other) {
    CPerfEventArgBase::operator=(other);
    m_filetime = other.m_filetime;
    m_uint64 = other.m_uint64;
    m_int32 = other.m_int32;
    m_text = other.m_text;
    // Must follow the assignment of m_text, which may move its characters to another buffer.
    Point();
  }
  return *this;
}

void CPerfEventArg::Point() {
  // Value bytes are little-endian in the log, as this machine keeps them.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record layout is little-endian");
  switch (m_type) {
    case kArgInt32:
      m_data = &m_int32;
      break;
    case kArgUInt64:
      m_data = &m_uint64;
      break;
    case kArgText:
      m_data = m_text.c_str();
      break;
    case kArgFiletime:
      m_data = &m_filetime;
      break;
    default:
      m_data = nullptr;
  }
}

// The first pass adds up the sizes so that the buffer is allocated once; the second fills it. An
// int32 7 and a text "ab" need (4 + 1) + (3 + 1) = 9 bytes: 0, 7, 0, 0, 0, 3, 'a', 'b', 0. No
// count or length is stored, so a reader has to find a text's end by its NUL.
std::vector<std::uint8_t> BuildPayload(const std::vector<const CPerfEventArgBase*>& args) {
  std::size_t total = 0;
  for (const CPerfEventArgBase* arg : args) total += arg->GetSize() + 1;
  std::vector<std::uint8_t> payload(total, 0);
  std::size_t at = 0;
  for (const CPerfEventArgBase* arg : args) {
    payload[at++] = arg->GetType();
    // An argument of size 0 may have a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (arg->GetSize() != 0) std::memcpy(payload.data() + at, arg->GetData(), arg->GetSize());
    at += arg->GetSize();
  }
  return payload;
}

bool IsPerfLogEnabled() {
  const std::shared_ptr<i_perf_event_sink_t> sink = installed_sink().load();
  return sink && sink->IsStarted();
}

bool IsPerfEventEnabled(std::int32_t id) { return sink_for(id) != nullptr; }

bool IsPerfEventGroupEnabled(std::int32_t id) {
  const std::shared_ptr<i_perf_event_sink_t> sink = installed_sink().load();
  return sink && sink->IsGroupEnabled(id);
}

void FlushPerfLog() {
  const std::shared_ptr<i_perf_event_sink_t> sink = installed_sink().load();
  if (sink) sink->Flush();
}

void LogPerfEvent(std::int32_t id) {
  if (const auto sink = sink_for(id)) sink->WriteEvent(id, 0, nullptr);
}

void LogPerfEvent(std::int32_t id, std::int32_t a) {
  const auto sink = sink_for(id);
  if (!sink) return;
  small_payload_t<5> p;
  p.AddInt32(a);
  sink->WriteEvent(id, p.used, p.bytes);
}

void LogPerfEvent(std::int32_t id, std::int32_t a, std::uint64_t b) {
  const auto sink = sink_for(id);
  if (!sink) return;
  // One int32 and one uint64: 5 + 9 = 14 bytes.
  small_payload_t<14> p;
  p.AddInt32(a);
  p.AddUInt64(b);
  sink->WriteEvent(id, p.used, p.bytes);
}

void LogPerfEvent(std::int32_t id, std::int32_t a, std::int32_t b) {
  const auto sink = sink_for(id);
  if (!sink) return;
  small_payload_t<10> p;
  p.AddInt32(a);
  p.AddInt32(b);
  sink->WriteEvent(id, p.used, p.bytes);
}

void LogPerfEvent(std::int32_t id, std::int32_t a, std::uint64_t b, std::int32_t c) {
  const auto sink = sink_for(id);
  if (!sink) return;
  // 5 + 9 + 5 = 19 bytes, in argument order.
  small_payload_t<19> p;
  p.AddInt32(a);
  p.AddUInt64(b);
  p.AddInt32(c);
  sink->WriteEvent(id, p.used, p.bytes);
}

void LogPerfEvent(std::int32_t id, const CPerfEventArg& a1) {
  // Spares the vector and payload allocations for a disabled id. LogPerfEventArgs loads the sink
  // again and makes its own null check, so a sink removed in between just drops the event.
  if (!IsPerfEventEnabled(id)) return;
  LogPerfEventArgs(id, {&a1});
}

void LogPerfEvent(std::int32_t id, const CPerfEventArg& a1, const CPerfEventArg& a2) {
  if (!IsPerfEventEnabled(id)) return;
  LogPerfEventArgs(id, {&a1, &a2});
}

void LogPerfEvent(std::int32_t id, const CPerfEventArg& a1, const CPerfEventArg& a2, const CPerfEventArg& a3) {
  if (!IsPerfEventEnabled(id)) return;
  LogPerfEventArgs(id, {&a1, &a2, &a3});
}

void LogPerfEvent(std::int32_t id, const CPerfEventArg& a1, const CPerfEventArg& a2, const CPerfEventArg& a3,
                  const CPerfEventArg& a4) {
  if (!IsPerfEventEnabled(id)) return;
  LogPerfEventArgs(id, {&a1, &a2, &a3, &a4});
}

void LogPerfEventArgs(std::int32_t id, const std::vector<const CPerfEventArgBase*>& args) {
  const std::shared_ptr<i_perf_event_sink_t> sink = installed_sink().load();
  if (!sink) return;
  const std::vector<std::uint8_t> payload = BuildPayload(args);
  // The payload lives only until this function returns, so its pointer is valid for the sink just
  // during the call.
  sink->WriteEvent(id, payload.size(), payload.data());
}

void LogPerfEventList(std::int32_t id, const std::vector<CPerfEventArg>& args) {
  std::vector<const CPerfEventArgBase*> pointers;
  pointers.reserve(args.size());
  // The pointers refer to the caller's elements and are used only within this call, so nothing is
  // copied until BuildPayload.
  for (const CPerfEventArg& arg : args) pointers.push_back(&arg);
  LogPerfEventArgs(id, pointers);
}

}  // namespace perf
