// SPDX-License-Identifier: GPL-3.0-or-later
// A backup storage device on an NFC disk: 1 GiB written and then read in
// 1 MiB steps through the device (disk cache, header growth) against an NFC
// server thread that serves its disk from memory, beside raw disk-session
// writes and reads of the same bytes in 128 KiB calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/loopback_socket.h"
#include "net/tcp_connection.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/disk/robust_disk_session.h"
#include "vsphere/nfc/nfc_message.h"
#include "vsphere/nfc/nfc_path.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_connection.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"
#include "vsphere/nfcfs/nfc_bmedia.h"
#include "vsphere/vim/ticket.h"

namespace {

// Both step sizes divide the total evenly: 1024 device steps or 8192 raw calls in each direction.
constexpr std::uint64_t data_size = std::uint64_t{1} << 30;
constexpr std::uint64_t step = std::uint64_t{1} << 20;
constexpr std::uint64_t raw_step = 131072;
constexpr std::uint64_t window = std::uint64_t{4} << 20;

using benchsupport::recv_all;
using benchsupport::send_all;
using benchsupport::u32_at;

// The low half comes first: words 1 and 2 give 1 + 2 * 2^32 = 8589934593.
std::uint64_t u64_at(const std::uint8_t* p) { return u32_at(p) | std::uint64_t{u32_at(p + 4)} << 32; }

// One connection's disk service on its own thread: a disk of the storage
// size whose bytes live in a window of memory (offset modulo the window), so
// each call costs a copy as a memory disk would.
class disk_server_t {
 public:
  disk_server_t() : m_window(window, '\0') {
    // The listener must be open before the thread starts, because serve() accepts on it at once.
    m_listener = benchsupport::listen_loopback(m_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~disk_server_t() {
    // serve() returns only when its connection ends, so the client's side must be closed before
    // the server is destroyed, or this join keeps waiting.
    m_thread.join();
    ::close(m_listener);
  }
  int port() const { return m_port; }

 private:
  void serve() {
    // Takes a single connection; each benchmark iteration makes a new server.
    const int fd = ::accept(m_listener, nullptr, nullptr);
    // An exception leaving the thread's function would terminate the process, so a failure just
    // ends the service and the socket is closed below.
    try {
      std::uint8_t block[nfc::nfc_msg_size];
      std::vector<char> data;
      while (benchsupport::recv_all_or_end(fd, block, sizeof(block))) {
        switch (u32_at(block)) {
          case nfc::NFC_DISK_OPEN: {
            // The name is not used, but its bytes must be taken off the stream, or the next
            // message would be read from the middle of it.
            std::vector<char> name(u32_at(block + 4));
            recv_all(fd, name.data(), name.size());
            nfc::nfc_msg_t reply(nfc::NFC_DISK_OPEN_REPLY);
            reply.set_u64(4, fslib::nfcfs::kNfcStorageDiskSize);
            reply.set_u32(12, 512);
            send_all(fd, reply.data(), reply.size());
            break;
          }
          case nfc::NFC_DISK_IO: {
            // The request holds the direction at byte 4 (1 for a write), the offset at 8 to 15 and
            // the length at 16.
            const bool write = u32_at(block + 4) == 1;
            const std::uint64_t offset = u64_at(block + 8);
            data.resize(u32_at(block + 16));
            // A write's data follows its request and is taken before the reply; a read's data goes
            // out after the reply. Both sides must keep this order to stay in step on the stream.
            if (write) recv_all(fd, data.data(), data.size());
            copy(offset, data, write);
            const nfc::nfc_msg_t reply(nfc::NFC_DISK_IO);
            send_all(fd, reply.data(), reply.size());
            if (!write) send_all(fd, data.data(), data.size());
            break;
          }
          case nfc::NFC_DISK_CLOSE: {
            // Only answers; the loop goes on until the client drops the connection.
            const nfc::nfc_msg_t reply(nfc::NFC_DISK_CLOSE);
            send_all(fd, reply.data(), reply.size());
            break;
          }
          default:
            break;
        }
      }
    } catch (const std::exception&) {
    }
    ::close(fd);
  }

  void copy(std::uint64_t offset, std::vector<char>& data, bool write) {
    for (std::uint64_t done = 0; done < data.size();) {
      // A call that crosses the window's end is split: 131072 bytes at offset 4190208 copy 4096 at
      // the end of the window and the other 126976 from its start.
      const std::uint64_t at = (offset + done) % window;
      const std::uint64_t n = std::min<std::uint64_t>(data.size() - done, window - at);
      if (write)
        std::memcpy(m_window.data() + at, data.data() + done, n);
      else
        std::memcpy(data.data() + done, m_window.data() + at, n);
      done += n;
    }
  }

  int m_listener = -1;
  int m_port = 0;
  std::string m_window;
  std::thread m_thread;
};

class bench_ticket_t final : public kolvavi::IViTicket {
 public:
  explicit bench_ticket_t(int port) : m_port(port) {}
  const std::string& GetHost() const override { return m_host; }
  std::int32_t GetPort() const override { return m_port; }
  bool IsPortSpecified() const override { return true; }
  const std::string& GetService() const override { return m_empty; }
  const std::string& GetServiceVersion() const override { return m_empty; }
  const std::string& GetSessionId() const override { return m_empty; }
  const std::string& GetSslThumbprint() const override { return m_empty; }

 private:
  std::string m_host = "127.0.0.1";
  // The getters return references, so the empty text has to be a member that lives as long as the
  // ticket.
  std::string m_empty;
  std::int32_t m_port;
};

// One static object, so the display name, the offered connection and the later take all use the
// same reference.
const nfc::stgconn::stg_reference_t& reference() {
  static const nfc::stgconn::stg_reference_t value("conn:bench,stg:datastore-1");
  return value;
}

// A logged-in connection to the server, left idle in the connection cache
// where the storage's reconnector takes it.
void offer_connection(const disk_server_t& server) {
  auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", server.port());
  boost::shared_ptr<kolvavi::IViTicket> ticket(new bench_ticket_t(server.port()));
  nfc::nfc_cash_t::instance().set_display_name(reference(), "ds");
  nfc::nfc_cash_t::instance().put_connection(
      std::make_shared<nfc::stgconn::stg_connection_t>(reference(), ticket, tcp));
}

void BM_BackupStorageWriteThenRead(benchmark::State& state) {
  // The same buffer is written out and then read into, so the read phase overwrites it.
  std::string chunk(step, '\x5A');
  for (auto _ : state) {
    // Declared first and so destroyed last, after the device and the session in the inner scope.
    disk_server_t server;
    offer_connection(server);
    {
      auto reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(reference());
      auto session = std::make_shared<nfc::disk::robust_disk_session_t>(reconnector, "bench.stg", false);
      fslib::nfcfs::bmedia::stg::nfc_bmedia_stg_t device(nfc::nfc_path_spec_t(reference(), "bench.stg"), session,
                                                         false);
      for (std::uint64_t done = 0; done < data_size; done += step) device.Write(chunk.data(), step);
      // Pushes out what the device still holds before the reading starts from the beginning.
      device.Flush();
      device.Seek(0, io::file::file_io_dev_t::kFromBegin);
      std::uint64_t total = 0;
      // Reads until the device returns 0, so a storage that ends early or late shows up in the
      // total.
      for (std::uint64_t n; (n = device.Read(chunk.data(), step)) != 0;) total += n;
      if (total != data_size) state.SkipWithError("short read");
    }
    // Takes out a connection left in the cache and drops it at once. An idle one kept there would
    // leave the server's thread waiting for messages and its destructor stuck in the join.
    nfc::nfc_cash_t::instance().take_connection(reference());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(2 * data_size * state.iterations()));
}

void BM_RawDiskSessionWriteThenRead(benchmark::State& state) {
  std::string chunk(raw_step, '\x5A');
  for (auto _ : state) {
    disk_server_t server;
    // Declared after the server, so it is released first, which lets the server's thread end
    // before the join.
    auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", server.port());
    {
      nfc::disk::nfc_diskrw_session_t session("[ds] bench.stg", tcp, false);
      // The start at byte 512 makes some calls cross the server's window: the 32nd begins at
      // 4063744 and is copied as 130560 and 512 bytes.
      for (std::uint64_t done = 0; done < data_size; done += raw_step)
        session.write(512 + done, chunk.data(), raw_step);
      for (std::uint64_t done = 0; done < data_size; done += raw_step) session.read(512 + done, chunk.data(), raw_step);
    }
  }
  // Counts every byte twice, once written and once read.
  state.SetBytesProcessed(static_cast<std::int64_t>(2 * data_size * state.iterations()));
}

// Real time is needed because much of the work is done on the server's thread, which the benchmark
// thread's CPU time leaves out.
BENCHMARK(BM_BackupStorageWriteThenRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawDiskSessionWriteThenRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
