// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's NFC file transfer sessions (run by hand under wine)
// on loopback against an NFC server thread of the benchmark's own over
// Winsock that sends and takes 1 MiB FILE_PUT chunks from memory, beside a
// raw recv/send loop of the same bytes from the same kind of server thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_api.h"
#include "net/tcp_connection.h"
#include "vsphere/nfc/nfc_file_transfer.h"
#include "vsphere/nfc/nfc_message.h"

namespace {

constexpr std::uint64_t file_size = std::uint64_t{1} << 30;
constexpr std::size_t chunk_size = std::size_t{1} << 20;

void send_all(SOCKET socket, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const int n = ::send(socket, p, static_cast<int>(size), 0);
    if (n <= 0) throw std::runtime_error("send failed");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void recv_all(SOCKET socket, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const int n = ::recv(socket, p, static_cast<int>(size), 0);
    if (n <= 0) throw std::runtime_error("recv failed");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::uint32_t u32_at(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

SOCKET listen_loopback(int& port) {
  net::sock::ensure_started();
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket, 1) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(socket);
    throw std::runtime_error("listen failed");
  }
  port = ntohs(address.sin_port);
  return socket;
}

enum class mode_t { nfc_download, nfc_upload, raw_download, raw_upload };

// One connection served on its own thread, then closed.
class server_t {
 public:
  explicit server_t(mode_t mode) : m_chunk(chunk_size, '\x5A') {
    m_listener = listen_loopback(m_port);
    m_thread = std::thread([this, mode] { serve(mode); });
  }
  ~server_t() {
    m_thread.join();
    ::closesocket(m_listener);
  }
  int port() const { return m_port; }

 private:
  void serve(mode_t mode) {
    const SOCKET fd = ::accept(m_listener, nullptr, nullptr);
    try {
      switch (mode) {
        case mode_t::nfc_download:
          nfc_download(fd);
          break;
        case mode_t::nfc_upload:
          nfc_upload(fd);
          break;
        case mode_t::raw_download:
          for (std::uint64_t sent = 0; sent < file_size; sent += chunk_size) send_all(fd, m_chunk.data(), chunk_size);
          break;
        case mode_t::raw_upload:
          for (std::uint64_t got = 0; got < file_size; got += chunk_size) recv_all(fd, m_chunk.data(), chunk_size);
          send_all(fd, "k", 1);
          break;
      }
    } catch (const std::exception&) {
    }
    ::closesocket(fd);
  }

  void nfc_download(SOCKET fd) {
    std::uint8_t block[nfc::nfc_msg_size];
    recv_all(fd, block, sizeof(block));  // SETTINGS
    recv_all(fd, block, sizeof(block));  // FILE_GET
    std::vector<char> name(u32_at(block + 8));
    recv_all(fd, name.data(), name.size());
    nfc::nfc_msg_t header(nfc::NFC_FILE_HEADER);
    header.set_u32(12, 0xFFFFFFFFu);
    header.set_u64(16, file_size);
    send_all(fd, header.data(), header.size());
    const nfc::nfc_msg_t put(nfc::NFC_FILE_PUT);
    nfc::nfc_data_header_t frame;
    frame.length = chunk_size;
    const auto frameBytes = frame.to_bytes();
    for (std::uint64_t sent = 0; sent < file_size; sent += chunk_size) {
      send_all(fd, put.data(), put.size());
      send_all(fd, frameBytes.data(), frameBytes.size());
      send_all(fd, m_chunk.data(), chunk_size);
    }
    frame.length = 0;
    const auto endBytes = frame.to_bytes();
    send_all(fd, put.data(), put.size());
    send_all(fd, endBytes.data(), endBytes.size());
    recv_all(fd, block, sizeof(block));  // SESSION_END
  }

  void nfc_upload(SOCKET fd) {
    std::uint8_t block[nfc::nfc_msg_size];
    recv_all(fd, block, sizeof(block));  // SETTINGS
    recv_all(fd, block, sizeof(block));  // FILE_HEADER
    std::vector<char> name(u32_at(block + 12));
    recv_all(fd, name.data(), name.size());
    for (;;) {
      recv_all(fd, block, sizeof(block));
      std::uint8_t frame[nfc::nfc_data_header_size];
      recv_all(fd, frame, sizeof(frame));
      const std::uint32_t length = u32_at(frame + 4);
      if (length == 0) break;
      recv_all(fd, m_chunk.data(), length);
    }
    const nfc::nfc_msg_t done(nfc::NFC_FILE_PUT_DONE);
    send_all(fd, done.data(), done.size());
  }

  SOCKET m_listener = INVALID_SOCKET;
  int m_port = 0;
  std::string m_chunk;
  std::thread m_thread;
};

SOCKET raw_connect(int port) {
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) throw std::runtime_error("connect");
  return fd;
}

void BM_WinNfcDownload(benchmark::State& state) {
  std::vector<std::uint8_t> chunk;
  for (auto _ : state) {
    server_t server(mode_t::nfc_download);
    auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", server.port());
    nfc::file::file_download_session_t session("[ds] bench.bin", tcp);
    std::uint64_t total = 0;
    while (session.read_next_chunk(chunk)) total += chunk.size();
    if (total != file_size) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void BM_WinRawDownload(benchmark::State& state) {
  std::vector<char> buffer(chunk_size);
  for (auto _ : state) {
    server_t server(mode_t::raw_download);
    const SOCKET fd = raw_connect(server.port());
    for (std::uint64_t got = 0; got < file_size; got += chunk_size) recv_all(fd, buffer.data(), chunk_size);
    ::closesocket(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void BM_WinNfcUpload(benchmark::State& state) {
  const std::string data(chunk_size, '\x33');
  for (auto _ : state) {
    server_t server(mode_t::nfc_upload);
    auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", server.port());
    nfc::file::file_upload_session_t session("[ds] bench.bin", file_size, tcp);
    for (std::uint64_t sent = 0; sent < file_size; sent += chunk_size) session.write_chunk(data.data(), chunk_size);
    session.finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void BM_WinRawUpload(benchmark::State& state) {
  const std::string data(chunk_size, '\x33');
  for (auto _ : state) {
    server_t server(mode_t::raw_upload);
    const SOCKET fd = raw_connect(server.port());
    for (std::uint64_t sent = 0; sent < file_size; sent += chunk_size) send_all(fd, data.data(), chunk_size);
    char ack = 0;
    recv_all(fd, &ack, 1);
    ::closesocket(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

BENCHMARK(BM_WinNfcDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WinRawDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WinNfcUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WinRawUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
