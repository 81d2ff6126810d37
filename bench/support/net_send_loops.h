// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Bulk writes over loopback into a sink on `port` that discards what it gets,
// through the connections and the socket wrapper, each beside the plain loop
// of the library calls under it; both builds' network benchmarks run these
// with sinks of their own. 1 MiB a write.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/loopback_socket.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/key.h"
#include "crypto/keyset.h"
#include "net/connection_dev.h"
#include "net/socket_ip.h"
#include "net/ssl_connection.h"
#include "net/tcp_connection.h"

namespace benchsupport::net_send {

inline constexpr std::size_t kBlock = 1024 * 1024;

inline const std::string& block() {
  static const std::string bytes(kBlock, '\x5A');
  return bytes;
}

// An AES-256 session key set whose key is 32 bytes of 0x11 and IV 16 of 0x22,
// the ones the raw encrypted loop uses.
inline std::shared_ptr<crypto::CKeySet> keyset() {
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

// ssl_connection_t through its device, the server's certificate pinned by
// its SHA-256 digest ("AB:CD:...").
inline void ssl_connection_writes(benchmark::State& state, int port, const std::string& sha256) {
  auto tcp = std::make_shared<net::tcp::tcp_connection_t>("127.0.0.1", port);
  auto tls = net::ssl::ssl_subsystem_t::Instance().CreateTlsv12Connection(
      tcp, net::ssl::peer_verification_t::Pinned(sha256));
  net::connection_dev_t device(tls, 10000);
  for (auto _ : state) device.Write(block().data(), kBlock);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

// SSL_write on a blocking socket.
inline void raw_ssl_writes(benchmark::State& state, int port) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  const socket_t socket = connect_loopback(port);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, static_cast<int>(socket));
  if (SSL_connect(ssl) != 1) throw std::runtime_error("SSL_connect failed");
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < kBlock) {
      const int written = SSL_write(ssl, block().data() + done, static_cast<int>(kBlock - done));
      if (written <= 0) throw std::runtime_error("SSL_write failed");
      done += static_cast<std::size_t>(written);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  SSL_free(ssl);
  net::sock::close(socket);
  SSL_CTX_free(context);
}

// CSocketIP::Send, through the crypter when the benchmark's argument is 1.
inline void socket_sends(benchmark::State& state, int port) {
  const bool encrypted = state.range(0) != 0;
  api::CSocketIP socket(true);
  socket.Connect("127.0.0.1", port);
  if (encrypted) socket.EnableEncryption(keyset());
  const auto* data = reinterpret_cast<const io::byte_t*>(block().data());
  for (auto _ : state) socket.Send(data, kBlock, 10);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

// send of the block, or with the argument 1 OpenSSL's AES-256-CBC of it in
// the crypter's frame (length, then the ciphertext) and then send.
inline void raw_sends(benchmark::State& state, int port) {
  const bool encrypted = state.range(0) != 0;
  const socket_t socket = connect_loopback(port);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  const std::string key(32, '\x11');
  const std::string iv(16, '\x22');
  std::vector<unsigned char> frame(4 + kBlock + 16);
  for (auto _ : state) {
    if (!encrypted) {
      send_all(socket, block().data(), kBlock);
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
    send_all(socket, frame.data(), 4 + length);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  EVP_CIPHER_CTX_free(cipher);
  net::sock::close(socket);
}

}  // namespace benchsupport::net_send
