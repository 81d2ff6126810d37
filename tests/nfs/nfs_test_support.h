// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/synch/event.h"
#include "core/util/registry.h"
#include "io/disk/async_io_task.h"
#include "core/util/singleton_manager.h"
#include "logging/options/options.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc/port_mapper.h"
#include "tests/logging/log_capture.h"
#include "tests/support/memory_registry.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace nfstest {

// Pseudo-random bytes, the same for the same seed: images the export holds.
inline std::vector<std::uint8_t> Content(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tells when an asynchronous request ended and how: "" for success, the
// failure's text, or "<pending>" when it did not end within `seconds`.
class outcome_task_t : public io::disk::IAsyncIoTask {
 public:
  explicit outcome_task_t(int seconds = 60) : m_seconds(seconds) {}
  void OnCompleted() override { m_done.set(); }
  void OnFailed(const std::exception& error) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_error = error.what();
    }
    m_done.set();
  }
  std::string Outcome() {
    if (!m_done.wait(testsupport::bound_ms(m_seconds))) return "<pending>";
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
  }

 private:
  int m_seconds;
  synch::posix_event_t m_done{false};
  std::mutex m_lock;
  std::string m_error;
};

// What `call` throws (its what(), "" when it returns), run on a thread of its
// own; "<pending>" when it did not end within `seconds`. A call that hangs
// then fails the test instead of hanging it: its thread is left behind with
// what it holds.
inline std::string outcome_within(int seconds, std::function<void()> call) {
  struct state_t {
    std::mutex lock;
    std::string text;
    synch::posix_event_t done{false};
  };
  auto state = std::make_shared<state_t>();
  std::thread([state, call = std::move(call)] {
    std::string text;
    try {
      call();
    } catch (const std::exception& e) {
      text = *e.what() != '\0' ? e.what() : "<exception>";
    }
    {
      std::lock_guard<std::mutex> guard(state->lock);
      state->text = std::move(text);
    }
    state->done.set();
  }).detach();
  if (!state->done.wait(testsupport::bound_ms(seconds))) return "<pending>";
  std::lock_guard<std::mutex> guard(state->lock);
  return state->text;
}

// NFS options loaded from these registry values for the scope's life; the
// registry is emptied and the defaults loaded again when it ends.
class options_scope_t {
 public:
  using values_t = std::vector<std::pair<std::wstring, std::uint32_t>>;

  explicit options_scope_t(const values_t& values) {
    registry().Clear();
    for (const auto& [name, value] : values) registry().SetDword(key(), name, value);
    log_capture_t log;
    nfs::ReloadNfsOptions();
    m_loadLog = log.text();
  }
  ~options_scope_t() {
    registry().Clear();
    nfs::ReloadNfsOptions();
  }
  options_scope_t(const options_scope_t&) = delete;
  options_scope_t& operator=(const options_scope_t&) = delete;

  static win::memory_registry_t& registry() { return testsupport::memory_registry(); }
  static std::wstring key() { return CAgentOptions::Instance().GetSettingsLocation(); }
  static std::wstring nfsKey() { return key() + L"\\NFS"; }
  // What loading the options wrote to the log.
  const std::string& LoadLog() const { return m_loadLog; }

 private:
  std::string m_loadLog;
};

// Local ports above 1023 for every connection of the test, so no root is
// needed, a receive time-out of one second and no pause between attempts.
inline options_scope_t::values_t unprivileged(options_scope_t::values_t more = {}) {
  options_scope_t::values_t values = {{L"NfsClientMinPort", 20000},
                                      {L"NfsClientMaxPort", 20999},
                                      {L"NfsRecvTimeoutSec", 1},
                                      {L"NfsConnectRetryMaxTimeoutSec", 0}};
  for (auto& value : more) values.push_back(std::move(value));
  return values;
}

// As unprivileged, with a receive time-out far beyond every bound of the
// test's own waits: for tests that hold replies back or count the calls
// sent. A reply held, or slowed by a busy machine, past the time-out looks
// like a lost connection, which a reconnectable session answers by sending
// every call again on a new one, and an asynchronous one by failing them.
inline constexpr std::uint32_t kPatientReceiveTimeoutSec = 3600;
inline options_scope_t::values_t patient(options_scope_t::values_t more = {}) {
  more.insert(more.begin(), {L"NfsRecvTimeoutSec", kPatientReceiveTimeoutSec});
  return unprivileged(std::move(more));
}

// Whether a line of rpc_peer.py's log is an NFS call of the procedure (READ 6,
// WRITE 7, COMMIT 21) at the offset: its arguments are the file's handle,
// then the offset.
inline bool IsCallAt(const std::string& line, int procedure, std::uint64_t offset) {
  if (line.find(" prog=100003 ") == std::string::npos ||
      line.find(" proc=" + std::to_string(procedure) + " ") == std::string::npos)
    return false;
  const auto at = line.find(" args=");
  if (at == std::string::npos) return false;
  const std::string args = line.substr(at + 6);
  if (args.size() < 8) return false;
  const std::size_t handle = (std::stoul(args.substr(0, 8), nullptr, 16) + 3) / 4 * 4;
  const std::size_t from = 8 + 2 * handle;
  return args.size() >= from + 16 && std::stoull(args.substr(from, 16), nullptr, 16) == offset;
}

// tests/fixtures/nfs/rpc_peer.py on 127.0.0.1, with the arguments given
// (--map, --export, --fault); every call it took is a line of Calls().
class rpc_peer_t {
 public:
  explicit rpc_peer_t(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/nfs/rpc_peer.py", "--log",
                                     m_dir / "calls"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    m_process = std::make_unique<testsupport::peer_process_t>(argv, R"(PORT (\d+))");
  }

  std::uint16_t port() const { return static_cast<std::uint16_t>(m_process->port()); }
  // A line "release" lets the oldest gated reply go, "release 6@8" the oldest
  // to a READ at offset 8.
  void Input(const std::string& text) { m_process->write_stdin(text); }
  // The calls it took, "call <n> ...", in their order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    for (auto& line : Log())
      if (line.rfind("call ", 0) == 0) lines.push_back(std::move(line));
    return lines;
  }
  // The calls and, as "released <n>", the gated replies let go, in one order.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream text(testsupport::read_file(m_dir / "calls"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // Until `done` holds for Log() (polled); false when it did not within the bound.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done, int seconds = 20) const {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(seconds);
    for (;;) {
      if (done(Log())) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  testsupport::temp_dir_t m_dir;
  std::unique_ptr<testsupport::peer_process_t> m_process;
};

// Asks the port mapper on another port than 111 for the scope's life.
class port_mapper_port_scope_t {
 public:
  explicit port_mapper_port_scope_t(std::uint16_t port) : m_previous(nfs::SetPortMapperPort(port)) {}
  ~port_mapper_port_scope_t() { nfs::SetPortMapperPort(m_previous); }
  port_mapper_port_scope_t(const port_mapper_port_scope_t&) = delete;
  port_mapper_port_scope_t& operator=(const port_mapper_port_scope_t&) = delete;

 private:
  std::uint16_t m_previous;
};

// A library context made from the options in force now, as at a process's
// start, for the scope's life; the next one is made afresh afterwards too.
class lib_ctx_scope_t {
 public:
  lib_ctx_scope_t() { Renew(); }
  ~lib_ctx_scope_t() { Renew(); }
  lib_ctx_scope_t(const lib_ctx_scope_t&) = delete;
  lib_ctx_scope_t& operator=(const lib_ctx_scope_t&) = delete;

 private:
  static void Renew() {
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
  }
};

// rpc_peer.py as an NFS server: port mapper, MOUNT of "/export" with the
// handle 0102030405060708 and NFS on its one port. The port mapper is asked
// there for the scope's life. A new session's set-up takes calls 1 to 7
// (GETPORT MOUNT, GETPORT NFS, MOUNT NULL, MNT, NFS NULL, LOOKUP ".", FSINFO).
class nfs_peer_t {
 public:
  static constexpr const char* kRootHandle = "0102030405060708";
  static constexpr int kSetUpCalls = 7;

  explicit nfs_peer_t(std::vector<std::string> more = {})
      : m_peer(Arguments(std::move(more))), m_mapper(m_peer.port()) {}

  std::uint16_t port() const { return m_peer.port(); }
  std::vector<std::string> Calls() const { return m_peer.Calls(); }
  std::vector<std::string> Log() const { return m_peer.Log(); }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done, int seconds = 20) const {
    return m_peer.WaitFor(done, seconds);
  }
  void Input(const std::string& text) { m_peer.Input(text); }

 private:
  static std::vector<std::string> Arguments(std::vector<std::string> more) {
    std::vector<std::string> arguments = {"--nfs", "--map-self", "100005:3:6", "--map-self", "100003:3:6",
                                          "--export", std::string("/export=") + kRootHandle};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  rpc_peer_t m_peer;
  port_mapper_port_scope_t m_mapper;
};

}  // namespace nfstest
