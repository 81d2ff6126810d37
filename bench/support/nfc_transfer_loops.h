// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// NFC file transfer sessions on loopback against an NFC server thread that
// sends and takes 1 MiB FILE_PUT chunks from memory, beside a raw recv/send
// loop of the same bytes from the same kind of server thread; both builds
// register them, each under names of its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/loopback_socket.h"
#include "net/tcp_connection.h"
#include "vsphere/nfc/nfc_file_transfer.h"
#include "vsphere/nfc/nfc_message.h"

namespace benchsupport::nfc_transfer {

// Must stay a multiple of chunk_size: the loops count in whole chunks, 2^30 / 2^20 = 1024 of them,
// and both ends have to agree on the total.
inline constexpr std::uint64_t file_size = std::uint64_t{1} << 30;
inline constexpr std::size_t chunk_size = std::size_t{1} << 20;

// Directions are the client's: in a download the server thread sends, in an upload it receives.
enum class mode_t { nfc_download, nfc_upload, raw_download, raw_upload };

// One connection served on its own thread, then closed.
class server_t {
 public:
  // The listener is bound and m_port filled before the thread starts, so port() is valid once the
  // constructor returns, and a client may connect before serve() reaches accept.
  explicit server_t(mode_t mode) : m_chunk(chunk_size, '\x5A') {
    m_listener = listen_loopback(m_port);
    m_thread = std::thread([this, mode] { serve(mode); });
  }
  ~server_t() {
    // Joining comes first because serve() still uses the listener and m_chunk. It returns only
    // after a client has connected and its exchange has ended, so each benchmark must connect
    // before its server goes out of scope.
    m_thread.join();
    net::sock::close(m_listener);
  }
  int port() const { return m_port; }

 private:
  void serve(mode_t mode) {
    const socket_t fd = net::sock::accept(m_listener, nullptr, nullptr);
    if (fd == net::sock::kNoSocket) return;
    // An exception leaving a thread's function would end the whole program. Here it just ends the
    // exchange, and the client notices by the closed connection.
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
          // One byte, sent after the last chunk has arrived, tells the client that everything was
          // received and not merely queued in socket buffers.
          send_all(fd, "k", 1);
          break;
      }
    } catch (const std::exception&) {
    }
    net::sock::close(fd);
  }

  void nfc_download(socket_t fd) {
    std::uint8_t block[nfc::nfc_msg_size];
    recv_all(fd, block, sizeof(block));  // SETTINGS
    recv_all(fd, block, sizeof(block));  // FILE_GET
    // The FILE_GET block carries the length of the file name at offset 8, and the name follows the
    // block. It is read only to keep the stream in step for what comes next.
    std::vector<char> name(u32_at(block + 8));
    recv_all(fd, name.data(), name.size());
    nfc::nfc_msg_t header(nfc::NFC_FILE_HEADER);
    header.set_u32(12, 0xFFFFFFFFu);
    header.set_u64(16, file_size);
    send_all(fd, header.data(), header.size());
    const nfc::nfc_msg_t put(nfc::NFC_FILE_PUT);
    nfc::nfc_data_header_t frame;
    frame.length = chunk_size;
    // Serialized once, since every chunk has the same length; the send loop then only passes on
    // ready bytes.
    const auto frameBytes = frame.to_bytes();
    for (std::uint64_t sent = 0; sent < file_size; sent += chunk_size) {
      send_all(fd, put.data(), put.size());
      send_all(fd, frameBytes.data(), frameBytes.size());
      send_all(fd, m_chunk.data(), chunk_size);
    }
    // A FILE_PUT whose data header gives length 0 ends the file; no data follows it.
    frame.length = 0;
    const auto endBytes = frame.to_bytes();
    send_all(fd, put.data(), put.size());
    send_all(fd, endBytes.data(), endBytes.size());
    recv_all(fd, block, sizeof(block));  // SESSION_END
  }

  void nfc_upload(socket_t fd) {
    std::uint8_t block[nfc::nfc_msg_size];
    recv_all(fd, block, sizeof(block));  // SETTINGS
    recv_all(fd, block, sizeof(block));  // FILE_HEADER
    // In FILE_HEADER the name length is at offset 12, not at 8 as in FILE_GET.
    std::vector<char> name(u32_at(block + 12));
    recv_all(fd, name.data(), name.size());
    for (;;) {
      // Each round takes a message block, then a data header with the length in its bytes 4 to 7,
      // then that many bytes. A length of 0 leads to the closing reply.
      recv_all(fd, block, sizeof(block));
      std::uint8_t frame[nfc::nfc_data_header_size];
      recv_all(fd, frame, sizeof(frame));
      const std::uint32_t length = u32_at(frame + 4);
      if (length == 0) break;
      // m_chunk is the receive buffer, so a length above 1 MiB would write past its end; exactly 1
      // MiB still fits.
      if (length > m_chunk.size()) throw std::runtime_error("chunk longer than the benchmark sends");
      recv_all(fd, m_chunk.data(), length);
    }
    const nfc::nfc_msg_t done(nfc::NFC_FILE_PUT_DONE);
    send_all(fd, done.data(), done.size());
  }

  socket_t m_listener = net::sock::kNoSocket;
  int m_port = 0;
  // Source of the bytes in downloads and destination in uploads; after construction only the
  // server thread touches it.
  std::string m_chunk;
  std::thread m_thread;
};

inline void nfc_download(benchmark::State& state) {
  std::vector<std::uint8_t> chunk;
  for (auto _ : state) {
    // Declared before the connection and the session, so it is destroyed after them, and its join
    // falls within the measured iteration, as do thread start and connect.
    server_t server(mode_t::nfc_download);
    auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", server.port());
    nfc::file::file_download_session_t session("[ds] bench.bin", tcp);
    std::uint64_t total = 0;
    while (session.read_next_chunk(chunk)) total += chunk.size();
    if (total != file_size) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

inline void raw_download(benchmark::State& state) {
  std::vector<char> buffer(chunk_size);
  for (auto _ : state) {
    server_t server(mode_t::raw_download);
    const socket_t fd = connect_loopback(server.port());
    for (std::uint64_t got = 0; got < file_size; got += chunk_size) recv_all(fd, buffer.data(), chunk_size);
    net::sock::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

inline void nfc_upload(benchmark::State& state) {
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

inline void raw_upload(benchmark::State& state) {
  const std::string data(chunk_size, '\x33');
  for (auto _ : state) {
    server_t server(mode_t::raw_upload);
    const socket_t fd = connect_loopback(server.port());
    for (std::uint64_t sent = 0; sent < file_size; sent += chunk_size) send_all(fd, data.data(), chunk_size);
    char ack = 0;
    // Waits for the server's byte, so the time covers delivery of the whole 1 GiB.
    recv_all(fd, &ack, 1);
    net::sock::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// The four benchmarks, in this order, as `prefix` + NfcDownload, RawDownload,
// NfcUpload and RawUpload.
inline bool register_all(const std::string& prefix) {
  const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
      {"NfcDownload", nfc_download}, {"RawDownload", raw_download}, {"NfcUpload", nfc_upload}, {"RawUpload", raw_upload}};
  // Three iterations move 3 GiB per benchmark. Real time is used because the server's share of the
  // work runs on another thread.
  for (const auto& [name, run] : runs)
    benchmark::RegisterBenchmark((prefix + name).c_str(), run)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
  // The constant result lets a caller register the benchmarks from the initializer of a static
  // variable.
  return true;
}

}  // namespace benchsupport::nfc_transfer
