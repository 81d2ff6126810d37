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
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "net/connection_dev.h"
#include "net/socket_api.h"
#include "net/socket_ip.h"
#include "net/ssl_connection.h"
#include "net/tcp_connection.h"

namespace {

constexpr std::size_t kBlock = 1024 * 1024;

int port_of(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::atoi(value);
}

const std::string& block() {
  static const std::string bytes(kBlock, '\x5A');
  return bytes;
}

std::shared_ptr<crypto::CKeySet> keyset() {
  const auto blob = crypto::CAesKeyIVBlob(std::make_shared<crypto::sec_array_t>(32, '\x11'),
                                          std::make_shared<crypto::sec_array_t>(16, '\x22'))
                        .ToBlob();
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x42);
  return std::make_shared<crypto::CKeySet>(std::make_shared<crypto::CKeySetId>(raw), crypto::enAes256Cbc, L"bench",
                                           crypto::enSessionRole,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(crypto::enAESIVKey, *blob)},
                                           crypto::repair_rec_list_t{}, FILETIME{});
}

SOCKET raw_connect(int port) {
  net::sock::ensure_started();
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) std::abort();
  return socket;
}

void raw_send_all(SOCKET socket, const char* data, std::size_t size) {
  while (size > 0) {
    const int sent = ::send(socket, data, static_cast<int>(size), 0);
    if (sent <= 0) std::abort();
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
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
  auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", port);
  auto tls = net::ssl::ssl_subsystem_t::Instance().CreateTlsv12Connection(tcp,
                                                                          net::ssl::peer_verification_t::Pinned(pin));
  net::connection_dev_t device(tls, 10000);
  for (auto _ : state) device.Write(block().data(), kBlock);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_WinSslConnectionWrite)->UseRealTime();

void BM_WinRawSslWrite(benchmark::State& state) {
  const int port = port_of("EXTRACT_BENCH_TLS_PORT");
  if (!have_sink(state, port, "EXTRACT_BENCH_TLS_PORT")) return;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  const SOCKET socket = raw_connect(port);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, static_cast<int>(socket));
  if (SSL_connect(ssl) != 1) std::abort();
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < kBlock) {
      const int written = SSL_write(ssl, block().data() + done, static_cast<int>(kBlock - done));
      if (written <= 0) std::abort();
      done += static_cast<std::size_t>(written);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  SSL_free(ssl);
  ::closesocket(socket);
  SSL_CTX_free(context);
}
BENCHMARK(BM_WinRawSslWrite)->UseRealTime();

void BM_WinSocketSend(benchmark::State& state) {
  const int port = port_of("EXTRACT_BENCH_PLAIN_PORT");
  if (!have_sink(state, port, "EXTRACT_BENCH_PLAIN_PORT")) return;
  const bool encrypted = state.range(0) != 0;
  api::CSocketIP socket(true);
  socket.Connect("127.0.0.1", port);
  if (encrypted) socket.EnableEncryption(keyset());
  const auto* data = reinterpret_cast<const io::byte_t*>(block().data());
  for (auto _ : state) socket.Send(data, kBlock, 10);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_WinSocketSend)->Arg(0)->ArgName("encrypted")->UseRealTime();
BENCHMARK(BM_WinSocketSend)->Arg(1)->ArgName("encrypted")->UseRealTime();

void BM_WinRawSend(benchmark::State& state) {
  const int port = port_of("EXTRACT_BENCH_PLAIN_PORT");
  if (!have_sink(state, port, "EXTRACT_BENCH_PLAIN_PORT")) return;
  const bool encrypted = state.range(0) != 0;
  const SOCKET socket = raw_connect(port);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  const std::string key(32, '\x11');
  const std::string iv(16, '\x22');
  std::vector<unsigned char> frame(4 + kBlock + 16);
  for (auto _ : state) {
    if (!encrypted) {
      raw_send_all(socket, block().data(), kBlock);
      continue;
    }
    int written = 0;
    int last = 0;
    EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    EVP_EncryptUpdate(cipher, frame.data() + 4, &written, reinterpret_cast<const unsigned char*>(block().data()),
                      static_cast<int>(kBlock));
    EVP_EncryptFinal_ex(cipher, frame.data() + 4 + written, &last);
    const std::uint32_t length = static_cast<std::uint32_t>(written + last);
    std::memcpy(frame.data(), &length, 4);
    raw_send_all(socket, reinterpret_cast<const char*>(frame.data()), 4 + length);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  EVP_CIPHER_CTX_free(cipher);
  ::closesocket(socket);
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
  const SOCKET socket = raw_connect(port);
  std::vector<unsigned char> frame(4 + kBlock + 16);
  for (auto _ : state) {
    ::CryptSetKeyParam(key, KP_IV, reinterpret_cast<const BYTE*>(iv.data()), 0);
    std::memcpy(frame.data() + 4, block().data(), kBlock);
    DWORD length = static_cast<DWORD>(kBlock);
    if (!::CryptEncrypt(key, 0, TRUE, 0, frame.data() + 4, &length, static_cast<DWORD>(frame.size() - 4)))
      std::abort();
    std::memcpy(frame.data(), &length, 4);
    raw_send_all(socket, reinterpret_cast<const char*>(frame.data()), 4 + length);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  ::closesocket(socket);
  ::CryptDestroyKey(key);
  ::CryptReleaseContext(provider, 0);
}
BENCHMARK(BM_WinRawCryptoApiSend)->UseRealTime();
BENCHMARK(BM_WinRawSend)->Arg(1)->ArgName("encrypted")->UseRealTime();

}  // namespace
