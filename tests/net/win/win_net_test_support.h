// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/perf/perf_event.h"
#include "net/socket_api.h"

// What the Windows network tests share: a port nobody listens on and a
// performance-event sink that records the ids written.
namespace winnettest {

// A loopback port that was just free: bound once, then released.
inline int closed_port() {
  net::sock::ensure_started();
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(socket);
  return ntohs(address.sin_port);
}

// Every event enabled and its id kept, in order, for the test's lifetime.
class event_recorder_t : public perf::i_perf_event_sink_t {
 public:
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t) const override { return true; }
  bool IsGroupEnabled(std::int32_t) const override { return true; }
  void WriteEvent(std::int32_t id, std::uint64_t, const void*) override {
    std::lock_guard lock(m_lock);
    m_ids.push_back(id);
  }
  void Flush() override {}

  std::vector<std::int32_t> ids() const {
    std::lock_guard lock(m_lock);
    return m_ids;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::int32_t> m_ids;
};

class recording_scope_t {
 public:
  recording_scope_t() : m_recorder(std::make_shared<event_recorder_t>()), m_previous(perf::SetPerfEventSink(m_recorder)) {}
  ~recording_scope_t() { perf::SetPerfEventSink(m_previous); }
  std::vector<std::int32_t> ids() const { return m_recorder->ids(); }

 private:
  std::shared_ptr<event_recorder_t> m_recorder;
  std::shared_ptr<perf::i_perf_event_sink_t> m_previous;
};

}  // namespace winnettest
