// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "net/name_resolver.h"
#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

// Peers, certificates, key sets and a stand-in resolver for the network tests.
namespace nettest {

inline std::string fixture(const std::string& name) {
  return std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/" + name;
}

#ifndef _WIN32
// The peers below are Linux programs the test starts; under wine the
// Linux-side peers are kept by CTest steps (tests/support/peer_keeper.h).

// tests/fixtures/traffic_peer.py with the given mode and arguments.
inline std::unique_ptr<testsupport::peer_process_t> python_peer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/usr/bin/python3", fixture("traffic_peer.py")});
  return std::make_unique<testsupport::peer_process_t>(std::move(arguments), R"(PORT (\d+))");
}

// A peer that sends the bytes (hex), then holds the connection open and silent.
inline std::unique_ptr<testsupport::peer_process_t> sending_peer(const std::string& hex,
                                                                 std::vector<std::string> options = {}) {
  std::vector<std::string> arguments{"send", hex};
  arguments.insert(arguments.end(), options.begin(), options.end());
  if (std::find(options.begin(), options.end(), "--then") == options.end()) {
    arguments.push_back("--then");
    arguments.push_back("hold");
  }
  return python_peer(arguments);
}

inline const char kSocatListening[] = R"(listening on AF=2 127\.0\.0\.1:(\d+))";

// socat on 127.0.0.1 joining one connection to `address` (PIPE echoes,
// STDIO stays silent: the peer's standard input is held open and empty).
inline std::unique_ptr<testsupport::peer_process_t> socat_peer(const std::string& address) {
  return std::make_unique<testsupport::peer_process_t>(
      std::vector<std::string>{"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1", address}, kSocatListening);
}
#endif

// The error code of a connect that the peer's host refused.
#ifdef _WIN32
inline constexpr int kConnectionRefused = WSAECONNREFUSED;
#else
inline constexpr int kConnectionRefused = ECONNREFUSED;
#endif

// A port of 127.0.0.1 that nothing listens on: bound once to learn a free one, then released.
inline int refused_port() {
  const net::sock::handle_t socket = net::sock::open(SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  net::sock::close(socket);
  return ntohs(address.sin_port);
}

inline std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

inline std::string unhex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

#ifdef _WIN32
// The Windows build's stand-ins for the peers above: sending_peer is a
// thread of the test on a loopback listener of its own; socat_peer is a
// Linux-side socat kept by a CTest step (tests/net/CMakeLists.txt), so
// tests that use it name the fixture net_peers.
class local_sender_t {
 public:
  local_sender_t(std::string bytes, bool closeAfter, std::size_t chunk, int delayMs) {
    m_listener = net::sock::open(SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(m_listener, 1), 0);
    EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, bytes = std::move(bytes), closeAfter, chunk, delayMs] {
      while (!m_stop && net::sock::wait_ready(m_listener, false, 50) == 0) {
      }
      if (m_stop) return;
      const net::sock::handle_t peer = net::sock::accept(m_listener, nullptr, nullptr);
      if (peer == net::sock::kNoSocket) return;
      for (std::size_t done = 0; done < bytes.size() && !m_stop;) {
        const std::size_t piece = std::min(chunk, bytes.size() - done);
        const std::int64_t sent = net::sock::send(peer, bytes.data() + done, piece, false);
        if (sent <= 0) break;
        done += static_cast<std::size_t>(sent);
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      }
      if (!closeAfter) {
        while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      net::sock::shutdown_both(peer);
      net::sock::close(peer);
    });
  }
  ~local_sender_t() {
    m_stop = true;
    m_thread.join();
    net::sock::close(m_listener);
  }
  local_sender_t(const local_sender_t&) = delete;
  local_sender_t& operator=(const local_sender_t&) = delete;
  int port() const { return m_port; }

 private:
  net::sock::handle_t m_listener = net::sock::kNoSocket;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Sends the bytes (hex) to the first connection, then holds it open and
// silent, or closes it with {"--then", "close"}; "--chunk" and "--delay-ms"
// send them in pieces with pauses, as traffic_peer.py does.
inline std::unique_ptr<local_sender_t> sending_peer(const std::string& hex, std::vector<std::string> options = {}) {
  bool closeAfter = false;
  std::size_t chunk = 65536;
  int delayMs = 0;
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    if (options[i] == "--then") closeAfter = options[i + 1] == "close";
    if (options[i] == "--chunk") chunk = std::stoul(options[i + 1]);
    if (options[i] == "--delay-ms") delayMs = std::stoi(options[i + 1]);
  }
  return std::make_unique<local_sender_t>(unhex(hex), closeAfter, chunk, delayMs);
}

struct kept_peer_t {
  int port_;
  int port() const { return port_; }
};

// "STDIO": every connection held open and silent; "PIPE": each echoed.
inline std::unique_ptr<kept_peer_t> socat_peer(const std::string& address) {
  if (address != "STDIO" && address != "PIPE") throw std::invalid_argument("no kept socat for " + address);
  return std::make_unique<kept_peer_t>(kept_peer_t{testsupport::kept_peer_port(address == "PIPE" ? "net_echo" : "net_silent")});
}
#endif

// An AES-256-CBC key set with the given key and IV.
inline std::shared_ptr<crypto::CKeySet> aes_keyset(const std::string& key, const std::string& iv) {
  auto secure = [](const std::string& bytes) {
    return std::make_shared<crypto::sec_array_t>(bytes.begin(), bytes.end());
  };
  const auto blob = crypto::CAesKeyIVBlob(secure(key), secure(iv)).ToBlob();
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x3C);
  return std::make_shared<crypto::CKeySet>(std::make_shared<crypto::CKeySetId>(raw), crypto::enAes256Cbc,
                                           L"traffic", crypto::enSessionRole,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(crypto::enAESIVKey, *blob)},
                                           crypto::repair_rec_list_t{}, FILETIME{});
}

inline const std::string kTrafficKey = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
inline const std::string kTrafficIv = unhex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

inline std::shared_ptr<crypto::CKeySet> traffic_keyset() { return aes_keyset(kTrafficKey, kTrafficIv); }

#ifndef _WIN32
// The openssl command line as the outside oracle of the cipher.
inline std::string openssl_enc(const std::string& direction, const std::string& input) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "in", input);
  int status = -1;
  testsupport::run("openssl enc " + direction + " -aes-256-cbc -K " + hex(kTrafficKey) + " -iv " + hex(kTrafficIv) +
                       " -in '" + (dir / "in") + "' -out '" + (dir / "out") + "' 2>/dev/null",
                   &status);
  EXPECT_EQ(status, 0);
  return testsupport::read_file(dir / "out");
}
#endif

// A resolver that answers chosen IPv4 addresses for chosen names; any
// other name is not found, and a name mapped to no address resolves to an
// empty list.
class static_resolver_t : public net::name_resolver_t {
 public:
  explicit static_resolver_t(std::map<std::string, std::vector<std::string>> hosts) : m_hosts(std::move(hosts)) {}

  int Resolve(const std::string& host, const std::string& service, const addrinfo& hints,
              addrinfo** result) override {
    *result = nullptr;
    const auto found = m_hosts.find(host);
    if (found == m_hosts.end()) return EAI_NONAME;
    addrinfo** tail = result;
    for (const auto& dotted : found->second) {
      auto* address = new sockaddr_in{};
      address->sin_family = AF_INET;
      address->sin_port = htons(static_cast<std::uint16_t>(std::stoi(service)));
      ::inet_pton(AF_INET, dotted.c_str(), &address->sin_addr);
      auto* entry = new addrinfo{};
      entry->ai_family = AF_INET;
      entry->ai_socktype = SOCK_STREAM;
      entry->ai_protocol = IPPROTO_TCP;
      entry->ai_addrlen = sizeof(sockaddr_in);
      entry->ai_addr = reinterpret_cast<sockaddr*>(address);
      *tail = entry;
      tail = &entry->ai_next;
    }
    return 0;
  }

  void Free(addrinfo* list) override {
    while (list != nullptr) {
      addrinfo* next = list->ai_next;
      delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
      delete list;
      list = next;
    }
  }

 private:
  std::map<std::string, std::vector<std::string>> m_hosts;
};

// Puts a static resolver in force while it lives.
class resolver_scope_t {
 public:
  using hosts_t = std::map<std::string, std::vector<std::string>>;
  explicit resolver_scope_t(std::initializer_list<hosts_t::value_type> hosts)
      : m_previous(net::SetNameResolver(std::make_shared<static_resolver_t>(hosts_t(hosts)))) {}
  ~resolver_scope_t() { net::SetNameResolver(m_previous); }
  resolver_scope_t(const resolver_scope_t&) = delete;
  resolver_scope_t& operator=(const resolver_scope_t&) = delete;

 private:
  std::shared_ptr<net::name_resolver_t> m_previous;
};

// Bytes that differ from position to position and from seed to seed.
inline std::string pattern(std::size_t size, int seed = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
  return bytes;
}

inline std::uint16_t local_port(const api::CSocketIP& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(socket.GetSocket(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A listener of this process on an ephemeral port of every address;
// connections wait in its backlog until accepted.
struct local_listener_t {
  api::CSocketIP socket{true};
  int port = 0;

  local_listener_t() {
    std::uint16_t bound = 1;
    EXPECT_TRUE(socket.BindToPortRange(0, 0, bound));
    socket.Listen();
    port = local_port(socket);
  }
};

// The lines of a what() text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

}  // namespace nettest
