// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cpprest/containerstream.h>
#include <cpprest/http_client.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/glacier_tree_hash.h"
#include "cloud/request_body.h"
#include "cloud/rest_helpers.h"

// Named, so that the cloud benchmarks compile together.
namespace cloud_bench {
namespace {

// One 256 MiB buffer feeds two pairs of runs: tree hash against plain SHA-256, and two kinds of
// request body sent by PUT to a local sink. Within a pair the bytes and the iteration count are
// equal, so the times can be compared directly.
constexpr std::size_t k256MiB = std::size_t{256} << 20;

const std::vector<std::uint8_t>& Data() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> bytes(k256MiB);
    std::uint32_t seed = 7;
    for (auto& byte : bytes) {
      // A linear congruential generator modulo 2^32 with a fixed seed, so each run gets the same
      // bytes. The low bits of such a generator repeat after short periods, hence the top byte is
      // taken: the first step gives 1025555898, and shifted right by 24 that is 61.
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
  }();
  return data;
}

// The tree hash hashes every byte once more than nothing: it should cost
// what plain SHA-256 of the same bytes costs.
void BM_TreeHash256MiB(benchmark::State& state) {
  // Fetched before the loop, so that generating the data is never timed.
  const auto& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(amazon_rest::glacier::CalcTreeHash(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_TreeHash256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Sha256Of256MiB(benchmark::State& state) {
  const auto& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(amazon_rest::CalcSha256(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256Of256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// A loopback HTTP sink: reads each request's head and its Content-Length
// bytes and answers 200 with no body, on every kept-alive connection.
class sink_t {
 public:
  sink_t() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one; getsockname
    // then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_listener, 4);
    socklen_t length = sizeof(address);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since Serve uses the listener at once.
    m_thread = std::thread([this] { Serve(); });
  }
  // The shutdown wakes a blocked accept, which closing the descriptor alone does not do on Linux.
  // The join then waits for Serve, which itself waits for every connection thread, so clients must
  // have let go of their connections by then.
  ~sink_t() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
  }
  int port() const { return m_port; }

 private:
  void Serve() {
    std::vector<std::thread> connections;
    while (!m_stop) {
      const int connection = ::accept(m_listener, nullptr, nullptr);
      if (connection < 0) break;
      // The client may open another connection before it returns the last
      // one to its pool: each gets a thread of its own.
      connections.emplace_back([connection] { Drain(connection); });
    }
    for (auto& thread : connections) thread.join();
  }

  static void Drain(int connection) {
    std::vector<char> buffer(1 << 20);
    std::string head;
    for (;;) {
      const auto end = head.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = head.find("Content-Length:");
        // The 15 skips the header's name and colon; stoull passes over the space and stops at the
        // line end. Without the header the body counts as empty.
        std::uint64_t remaining = at == std::string::npos ? 0 : std::stoull(head.substr(at + 15));
        // Part of the body may have come with the head: with 200 bytes gathered and the blank line
        // at 150, 46 are body, so a length of 1000 leaves 954 to read. The min keeps the unsigned
        // value from wrapping.
        remaining -= std::min<std::uint64_t>(remaining, head.size() - end - 4);
        while (remaining > 0) {
          const ssize_t n = ::read(connection, buffer.data(), std::min<std::uint64_t>(buffer.size(), remaining));
          if (n <= 0) break;
          remaining -= static_cast<std::uint64_t>(n);
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        if (::write(connection, answer.data(), answer.size()) < 0) break;
        head.clear();
        continue;
      }
      const ssize_t n = ::read(connection, buffer.data(), 65536);
      if (n <= 0) break;
      head.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(connection);
  }

  int m_listener = -1;
  int m_port = 0;
  // Atomic because the destructor sets it while the accepting thread reads it.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void Put(web::http::client::http_client& client, web::http::http_request request) {
  // The sink answers after draining the body, so waiting for the response puts the whole transfer
  // inside the timed iteration.
  const auto response = client.request(request).get();
  if (response.status_code() != 200) throw std::runtime_error("sink refused the body");
}

// The request body as the S3 client sends object data: read in place
// through the throttled buffer (no limit set).
void BM_ThrottledBodyToLoopback(benchmark::State& state) {
  // Declared before the client so that it is destroyed after it; the other way round, its
  // destructor could wait on connections the client still keeps alive.
  sink_t sink;
  web::http::client::http_client client(web::uri("http://127.0.0.1:" + std::to_string(sink.port())));
  const auto& data = Data();
  auto array = std::make_shared<cnt::array_t<char>>(data.begin(), data.end());
  const amazon_rest::CRequestBody body(array, std::make_shared<io::CNetworkTrottlingCtx>());
  for (auto _ : state) {
    web::http::http_request request(web::http::methods::PUT);
    body.AttachTo(request);
    Put(client, request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ThrottledBodyToLoopback)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The HTTP library's own container buffer over the same bytes.
void BM_ContainerBodyToLoopback(benchmark::State& state) {
  sink_t sink;
  web::http::client::http_client client(web::uri("http://127.0.0.1:" + std::to_string(sink.port())));
  const auto& data = Data();
  Concurrency::streams::container_buffer<std::vector<std::uint8_t>> buffer(data, std::ios_base::in);
  const Concurrency::streams::istream stream(buffer);
  for (auto _ : state) {
    web::http::http_request request(web::http::methods::PUT);
    // The previous request left the read position at the end, and the stream shares this buffer,
    // so without the rewind the next PUT would find no bytes.
    buffer.seekpos(0, std::ios_base::in);
    // Giving the size makes the library send a Content-Length, by which the sink knows where the
    // body ends.
    request.set_body(stream, data.size(), "application/octet-stream");
    Put(client, request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
// Wall time, because much of the work happens on the sink's and the HTTP library's threads, which
// the calling thread's CPU time would miss.
BENCHMARK(BM_ContainerBodyToLoopback)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace cloud_bench
