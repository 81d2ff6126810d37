// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build's bulk writes over loopback (run by hand under wine),
// each beside the plain loop of the library calls under it, into sinks on
// the Linux side that discard what they get, one connection per run:
//   TLS:       ssl_connection_t through its device   vs  SSL_write on a blocking Winsock socket
//   plain:     CSocketIP::Send                       vs  send
//   encrypted: CSocketIP::Send through the crypter   vs  AES-256-CBC of the block, then send: through
//              CryptoAPI (the cipher the Windows crypter uses) and through OpenSSL
// 1 MiB a write; MB/s is the bytes_per_second column. The sinks' ports come
// from the environment (a benchmark without its sink is skipped):
//   EXTRACT_BENCH_PLAIN_PORT   socat -u TCP-LISTEN:0,bind=127.0.0.1,fork OPEN:/dev/null
//   EXTRACT_BENCH_TLS_PORT     socat -u OPENSSL-LISTEN:0,bind=127.0.0.1,fork,verify=0,cert=..,key=.. OPEN:/dev/null
//   EXTRACT_BENCH_TLS_SHA256   that certificate's SHA-256 digest ("AB:CD:..."), which the connection pins
#include "core/win/windows_api.h"
#include <wincrypt.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/net_send_loops.h"

namespace {

namespace net_send = benchsupport::net_send;
using net_send::block;
using net_send::kBlock;

int port_of(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atoi(value);
}

bool have_sink(benchmark::State& state, int port, const char* name) {
  if (port != 0) return true;
  state.SkipWithError((std::string(name) + " names no sink").c_str());
  return false;
}

void BM_WinSslConnectionWrite(benchmark::State& state) {
  const int port = port_of("EXTRACT_BENCH_TLS_PORT");
  const char* pin = std::getenv("EXTRACT_BENCH_TLS_SHA256");
  if (!have_sink(state, pin == nullptr ? 0 : port, "EXTRACT_BENCH_TLS_PORT")) return;
  net_send::ssl_connection_writes(state, port, pin);
}
BENCHMARK(BM_WinSslConnectionWrite)->UseRealTime();

void BM_WinRawSslWrite(benchmark::State& state) {
  const int port = port_of("EXTRACT_BENCH_TLS_PORT");
  if (have_sink(state, port, "EXTRACT_BENCH_TLS_PORT")) net_send::raw_ssl_writes(state, port);
}
BENCHMARK(BM_WinRawSslWrite)->UseRealTime();

void BM_WinSocketSend(benchmark::State& state) {
  const int port = port_of("EXTRACT_BENCH_PLAIN_PORT");
  if (have_sink(state, port, "EXTRACT_BENCH_PLAIN_PORT")) net_send::socket_sends(state, port);
}
BENCHMARK(BM_WinSocketSend)->Arg(0)->ArgName("encrypted")->UseRealTime();
BENCHMARK(BM_WinSocketSend)->Arg(1)->ArgName("encrypted")->UseRealTime();

void BM_WinRawSend(benchmark::State& state) {
  const int port = port_of("EXTRACT_BENCH_PLAIN_PORT");
  if (have_sink(state, port, "EXTRACT_BENCH_PLAIN_PORT")) net_send::raw_sends(state, port);
}
BENCHMARK(BM_WinRawSend)->Arg(0)->ArgName("encrypted")->UseRealTime();

// The raw loop over the cipher the Windows crypter calls: CryptEncrypt of
// each block with the key and IV set anew, then its frame sent.
void BM_WinRawCryptoApiSend(benchmark::State& state) {
  const int port = port_of("EXTRACT_BENCH_PLAIN_PORT");
  if (!have_sink(state, port, "EXTRACT_BENCH_PLAIN_PORT")) return;
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) std::abort();
  struct {
    BLOBHEADER header;
    DWORD size;
    BYTE key[32];
  } blob{{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_AES_256}, 32, {}};
  std::memset(blob.key, 0x11, sizeof(blob.key));
  HCRYPTKEY key = 0;
  if (!::CryptImportKey(provider, reinterpret_cast<const BYTE*>(&blob), sizeof(blob), 0, 0, &key)) std::abort();
  const std::string iv(16, '\x22');
  const benchsupport::socket_t socket = benchsupport::connect_loopback(port);
  std::vector<unsigned char> frame(4 + kBlock + 16);
  for (auto _ : state) {
    ::CryptSetKeyParam(key, KP_IV, reinterpret_cast<const BYTE*>(iv.data()), 0);
    std::memcpy(frame.data() + 4, block().data(), kBlock);
    DWORD length = static_cast<DWORD>(kBlock);
    if (!::CryptEncrypt(key, 0, TRUE, 0, frame.data() + 4, &length, static_cast<DWORD>(frame.size() - 4)))
      std::abort();
    std::memcpy(frame.data(), &length, 4);
    benchsupport::send_all(socket, frame.data(), 4 + length);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  net::sock::close(socket);
  ::CryptDestroyKey(key);
  ::CryptReleaseContext(provider, 0);
}
BENCHMARK(BM_WinRawCryptoApiSend)->UseRealTime();
BENCHMARK(BM_WinRawSend)->Arg(1)->ArgName("encrypted")->UseRealTime();

}  // namespace
