// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/network_connection.h"
#include "net/tcp_connection.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct x509_st;
struct x509_store_ctx_st;

// The trust rule of every TLS client of the program: the server's chain
// must lead to a trusted root (the system's store, or the roots the caller
// gives) and its certificate must name the host connected to; or else a
// pin replaces both checks, and the server's own certificate must have the
// pinned digest (SHA-1 for 20 bytes, SHA-256 for 32), whoever issued it.
// The TLS connection below follows it; the clients other libraries make
// (the SOAP channel, the object-storage clients) check with the helpers
// after it.
namespace net::ssl {

// What a TLS client checks of the server before it trusts the session.
struct peer_verification_t {
  // PEM file of trusted roots; empty: the system's store.
  std::string ca_file;
  // The name (or IP address) the certificate must carry; empty: the TCP connection's host name.
  std::string host_name;
  // Hex digits of the certificate digest; colons and case are ignored.
  std::string thumbprint;

  static peer_verification_t WithCaFile(std::string caFile);
  static peer_verification_t Pinned(std::string thumbprint);
};

// The digest bytes of a thumbprint text: 20 or 32 bytes of hex digits,
// colons and blanks ignored; anything else fails with a message naming it.
std::vector<std::uint8_t> ParseThumbprint(const std::string& text);

// The digest a pin of `size` bytes stands for, of a certificate's DER bytes:
// SHA-256 for 32, SHA-1 for 20 (any other size: SHA-256).
std::vector<std::uint8_t> CertificateDigest(const std::vector<std::uint8_t>& der, std::size_t size);
// Whether the certificate's digest of the pin's kind equals the pin; an
// empty pin or a missing certificate matches nothing.
bool MatchesPin(x509_st* certificate, const std::vector<std::uint8_t>& pin);
// Whether the certificate carries the name: an IP address (v4 or v6) among
// its addresses, any other name among its DNS names, wildcards as the
// library allows them.
bool CertificateNamesHost(x509_st* certificate, const std::string& name);

// The library's verification callback for a pinned server: the chain counts
// for nothing, and the server's own certificate passes only when its digest
// equals the pin of the session, or else of the session's context.
int VerifyPinnedPeer(int preverified, x509_store_ctx_st* store);
// Pins every later session of a context made by someone else (the SOAP
// library's): verification goes through VerifyPinnedPeer. The pin must
// outlive the context's sessions; null removes it from the lookup.
void SetContextPin(ssl_ctx_st* context, const std::vector<std::uint8_t>* pin);

// Owns one library context. Shared by the subsystem and every session made from it.
class openssl_ctx_t {
 public:
  explicit openssl_ctx_t(const ssl_method_st* method);
  ~openssl_ctx_t();
  openssl_ctx_t(const openssl_ctx_t&) = delete;
  openssl_ctx_t& operator=(const openssl_ctx_t&) = delete;
  ssl_ctx_st* Get() const { return m_ctx; }

 private:
  ssl_ctx_st* m_ctx = nullptr;
};

// Owns one library session and keeps its context alive.
class openssl_descriptor_t {
 public:
  explicit openssl_descriptor_t(std::shared_ptr<openssl_ctx_t> context);
  ~openssl_descriptor_t();
  openssl_descriptor_t(const openssl_descriptor_t&) = delete;
  openssl_descriptor_t& operator=(const openssl_descriptor_t&) = delete;
  ssl_st* Get() const { return m_ssl; }

 private:
  std::shared_ptr<openssl_ctx_t> m_context;
  ssl_st* m_ssl = nullptr;
};

// A TLS client session over a TCP connection, handshake done and the
// server verified when the constructor returns. Reads, writes and waits
// follow network_connection_t; the waits look at the TCP socket only, so
// bytes already decrypted inside the session do not end a receive wait.
class ssl_connection_t : public network_connection_t {
 public:
  ssl_connection_t(std::shared_ptr<openssl_descriptor_t> session, std::shared_ptr<tcp::tcp_connection_t> transport,
                   const peer_verification_t& verification, std::chrono::milliseconds handshakeTimeout);

  int Read(void* buffer, int size) override;
  int Write(const void* data, int size) override;
  void Wait4Ready2Send(int timeoutMs) override;
  void Wait4AnyDataRecv(int timeoutMs) override;
  std::string GetHostName() const override { return m_transport->GetHostName(); }
  void Shutdown() override { m_transport->Shutdown(); }

 private:
  void SetUpVerification(const peer_verification_t& verification);
  void Connect(std::chrono::milliseconds handshakeTimeout);
  void LogParameters();

  std::shared_ptr<openssl_descriptor_t> m_session;
  std::shared_ptr<tcp::tcp_connection_t> m_transport;
  // The pinned digest; the verification callback reads it during the handshake.
  std::vector<std::uint8_t> m_pin;
};

// The process's TLS client set-up: the library, and one context per
// protocol version made on first use and kept until exit. OpenSSL 3 locks
// for itself, so no locking callbacks are installed. Any thread may call it.
class ssl_subsystem_t {
 public:
  static constexpr std::chrono::milliseconds kDefaultHandshakeTimeout{120000};

  static ssl_subsystem_t& Instance();

  // This library has no SSL 3.0: always fails with "Version 3 of the SSL
  // protocol is not supported by the OpenSSL libraries.".
  std::shared_ptr<ssl_connection_t> CreateSslv3Connection(const std::shared_ptr<tcp::tcp_connection_t>& transport,
                                                          const peer_verification_t& verification = {});
  std::shared_ptr<ssl_connection_t> CreateTlsv12Connection(const std::shared_ptr<tcp::tcp_connection_t>& transport,
                                                           const peer_verification_t& verification = {});
  std::shared_ptr<ssl_connection_t> CreateConnection(const std::shared_ptr<tcp::tcp_connection_t>& transport,
                                                     const std::shared_ptr<openssl_ctx_t>& context,
                                                     const peer_verification_t& verification);

  // How long a handshake may take (120 s); tests shorten it.
  std::chrono::milliseconds GetHandshakeTimeout() const;
  void SetHandshakeTimeout(std::chrono::milliseconds timeout);
  // Whether the TLS 1.2 context has been made.
  bool HasTlsv12Context() const;

  ~ssl_subsystem_t();

 private:
  ssl_subsystem_t();
  std::shared_ptr<openssl_ctx_t> GetTlsv12Context();

  mutable std::mutex m_lock;
  std::shared_ptr<openssl_ctx_t> m_sslv3;
  std::shared_ptr<openssl_ctx_t> m_tlsv12;
  std::chrono::milliseconds m_handshakeTimeout = kDefaultHandshakeTimeout;
};

}  // namespace net::ssl
