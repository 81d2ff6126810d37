// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/stdout_socket.h"

#include <algorithm>
#include <atomic>

#include "core/exc/exceptions.h"
#include "logging/channels.h"
#include "net/socket_ip.h"
#include "vddk/vddk_log_texts.h"

namespace disklib::hook {

namespace {

constexpr char kNotificationPrefix[] = "--asyncNtf:";
// Writers of standard output wait while a line is sent: a target that stops
// reading must not hold them for ever.
constexpr std::uint64_t kForwardSendTimeoutSec = 30;

// Trivially destructible, so the replacements that still write during the
// static destructors at exit find it set rather than destroyed.
std::atomic<bool> g_destroyed{false};

std::mutex& InstanceLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::shared_ptr<CSocketForStdout>& InstanceHolder() {
  static std::shared_ptr<CSocketForStdout> instance;
  return instance;
}

}  // namespace

std::shared_ptr<CSocketForStdout> CSocketForStdout::Instance() {
  std::lock_guard<std::mutex> guard(InstanceLock());
  if (g_destroyed) throw exc::runtime_exc_t("CSocketForStdout destroyed already");
  std::shared_ptr<CSocketForStdout>& instance = InstanceHolder();
  if (!instance) instance.reset(new CSocketForStdout);
  return instance;
}

CSocketForStdout::~CSocketForStdout() { g_destroyed = true; }

void CSocketForStdout::Write(const void* bytes, std::size_t length) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_pending.append(static_cast<const char*>(bytes), length);
  std::size_t start = 0;
  for (std::size_t end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n', start)) {
    const std::string line = m_pending.substr(start, end + 1 - start);
    start = end + 1;
    if (!vddk::IsVddkNoiseText(line)) {
      const logging::channel_t& channel = logging::channels::dsk();
      channel.trace(channel.get_indent() + 2, line);
    }
    if (vddk::IsHotAddFailureText(line)) {
      // Cut before forwarding: a failing send leaves the rest pending for
      // the next write, and the lines handled so far must not come again.
      m_pending.erase(0, start);
      start = 0;
      Forward(kNotificationPrefix + line);
    }
  }
  m_pending.erase(0, start);
}

void CSocketForStdout::Forward(const std::string& text) {
  if (g_destroyed || text.empty()) return;
  std::vector<target_t> targets;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    targets = m_targets;
  }
  for (const target_t& target : targets) {
    std::lock_guard<std::mutex> sending(*target.second);
    if (target.first->GetSocket() != api::CSocketIP::InvalidSocket()) {
      target.first->Send(reinterpret_cast<const io::byte_t*>(text.data()), text.size(), kForwardSendTimeoutSec);
    }
  }
  std::set<std::shared_ptr<IStdoutListener>> listeners;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    listeners = m_listeners;
  }
  for (const std::shared_ptr<IStdoutListener>& listener : listeners) listener->OnNotification(text);
}

void CSocketForStdout::AddForwardTarget(const std::shared_ptr<api::CSocketIP>& socket,
                                        const std::shared_ptr<std::mutex>& sendLock) {
  if (!socket || !sendLock) throw exc::runtime_exc_t("A forward target needs a socket and its send lock.");
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_targets.emplace_back(socket, sendLock);
}

void CSocketForStdout::RemoveForwardTarget(const std::shared_ptr<api::CSocketIP>& socket) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_targets.erase(std::remove_if(m_targets.begin(), m_targets.end(),
                                 [&](const target_t& target) { return target.first == socket; }),
                  m_targets.end());
}

void CSocketForStdout::AddListener(const std::shared_ptr<IStdoutListener>& listener) {
  if (!listener) throw exc::runtime_exc_t("A standard-output listener cannot be empty.");
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_listeners.insert(listener);
}

void CSocketForStdout::RemoveListener(const std::shared_ptr<IStdoutListener>& listener) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_listeners.erase(listener);
}

}  // namespace disklib::hook
