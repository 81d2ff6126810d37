// SPDX-License-Identifier: GPL-3.0-or-later
// 1 GiB in 1 MiB data areas from the multi-channel upload manager to the
// download manager over loopback, with 1, 2 and 4 data connections and a
// control connection, beside one raw TCP socket copying the same bytes.
// MB/s is the bytes_per_second column; peak_rss_mib is the process's peak
// resident memory during the run (the peak is reset before each run).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/synch/completion_port.h"
#include "core/util/guid.h"
#include "io/area/data_area.h"
#include "io/block/content_buf.h"
#include "io/block/fib_block.h"
#include "io/io_dev_pool.h"
#include "logging/options/options.h"
#include "net/connection_dev.h"
#include "net/socket_ip.h"
#include "net/tcp_connection.h"
#include "transfer/multichannel/multi_recv_mngr.h"
#include "transfer/multichannel/multi_send_mngr.h"

namespace {

// The send loop advances by whole areas, so the total must stay a multiple of the area size;
// otherwise more than kTotal would arrive and the run would be reported as failed.
constexpr std::uint64_t kArea = 1024 * 1024;
constexpr std::uint64_t kTotal = 1024ULL * kArea;

// Writing 5 sets the kernel's VmHWM back to the current resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done on return.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The first six characters are the tag; stod skips the blanks after it and stops at the unit, so
  // "VmHWM: 2048 kB" gives 2 MiB. Without such a line the result is 0.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Asks the kernel for the port it picked, so the socket must already be bound.
int listening_port(const api::CSocketIP& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(socket.GetSocket(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

util::guid_t ordered_id(std::uint8_t index) {
  std::array<std::uint8_t, util::guid_t::kSize> bytes;
  // Every byte is index + 1, so index 0 gives all ones. The ids are distinct, never all zero for
  // the indexes used here, and sort in index order whichever way the bytes are read.
  bytes.fill(static_cast<std::uint8_t>(index + 1));
  return util::guid_t::from_rfc_bytes(bytes);
}

void BM_MultiChannel(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const bool withControl = state.range(1) != 0;
  auto content = io::block::AllocContentBuf(kArea);
  // The first term repeats every 256 bytes; the second shifts the pattern by one every 4093 bytes,
  // so byte 4093 is 236 rather than 235.
  for (std::uint64_t i = 0; i < kArea; ++i) content->GetData()[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
  for (auto _ : state) {
    state.PauseTiming();
    api::CSocketIP listener(true);
    std::uint16_t bound = 1;
    listener.BindToPortRange(0, 0, bound);
    listener.Listen();
    const int port = listening_port(listener);
    auto senderPool = std::make_shared<io::io_dev_pool_t>(nullptr);
    auto receiverPool = std::make_shared<io::io_dev_pool_t>(nullptr);
    // The control connection takes the last index: {4, 1} makes indexes 0 to 3 transport and 4
    // control, while {4, 0} stops at 3.
    for (int i = 0; i < connections + (withControl ? 1 : 0); ++i) {
      const std::int32_t role = i < connections ? io::kConnectionTransport : io::kConnectionTrafficControl;
      // Each connection is made and accepted before the next one starts, so the same id names the
      // two ends of one connection in both pools.
      senderPool->Add(ordered_id(i),
                      std::make_shared<net::connection_dev_t>(
                          std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", port), 60000),
                      role);
      auto accepted = listener.Accept();
      accepted->SetTimeout(60);
      receiverPool->Add(ordered_id(i), std::make_shared<api::socket_dev_t>(accepted), role);
    }
    // Comes after the setup, so the peak starts from what the content buffer and the pools already
    // occupy.
    reset_peak_rss();
    state.ResumeTiming();
    // Written only by the reader thread and read only after its join, so it needs no atomic.
    std::uint64_t received = 0;
    {
      alglib::transmission::net::CMultiRecvMngr receiver("bench", receiverPool);
      // Must run beside the sender: with nobody draining the sockets, their buffers would fill and
      // sending would stall. It ends when ReceiveArea returns null.
      std::thread reader([&] {
        while (const auto area = receiver.ReceiveArea()) received += area->GetLength();
      });
      // Hides the TCP port number of the outer scope; from here on the name means the completion
      // port given to Finalize.
      const auto port = std::make_shared<synch::completion_port_t>();
      {
        alglib::transmission::net::CMultiSendMngr sender(senderPool);
        // Area n has id n and offset n MiB, 0 to 1023. All areas share the one content buffer, so
        // the payload is not allocated again for each.
        for (std::uint64_t offset = 0, id = 0; offset < kTotal; offset += kArea, ++id)
          sender.SendArea(std::make_shared<io::area::CDataArea>(id, io::block::CreateFibBlock(offset, id, content)));
        sender.Finalize(port);
      }
      reader.join();
      // Checks both ends: the sender's result through the completion port and the receiver's byte
      // count.
      if (port->is_failed() || received != kTotal) state.SkipWithError("transfer failed");
    }
    state.counters["peak_rss_mib"] = peak_rss_mib();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
// Second argument: 1 with a control connection (acknowledgements and the
// history of sent blocks), 0 without.
BENCHMARK(BM_MultiChannel)
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({4, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RawSocket(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero, so the kernel picks one; getsockname then writes it into this same
    // address, which the client connects to.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The listener's backlog completes the connection, so one thread can connect first and accept
    // afterwards.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int server = ::accept(listener, nullptr, nullptr);
    reset_peak_rss();
    state.ResumeTiming();
    std::uint64_t received = 0;
    std::thread reader([&] {
      std::vector<char> buffer(kArea);
      for (;;) {
        const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
        // Zero is the end of the stream after the client's shutdown, a negative value an error;
        // the byte count checked later tells them apart.
        if (n <= 0) break;
        received += static_cast<std::uint64_t>(n);
      }
    });
    std::vector<char> block(kArea, 'x');
    for (std::uint64_t sent = 0; sent < kTotal;) {
      // MSG_NOSIGNAL turns a lost peer into an error return instead of a SIGPIPE that would end
      // the process.
      const ssize_t n = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::uint64_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    // The join is inside the timed part, so the clock stops only when the last byte has been
    // received.
    reader.join();
    state.PauseTiming();
    ::close(client);
    ::close(server);
    ::close(listener);
    if (received != kTotal) state.SkipWithError("copy failed");
    state.counters["peak_rss_mib"] = peak_rss_mib();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RawSocket)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
