// SPDX-License-Identifier: GPL-3.0-or-later
// Bulk writes over loopback through the connections and the socket wrapper,
// each beside the plain loop of the library calls under it, against socat
// sinks on 127.0.0.1 (one connection per run, served by a fork of socat):
//   TLS:       ssl_connection_t through its device   vs  SSL_write on a blocking socket
//   plain:     CSocketIP::Send                       vs  send
//   encrypted: CSocketIP::Send through the crypter   vs  AES-256-CBC of the block, then send
// 1 MiB a write; MB/s is the bytes_per_second column.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/aes_key_iv_blob.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "net/connection_dev.h"
#include "net/socket_ip.h"
#include "net/ssl_connection.h"
#include "net/tcp_connection.h"
#include "tests/support/peer_process.h"

namespace {

constexpr std::size_t kBlock = 1024 * 1024;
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

int raw_connect(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::abort();
  return socket;
}

void raw_send_all(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0) ::abort();
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

void BM_SslConnectionWrite(benchmark::State& state) {
  auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", sinks().tls->port());
  auto tls = net::ssl::ssl_subsystem_t::Instance().CreateTlsv12Connection(
      tcp, net::ssl::peer_verification_t::Pinned(sinks().sha256()));
  net::connection_dev_t device(tls, 10000);
  for (auto _ : state) device.Write(block().data(), kBlock);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_SslConnectionWrite)->UseRealTime();

void BM_RawSslWrite(benchmark::State& state) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  const int socket = raw_connect(sinks().tls->port());
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, socket);
  if (SSL_connect(ssl) != 1) ::abort();
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < kBlock) {
      const int written = SSL_write(ssl, block().data() + done, static_cast<int>(kBlock - done));
      if (written <= 0) ::abort();
      done += static_cast<std::size_t>(written);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  SSL_free(ssl);
  ::close(socket);
  SSL_CTX_free(context);
}
BENCHMARK(BM_RawSslWrite)->UseRealTime();

void BM_SocketSend(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  api::CSocketIP socket(true);
  socket.Connect("127.0.0.1", sinks().plain->port());
  if (encrypted) socket.EnableEncryption(keyset());
  const auto* data = reinterpret_cast<const io::byte_t*>(block().data());
  for (auto _ : state) socket.Send(data, kBlock, 10);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_SocketSend)->Arg(0)->ArgName("encrypted")->UseRealTime();
BENCHMARK(BM_SocketSend)->Arg(1)->ArgName("encrypted")->UseRealTime();

void BM_RawSend(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  const int socket = raw_connect(sinks().plain->port());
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
  ::close(socket);
}
BENCHMARK(BM_RawSend)->Arg(0)->ArgName("encrypted")->UseRealTime();
BENCHMARK(BM_RawSend)->Arg(1)->ArgName("encrypted")->UseRealTime();

}  // namespace
