// SPDX-License-Identifier: GPL-3.0-or-later
// Bulk writes over loopback through the connections and the socket wrapper,
// each beside the plain loop of the library calls under it, against socat
// sinks on 127.0.0.1 (one connection per run, served by a fork of socat):
//   TLS:       ssl_connection_t through its device   vs  SSL_write on a blocking socket
//   plain:     CSocketIP::Send                       vs  send
//   encrypted: CSocketIP::Send through the crypter   vs  AES-256-CBC of the block, then send
// 1 MiB a write; MB/s is the bytes_per_second column. The loops are
// bench/support/net_send_loops.h's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/net_send_loops.h"
#include "tests/support/peer_process.h"

namespace {

const char kListening[] = R"(listening on AF=2 127\.0\.0\.1:(\d+))";

// The command's standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string make_dir() {
  std::string pattern = "/tmp/extract-net-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ::abort();
  return pattern;
}

struct sinks_t {
  std::string dir = make_dir();
  std::string cert = dir + "/cert.pem";
  std::string key = dir + "/key.pem";
  std::unique_ptr<testsupport::peer_process_t> tls;
  std::unique_ptr<testsupport::peer_process_t> plain;

  sinks_t() {
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + key +
                     "' -out '" + cert + "' 2>/dev/null");
    tls = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"socat", "-d", "-d", "-u",
                                 "OPENSSL-LISTEN:0,bind=127.0.0.1,fork,verify=0,cert=" + cert + ",key=" + key,
                                 "OPEN:/dev/null"},
        kListening);
    plain = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"socat", "-d", "-d", "-u", "TCP-LISTEN:0,bind=127.0.0.1,fork", "OPEN:/dev/null"},
        kListening);
  }

  ~sinks_t() { run("rm -rf '" + dir + "'"); }

  std::string sha256() const {
    const std::string text = run("openssl x509 -noout -fingerprint -sha256 -in '" + cert + "'");
    return text.substr(text.find('=') + 1, text.find_last_not_of("\r\n") - text.find('='));
  }
};

sinks_t& sinks() {
  static sinks_t made;
  return made;
}

namespace net_send = benchsupport::net_send;

void BM_SslConnectionWrite(benchmark::State& state) {
  net_send::ssl_connection_writes(state, sinks().tls->port(), sinks().sha256());
}
BENCHMARK(BM_SslConnectionWrite)->UseRealTime();

void BM_RawSslWrite(benchmark::State& state) { net_send::raw_ssl_writes(state, sinks().tls->port()); }
BENCHMARK(BM_RawSslWrite)->UseRealTime();

void BM_SocketSend(benchmark::State& state) { net_send::socket_sends(state, sinks().plain->port()); }
BENCHMARK(BM_SocketSend)->Arg(0)->ArgName("encrypted")->UseRealTime();
BENCHMARK(BM_SocketSend)->Arg(1)->ArgName("encrypted")->UseRealTime();

void BM_RawSend(benchmark::State& state) { net_send::raw_sends(state, sinks().plain->port()); }
BENCHMARK(BM_RawSend)->Arg(0)->ArgName("encrypted")->UseRealTime();
BENCHMARK(BM_RawSend)->Arg(1)->ArgName("encrypted")->UseRealTime();

}  // namespace
