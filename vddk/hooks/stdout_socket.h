// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace api {
class CSocketIP;
}

namespace disklib::hook {

// Receives the transport-failure lines the library writes, as
// "--asyncNtf:" + line (line feed included).
class IStdoutListener {
 public:
  virtual ~IStdoutListener() = default;
  virtual void OnNotification(const std::string& text) = 0;
};

// What the library writes to standard output and standard error, cut into
// lines: every line that is not the library's chatter goes to the disk log,
// and every line telling of a failed advanced transport is offered to the
// registered sockets and listeners. One per process, shared; any thread may
// call it, the lock keeps one write's lines together.
class CSocketForStdout {
 public:
  using target_t = std::pair<std::shared_ptr<api::CSocketIP>, std::shared_ptr<std::mutex>>;

  // Created on first use; once destroyed (process exit) it throws
  // "CSocketForStdout destroyed already".
  static std::shared_ptr<CSocketForStdout> Instance();

  CSocketForStdout(const CSocketForStdout&) = delete;
  CSocketForStdout& operator=(const CSocketForStdout&) = delete;
  ~CSocketForStdout();

  // Bytes after the last line feed wait for a later write; nothing is
  // flushed without one. A failing send leaves by exception.
  void Write(const void* bytes, std::size_t length);
  // Sends the text on every open target socket (each under its own mutex),
  // then hands it to every listener. Nothing once destroyed or for "".
  void Forward(const std::string& text);

  void AddForwardTarget(const std::shared_ptr<api::CSocketIP>& socket, const std::shared_ptr<std::mutex>& sendLock);
  void RemoveForwardTarget(const std::shared_ptr<api::CSocketIP>& socket);
  void AddListener(const std::shared_ptr<IStdoutListener>& listener);
  void RemoveListener(const std::shared_ptr<IStdoutListener>& listener);

 private:
  CSocketForStdout() = default;

  std::vector<target_t> m_targets;
  std::set<std::shared_ptr<IStdoutListener>> m_listeners;
  // Re-entrant: Write forwards while it holds it.
  std::recursive_mutex m_lock;
  std::string m_pending;
};

}  // namespace disklib::hook
