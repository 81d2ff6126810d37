// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/stdout_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "tests/logging/log_capture.h"
#include "tests/support/time_bounds.h"

namespace disklib::hook {
namespace {

// The log records that end with the text (line feed dropped), in order.
std::vector<std::string> RecordsEndingWith(const std::string& log, const std::string& text) {
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string record = log.substr(start, end - start);
    if (!record.empty() && record.back() == '\r') record.pop_back();
    if (record.size() >= text.size() && record.compare(record.size() - text.size(), text.size(), text) == 0)
      records.push_back(record);
    start = end + 1;
  }
  return records;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

void WriteText(const std::string& text) { CSocketForStdout::Instance()->Write(text.data(), text.size()); }

class recording_listener_t : public IStdoutListener {
 public:
  void OnNotification(const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_texts.push_back(text);
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_texts;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_texts;
};

// The process's one instance keeps its registrations: each test takes its own away again.
class listener_scope_t {
 public:
  listener_scope_t() : m_listener(std::make_shared<recording_listener_t>()) {
    CSocketForStdout::Instance()->AddListener(m_listener);
  }
  ~listener_scope_t() { CSocketForStdout::Instance()->RemoveListener(m_listener); }
  std::vector<std::string> texts() const { return m_listener->texts(); }

 private:
  std::shared_ptr<recording_listener_t> m_listener;
};

class target_scope_t {
 public:
  explicit target_scope_t(std::shared_ptr<api::CSocketIP> socket) : m_socket(std::move(socket)) {
    CSocketForStdout::Instance()->AddForwardTarget(m_socket, std::make_shared<std::mutex>());
  }
  ~target_scope_t() { CSocketForStdout::Instance()->RemoveForwardTarget(m_socket); }

 private:
  std::shared_ptr<api::CSocketIP> m_socket;
};

// A loopback listener on a port of the system's choice, and the one
// connection it accepts, read with bounded waits.
class loopback_peer_t {
 public:
  loopback_peer_t() {
    m_listener = net::sock::open(SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(m_listener, 1) != 0)
      throw std::runtime_error("loopback listener failed");
    m_port = ntohs(address.sin_port);
  }
  ~loopback_peer_t() {
    if (m_accepted != net::sock::kNoSocket) net::sock::close(m_accepted);
    net::sock::close(m_listener);
  }

  std::shared_ptr<api::CSocketIP> Connect() {
    auto socket = std::make_shared<api::CSocketIP>(true);
    socket->Connect("127.0.0.1", m_port);
    if (net::sock::wait_ready(m_listener, false, static_cast<int>(testsupport::seconds_bound(10).count())) != 1)
      throw std::runtime_error("no connection arrived");
    m_accepted = net::sock::accept(m_listener, nullptr, nullptr);
    return socket;
  }

  // Exactly `size` bytes, or what came before the wait ran out.
  std::string Read(std::size_t size) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
    while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
      if (net::sock::wait_ready(m_accepted, false, 100) != 1) continue;
      char buffer[256];
      const std::int64_t got = net::sock::recv(m_accepted, buffer, std::min(sizeof(buffer), size - text.size()), false);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
  // Whether anything at all is waiting to be read within a short wait.
  bool HasData() { return net::sock::wait_ready(m_accepted, false, 200) == 1; }

 private:
  net::sock::handle_t m_listener = net::sock::kNoSocket;
  net::sock::handle_t m_accepted = net::sock::kNoSocket;
  int m_port = 0;
};

struct line_case_t {
  const char* name;
  std::vector<std::string> writes;
  std::vector<std::string> logged;      // in this order
  std::vector<std::string> notLogged;
};

TEST(StdoutSocket, WritesAreCutIntoLinesAndTheLibrarysChatterIsNotLogged) {
  const line_case_t cases[] = {
      {"a line waits for its line feed", {"k1a", "k1b\nk1c"}, {"k1ak1b\n"}, {"k1c"}},
      {"the pending rest joins the next write", {"k1d\n"}, {"k1ck1d\n"}, {}},
      {"three lines of one write in order", {"k2a\nk2b\nk2c\n"}, {"k2a\n", "k2b\n", "k2c\n"}, {}},
      {"noise at the start", {"Request started k3a\n"}, {}, {"k3a"}},
      {"noise with a host name", {"Received soap response from host-k3b.example\n"}, {}, {"k3b"}},
      {"an ordinary error line", {"Error k3c: cannot open disk\n"}, {"Error k3c: cannot open disk\n"}, {}},
      {"noise is case-sensitive", {"TRIVIA k3d\n"}, {"TRIVIA k3d\n"}, {}},
  };
  for (const line_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture_t capture;
    for (const std::string& write : c.writes) WriteText(write);
    const std::string text = capture.text();
    std::size_t at = 0;
    for (const std::string& line : c.logged) {
      EXPECT_EQ(Count(text, line), 1u) << line << " in " << text;
      // On the disk channel, two steps deeper than the writer's depth.
      const std::string body = line.substr(0, line.size() - 1);
      EXPECT_EQ(RecordsEndingWith(text, "dsk| " + std::string(4, ' ') + body).size(), 1u) << line << " in " << text;
      const std::size_t found = text.find(body, at);
      ASSERT_NE(found, std::string::npos) << "out of order: " << line;
      at = found + body.size();
    }
    for (const std::string& part : c.notLogged) EXPECT_EQ(Count(text, part), 0u) << part << " in " << text;
    if (c.logged.empty()) {
      EXPECT_EQ(Count(text, "dsk| "), 0u) << text;
    }
  }
}

TEST(StdoutSocket, OnlyTransportFailureLinesReachTheListenersWithTheNotificationPrefix) {
  const std::string vcbFailure =
      "x using transport hotadd failed : Could not find virtual machine specified by name: vm-f1 (VCB-HELPER)\n";
  const std::string withoutHelper =
      "using transport hotadd failed : Could not find virtual machine specified by name: vm-f2\n";
  const std::string sanFailure = "Cannot access a SAN/iSCSI LUN backing this virtual disk f3\n";
  const std::string noisyFailure = "trivia: hotadd failed : HotAdd is not licensed f4\n";
  listener_scope_t listener;
  log_capture_t capture;
  WriteText(vcbFailure + withoutHelper + "plain f5\n");
  WriteText(sanFailure.substr(0, 10));
  WriteText(sanFailure.substr(10) + noisyFailure);
  EXPECT_EQ(listener.texts(), (std::vector<std::string>{"--asyncNtf:" + vcbFailure, "--asyncNtf:" + sanFailure,
                                                        "--asyncNtf:" + noisyFailure}));
  // Logged as every other line; the noisy one is not logged but still offered.
  for (const char* part : {"vm-f1", "vm-f2", "plain f5", "virtual disk f3"}) EXPECT_EQ(Count(capture.text(), part), 1u);
  EXPECT_EQ(Count(capture.text(), "f4"), 0u);
}

TEST(StdoutSocket, WithNothingRegisteredAFailureLineIsOnlyLogged) {
  log_capture_t capture;
  CSocketForStdout::Instance()->Forward("");
  WriteText("Cannot access a SAN/iSCSI LUN backing this virtual disk g1\n");
  EXPECT_EQ(Count(capture.text(), "virtual disk g1"), 1u);
  EXPECT_EQ(Count(capture.text(), "--asyncNtf:"), 0u);
}

TEST(StdoutSocket, AFailureLineIsSentWholeOnARegisteredSocket) {
  loopback_peer_t peer;
  const std::shared_ptr<api::CSocketIP> socket = peer.Connect();
  target_scope_t target(socket);
  listener_scope_t listener;
  const std::string failure = "Failed to hot-add SCSI targets: License not available to perform the operation h1\n";
  WriteText("ordinary h0\n" + failure);
  const std::string expected = "--asyncNtf:" + failure;
  EXPECT_EQ(peer.Read(expected.size()), expected);
  EXPECT_EQ(listener.texts(), std::vector<std::string>{expected});
  // A closed socket is passed over, the listeners are still served.
  socket->Close();
  WriteText(failure);
  EXPECT_FALSE(peer.HasData() && !peer.Read(1).empty());
  EXPECT_EQ(listener.texts().size(), 2u);
}

TEST(StdoutSocket, AFailingSendLeavesTheWriteAndLinesHandledBeforeAreNotHandledAgain) {
  // Open but never connected: the send refuses.
  auto unconnected = std::make_shared<api::CSocketIP>(true);
  listener_scope_t listener;
  log_capture_t capture;
  {
    target_scope_t target(unconnected);
    EXPECT_THROW(WriteText("before m1\nCannot access a SAN/iSCSI LUN backing this virtual disk m2\nafter m3\n"),
                 std::exception);
    // The listener comes after the targets: not reached for that line.
    EXPECT_TRUE(listener.texts().empty());
  }
  // The rest of the failed write comes with the next one; nothing twice.
  WriteText("next m4\n");
  for (const char* part : {"before m1", "virtual disk m2", "after m3", "next m4"})
    EXPECT_EQ(Count(capture.text(), part), 1u) << part << " in " << capture.text();
  EXPECT_LT(capture.text().find("after m3"), capture.text().find("next m4"));
}

TEST(StdoutSocket, ConcurrentWritersKeepTheirLinesWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  listener_scope_t listener;
  log_capture_t capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        WriteText("Cannot access a SAN/iSCSI LUN backing this virtual disk t" + std::to_string(t) + "-" +
                  std::to_string(i) + "\n");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> texts = listener.texts();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      const std::string line =
          "--asyncNtf:Cannot access a SAN/iSCSI LUN backing this virtual disk t" + std::to_string(t) + "-" +
          std::to_string(i) + "\n";
      EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1);
    }
  }
}

}  // namespace
}  // namespace disklib::hook
