// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/io/binary_stream.h"
#include "core/io/io_dev.h"
#include "core/util/guid.h"
#include "io/area/area.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/content_buf.h"
#include "io/block/fib_block.h"
#include "io/closeable_dev.h"
#include "io/io_dev_pool.h"
#include "net/connection_dev.h"
#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "net/tcp_connection.h"
#include "tests/net/net_test_support.h"
#include "tests/support/map_options.h"
#ifdef _WIN32
#include "tests/support/linux_side_win.h"
#else
#include "core/posix/temp_folder.h"
#endif
#include "tests/support/time_bounds.h"

// Connections, pools and peers for the multi-channel transfer tests.
namespace mctest {

// The upload threads' stop waits at most the option's floor of 10 s in place
// of its default of two hours, so a transfer that never ends fails its test
// within seconds. Loaded as the settings would give it: the option is not
// one that SetOptionByName sets.
inline void bound_upload_stop_wait() {
  testsupport::load_options({{"MaxUploadStopTimeoutMs", 10000}});
  if (CAgentOptions::Instance().GetMaxUploadStopTimeoutMs() != 10000)
    throw std::runtime_error("the upload stop wait is not bounded to 10 s");
}

// One end of a loopback TCP connection as a device: exact reads (short only
// at the peer's end), whole writes, and Close from any thread. The socket is
// non-blocking and waits in slices, so Close also wakes a call under way
// under wine, whose waits a shutdown from another thread does not end.
class fd_dev_t : public io::io_dev_t, public io::closeable_dev_t {
 public:
  explicit fd_dev_t(net::sock::handle_t socket) : m_socket(socket) { net::sock::set_non_blocking(m_socket); }
  ~fd_dev_t() override { net::sock::close(m_socket); }
  fd_dev_t(const fd_dev_t&) = delete;
  fd_dev_t& operator=(const fd_dev_t&) = delete;

  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    return transfer(size, false, [&](std::uint64_t done, std::size_t piece) {
      return net::sock::recv(m_socket, static_cast<char*>(buffer) + done, piece, true);
    });
  }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    return transfer(size, true, [&](std::uint64_t done, std::size_t piece) {
      return net::sock::send(m_socket, static_cast<const char*>(buffer) + done, piece, true);
    });
  }
  // Both directions: a reader or writer on either end wakes up.
  void Close() override {
    m_closed = true;
    net::sock::shutdown_both(m_socket);
  }
  // The other end reads the end of the stream once it has what was written.
  void CloseWrite() {
#ifdef _WIN32
    ::shutdown(m_socket, SD_SEND);
#else
    ::shutdown(m_socket, SHUT_WR);
#endif
  }

 private:
  template <class Call>
  std::uint64_t transfer(std::uint64_t size, bool write, Call call) {
    std::uint64_t done = 0;
    while (done < size && !m_closed) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1 << 30));
      const std::int64_t n = call(done, piece);
      if (n > 0) {
        done += static_cast<std::uint64_t>(n);
      } else if (n == 0 || !net::sock::is_would_block(net::sock::last_error())) {
        break;
      } else if (net::sock::wait_ready(m_socket, write, 50) < 0) {
        break;
      }
    }
    return done;
  }

  const net::sock::handle_t m_socket;
  std::atomic<bool> m_closed{false};
};

// A connected pair: [0] for the code under test, [1] for the test. Loopback
// TCP in both builds (Winsock has no socket pairs), without Nagle's delay, so
// small control messages go at once.
inline std::array<std::shared_ptr<fd_dev_t>, 2> socket_pair() {
  const net::sock::handle_t listener = net::sock::open(SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const net::sock::handle_t client = net::sock::open(SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const net::sock::handle_t server = net::sock::accept(listener, nullptr, nullptr);
  net::sock::close(listener);
  for (const net::sock::handle_t end : {client, server}) {
    int on = 1;
    ::setsockopt(end, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
  }
  return {std::make_shared<fd_dev_t>(client), std::make_shared<fd_dev_t>(server)};
}

// Pool ids in the order they were made: the pool lists connections by id.
inline util::guid_t ordered_id(std::uint8_t index) {
  std::array<std::uint8_t, util::guid_t::kSize> bytes;
  bytes.fill(static_cast<std::uint8_t>(index + 1));
  return util::guid_t::from_rfc_bytes(bytes);
}

inline std::shared_ptr<io::io_dev_pool_t> make_pool(const std::vector<std::shared_ptr<io::io_dev_t>>& data,
                                                    const std::shared_ptr<io::io_dev_t>& control) {
  auto pool = std::make_shared<io::io_dev_pool_t>(nullptr);
  std::uint8_t index = 0;
  for (const auto& device : data) pool->Add(ordered_id(index++), device, io::kConnectionTransport);
  if (control) pool->Add(ordered_id(index++), control, io::kConnectionTrafficControl);
  return pool;
}

// Connections to a peer's port, in order: `count` data connections, then
// the control connection when asked for.
struct client_connections_t {
  std::vector<std::shared_ptr<io::io_dev_t>> data;
  std::shared_ptr<io::io_dev_t> control;

  client_connections_t(int port, int count, bool withControl) {
    for (int i = 0; i < count; ++i) data.push_back(connect(port));
    if (withControl) control = connect(port);
  }
  static std::shared_ptr<io::io_dev_t> connect(int port) {
    return std::make_shared<net::connection_dev_t>(std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", port),
                                                   testsupport::bound_ms(30));
  }
  std::shared_ptr<io::io_dev_pool_t> pool() const { return make_pool(data, control); }
};

// tests/fixtures/multichannel_peer.py in a mode (under wine on the Linux
// side, through the peer keeper, its paths the Linux side's).
#ifdef _WIN32
inline std::unique_ptr<testsupport::linux_peer_t> peer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/usr/bin/python3", nettest::fixture("multichannel_peer.py")});
  return std::make_unique<testsupport::linux_peer_t>(std::move(arguments), R"(PORT (\d+))");
}
#else
inline std::unique_ptr<testsupport::peer_process_t> peer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/usr/bin/python3", nettest::fixture("multichannel_peer.py")});
  return std::make_unique<testsupport::peer_process_t>(std::move(arguments), R"(PORT (\d+))");
}
#endif

// The accepted ends of `count` connections on a listener, in arrival order.
inline std::vector<std::shared_ptr<io::io_dev_t>> accept_all(nettest::local_listener_t& listener, int count) {
  std::vector<std::shared_ptr<io::io_dev_t>> devices;
  for (int i = 0; i < count; ++i) {
    auto socket = listener.socket.Accept();
    socket->SetTimeout(static_cast<std::uint64_t>(testsupport::bound_ms(30) / 1000));
    devices.push_back(std::make_shared<api::socket_dev_t>(socket));
  }
  return devices;
}

// A device that keeps what is written.
class string_dev_t : public io::io_dev_t {
 public:
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    bytes.append(static_cast<const char*>(buffer), size);
    return size;
  }
  std::string bytes;
};

// Data areas of `dataSize` bytes of a pattern, each followed by a sparse
// filler area, `count` times; and the bytes their records make.
struct areas_t {
  std::vector<io::area::area_ptr_t> list;
  std::string serialized;

  areas_t(int count, std::uint64_t dataSize, int seed = 0) {
    const auto sink = std::make_shared<string_dev_t>();
    io::binary_stream_tt stream(sink);
    std::uint64_t offset = 0;
    for (int i = 0; i < count; ++i) {
      const std::string bytes = nettest::pattern(dataSize, seed + i);
      auto content = io::block::AllocContentBuf(bytes.size());
      std::memcpy(content->GetData(), bytes.data(), bytes.size());
      list.push_back(std::make_shared<io::area::CDataArea>(2 * i, io::block::CreateFibBlock(offset, 2 * i, content)));
      offset += dataSize;
      list.push_back(io::area::CFillerArea::CreateSparseShared(2 * i + 1, offset, 65536, 4096, {}));
      offset += 65536;
    }
    for (const auto& area : list) io::area::serialize_area(area, stream);
    serialized = sink->bytes;
  }
};

// The receive threads dump blocks in the product's temporary folder: at
// `folder` while this lives (on Windows through TMP, which the system's
// temporary folder follows).
class dump_folder_scope_t {
 public:
  explicit dump_folder_scope_t(const std::string& folder) {
#ifdef _WIN32
    wchar_t previous[1024];
    const DWORD length = ::GetEnvironmentVariableW(L"TMP", previous, 1024);
    m_had = length > 0 && length < 1024;
    if (m_had) m_previous.assign(previous, length);
    ::SetEnvironmentVariableW(L"TMP", std::filesystem::path(folder).make_preferred().wstring().c_str());
#else
    m_previous = posix::set_temp_folder(folder);
#endif
  }
  ~dump_folder_scope_t() {
#ifdef _WIN32
    ::SetEnvironmentVariableW(L"TMP", m_had ? m_previous.c_str() : nullptr);
#else
    posix::set_temp_folder(m_previous);
#endif
  }
  dump_folder_scope_t(const dump_folder_scope_t&) = delete;
  dump_folder_scope_t& operator=(const dump_folder_scope_t&) = delete;

 private:
#ifdef _WIN32
  bool m_had = false;
  std::wstring m_previous;
#else
  std::string m_previous;
#endif
};

// Threads of this process.
inline int thread_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace mctest
