// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ssl_connection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "net/net_exceptions.h"
#include "net/socket_api.h"
#include "net/system_trust.h"

namespace net::ssl {
namespace {

// Runs TLS 1.2 client sessions over a TCP transport with OpenSSL. The subsystem singleton builds
// one shared context on first use; a connection makes its session from it, attaches a custom BIO
// that holds the transport's socket number, sets how the server's certificate is judged, and
// finishes the handshake before its constructor returns. Afterwards Read and Write go through
// OpenSSL, which calls back into the BIO, and -1 tells the caller to wait and try again. OpenSSL
// keeps its error queue per thread, so the code clears it before calls whose outcome is read from
// it.
const char kProtocol[] = "SSL";
// The longest single wait between two handshake attempts, and so about how far a handshake can
// overrun its time-out.
constexpr std::chrono::milliseconds kHandshakeStep{100};

const logging::channel_t& log() { return logging::channels::nfc(); }

// A socket BIO that sends through net::sock: OpenSSL's own writes with
// write() on Linux, and a peer that has gone would end the process with
// SIGPIPE; on Windows it keeps the Winsock error where the waits read it.
sock::handle_t socket_of(BIO* bio) { return static_cast<sock::handle_t>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

// An interrupted call counts as one that would block: OpenSSL then reports a wish to retry instead
// of a broken connection.
bool is_retryable(int error) { return sock::is_would_block(error) || error == EINTR; }

int bio_write(BIO* bio, const char* data, int size) {
  const std::int64_t result = sock::send(socket_of(bio), data, static_cast<std::size_t>(size), false);
  // A retry flag left from an earlier call would make a hard failure look like a wait, so the
  // flags are cleared first and set again only for a retryable error.
  BIO_clear_retry_flags(bio);
  if (result < 0 && is_retryable(sock::last_error())) BIO_set_retry_write(bio);
  return static_cast<int>(result);
}

int bio_read(BIO* bio, char* buffer, int size) {
  const std::int64_t result = sock::recv(socket_of(bio), buffer, static_cast<std::size_t>(size), false);
  BIO_clear_retry_flags(bio);
  if (result < 0 && is_retryable(sock::last_error())) BIO_set_retry_read(bio);
  // Remembers the peer's end for BIO_CTRL_EOF. OpenSSL asks for it after a read of 0 bytes and,
  // with SSL_OP_IGNORE_UNEXPECTED_EOF set, reports an orderly end, which Read turns into 0.
  if (result == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(result);
}

int bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(std::strlen(text))); }

// Answers the few control commands a session needs from its BIO; 0 stands for "not supported".
long bio_ctrl(BIO* bio, int command, long number, void* pointer) {
  switch (command) {
    // Nothing is buffered here, but the handshake flushes its BIO and takes a result of 0 or less
    // as a failure, so this must report success.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    case BIO_C_GET_FD:
      if (pointer != nullptr) *static_cast<int*>(pointer) = static_cast<int>(socket_of(bio));
      return static_cast<long>(socket_of(bio));
    default:
      return 0;
  }
}

int bio_create(BIO* bio) {
  // OpenSSL refuses reads and writes on a BIO that is not marked as initialized. The socket is not
  // known yet at this point; the connection's constructor stores it afterwards.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socket_bio_method() {
  // Built once, under the language's lock for static locals, and kept until the process ends
  // because live BIOs point to it. If the allocation fails, the null stays for good, which is why
  // the connection's constructor tests for it.
  static BIO_METHOD* const method = [] {
    // BIO_TYPE_DESCRIPTOR marks the BIO as one that has a descriptor, so SSL_get_fd can find it
    // and ask through BIO_C_GET_FD.
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "socket without SIGPIPE");
    if (m != nullptr) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_puts(m, bio_puts);
      BIO_meth_set_ctrl(m, bio_ctrl);
      // No destroy callback is set, so freeing the BIO leaves the transport's socket open.
      BIO_meth_set_create(m, bio_create);
    }
    return m;
  }();
  return method;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The index of the connection's pin in the session's extra data.
int pin_index() {
  // An index is reserved once per process; asking for a new one on each call would make stored
  // pins impossible to find again.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The index of a pin shared by every session of a context (SetContextPin).
int context_pin_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A pin set on the session itself wins over the one its context shares; null means that neither
// has one.
const std::vector<std::uint8_t>* pin_of(SSL* session) {
  if (session == nullptr) return nullptr;
  if (const void* own = SSL_get_ex_data(session, pin_index()))
    return static_cast<const std::vector<std::uint8_t>*>(own);
  SSL_CTX* context = SSL_get_SSL_CTX(session);
  return context != nullptr
             ? static_cast<const std::vector<std::uint8_t>*>(SSL_CTX_get_ex_data(context, context_pin_index()))
             : nullptr;
}

// The length of the pin chooses the algorithm: 20 bytes mean SHA-1, any other length SHA-256.
const EVP_MD* pin_digest(std::size_t size) { return size == 20 ? EVP_sha1() : EVP_sha256(); }

bool is_ip_literal(const std::string& name) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, name.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

// Hashes the encoded certificate with the algorithm pin_digest picks for `size`, so the result has
// 20 bytes for a size of 20 and 32 for any other.
std::vector<std::uint8_t> CertificateDigest(const std::vector<std::uint8_t>& der, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, pin_digest(size), nullptr) != 1)
    throw openssl_exc_t("Cannot compute the digest of a certificate.");
  return std::vector<std::uint8_t>(digest, digest + length);
}

bool MatchesPin(X509* certificate, const std::vector<std::uint8_t>& pin) {
  if (certificate == nullptr || pin.empty()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The lengths are compared before the bytes, so memcmp never reads past the pin: a pin of 16
  // bytes selects SHA-256, whose 32 bytes do not equal 16, and the answer is false.
  return X509_digest(certificate, pin_digest(pin.size()), digest, &length) == 1 && length == pin.size() &&
         std::memcmp(digest, pin.data(), length) == 0;
}

bool CertificateNamesHost(X509* certificate, const std::string& name) {
  if (certificate == nullptr) return false;
  // Certificates list addresses apart from DNS names, so a literal needs its own check. Both
  // checks can also return negative error codes; comparing with 1 makes those count as no match.
  if (is_ip_literal(name)) return X509_check_ip_asc(certificate, name.c_str(), 0) == 1;
  return X509_check_host(certificate, name.data(), name.size(), 0, nullptr) == 1;
}

int VerifyPinnedPeer(int /*preverified*/, X509_STORE_CTX* store) {
  // Whatever the chain says: the server's own certificate alone decides.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  // The callback receives only the store context; OpenSSL keeps the session it belongs to in that
  // context's extra data, and the session leads to the pin.
  auto* session = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const std::vector<std::uint8_t>* pin = pin_of(session);
  if (pin != nullptr && MatchesPin(X509_STORE_CTX_get_current_cert(store), *pin)) {
    // An error noted earlier, such as an unknown issuer, would otherwise remain as the session's
    // verification result although the pin matched.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  // Reached on a mismatch and also when no pin is found: this callback without a pin refuses the
  // server. Connect logs the text of this error.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// The context stores the pointer, not a copy, so the vector must outlive the context's use of it.
// A null pin removes the entry but leaves the verification mode and callback as they are.
void SetContextPin(ssl_ctx_st* context, const std::vector<std::uint8_t>* pin) {
  if (context == nullptr ||
      SSL_CTX_set_ex_data(context, context_pin_index(), const_cast<std::vector<std::uint8_t>*>(pin)) != 1)
    throw openssl_exc_t("Cannot set the pinned certificate thumbprint.");
  if (pin != nullptr) SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyPinnedPeer);
}

namespace {

// Waits up to one handshake step for the socket to be ready; a signal only shortens it.
void wait_step(sock::handle_t socket, bool write) {
  // The result is not needed: ready or not, Connect calls SSL_connect again and checks the time
  // itself.
  sock::wait_ready(socket, write, static_cast<int>(kHandshakeStep.count()));
}

}  // namespace

peer_verification_t peer_verification_t::WithCaFile(std::string caFile) {
  peer_verification_t verification;
  verification.ca_file = std::move(caFile);
  return verification;
}

peer_verification_t peer_verification_t::Pinned(std::string thumbprint) {
  peer_verification_t verification;
  verification.thumbprint = std::move(thumbprint);
  return verification;
}

// Two digits make one byte, so "AB" gives 10 * 16 + 11 = 171. Colons and spaces are skipped
// wherever they stand, even between the two digits of a byte.
std::vector<std::uint8_t> ParseThumbprint(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  // The first digit of an unfinished byte, or -1 when none is pending; a value still pending at
  // the end means an odd number of digits.
  int high = -1;
  for (const char c : text) {
    if (c == ':' || c == ' ') continue;
    const int value = hex_value(c);
    if (value < 0)
      throw exc::runtime_exc_t("Certificate thumbprint [%1] holds a character that is no hexadecimal digit.", text);
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  // Empty text also ends here, with 0 bytes, so callers test for "no thumbprint" beforehand.
  if (high >= 0 || (bytes.size() != 20 && bytes.size() != 32))
    throw exc::runtime_exc_t(
        "Certificate thumbprint [%1] is neither a SHA-1 (20 bytes) nor a SHA-256 (32 bytes) digest.", text);
  return bytes;
}

openssl_ctx_t::openssl_ctx_t(const ssl_method_st* method) {
  try {
    m_ctx = SSL_CTX_new(method);
    if (m_ctx == nullptr) throw openssl_exc_t("Cannot create new instance of the SSL context.");
    // With AUTO_RETRY a read goes on past records that hold no application data.
    // ACCEPT_MOVING_WRITE_BUFFER lets a write that returned -1 be repeated from another address,
    // as long as the bytes are the same.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_AUTO_RETRY | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
    // SSL_shutdown then only marks the session as closed and sends no alert; the descriptor's
    // destructor depends on this.
    SSL_CTX_set_quiet_shutdown(m_ctx, 1);
    // A peer that closes without a closing alert ends the stream, as a TCP
    // end does: hosts end their sessions that way.
    SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The system's roots; a connection may replace them with a CA file.
    LoadSystemTrust(m_ctx);
  } catch (const std::exception& e) {
    // The destructor does not run for an object whose constructor throws, so the context has to be
    // freed here.
    if (m_ctx != nullptr) SSL_CTX_free(m_ctx);
    m_ctx = nullptr;
    exc::rethrow_with_msg("Cannot initialize wrapper for the SSL context.", e);
  }
}

openssl_ctx_t::~openssl_ctx_t() {
  if (m_ctx != nullptr) SSL_CTX_free(m_ctx);
}

// `context` must not be null. The session keeps a share of it, so the context outlives the
// subsystem's own reference.
openssl_descriptor_t::openssl_descriptor_t(std::shared_ptr<openssl_ctx_t> context) : m_context(std::move(context)) {
  m_ssl = SSL_new(m_context->Get());
  if (m_ssl == nullptr) throw openssl_exc_t();
}

openssl_descriptor_t::~openssl_descriptor_t() {
  // Quiet shutdown: nothing is sent, so the socket may be gone already.
  SSL_shutdown(m_ssl);
  // Frees the attached BIO along with the session.
  SSL_free(m_ssl);
  ERR_clear_error();
}

// The steps depend on their order: the session needs its client role, its BIO and its verification
// rules before the handshake starts, and the cipher is known only after it. An exception at any
// step means that no connection object comes into being.
ssl_connection_t::ssl_connection_t(std::shared_ptr<openssl_descriptor_t> session,
                                   std::shared_ptr<tcp::tcp_connection_t> transport,
                                   const peer_verification_t& verification,
                                   std::chrono::milliseconds handshakeTimeout)
    : m_session(std::move(session)), m_transport(std::move(transport)) {
  SSL* ssl = m_session->Get();
  SSL_set_connect_state(ssl);
  BIO* bio = socket_bio_method() != nullptr ? BIO_new(socket_bio_method()) : nullptr;
  if (bio == nullptr) throw openssl_exc_t("TCP socket cannot be attached to an SSL connection object.");
  // The BIO carries only the socket's number in its data pointer; m_transport keeps the transport
  // object alive beside it.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(m_transport->GetSocket().GetSocket())));
  // The session takes over the BIO. Passing the same one for reading and writing uses up a single
  // reference, so nothing is freed here, even if a later step throws.
  SSL_set_bio(ssl, bio, bio);
  SetUpVerification(verification);
  Connect(handshakeTimeout);
  LogParameters();
}

void ssl_connection_t::SetUpVerification(const peer_verification_t& verification) {
  SSL* ssl = m_session->Get();
  // An explicit name replaces the transport's host name both for the name sent to the server and
  // for the one its certificate must carry.
  const std::string name = verification.host_name.empty() ? m_transport->GetHostName() : verification.host_name;
  // The server's name goes along in any case: a host serving several names picks its certificate by it.
  if (!is_ip_literal(name)) SSL_set_tlsext_host_name(ssl, name.c_str());
  // A thumbprint takes precedence: this branch returns early, so the CA file and the name check do
  // not apply to a pinned server.
  if (!verification.thumbprint.empty()) {
    m_pin = ParseThumbprint(verification.thumbprint);
    // The session gets the address of m_pin, which must therefore stay in place and unchanged
    // while a handshake can read it.
    if (SSL_set_ex_data(ssl, pin_index(), &m_pin) != 1)
      throw openssl_exc_t("Cannot set the pinned certificate thumbprint.");
    SSL_set_verify(ssl, SSL_VERIFY_PEER, VerifyPinnedPeer);
    return;
  }
  if (!verification.ca_file.empty()) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr || X509_STORE_load_file(store, verification.ca_file.c_str()) != 1) {
      // Also reached when the store could not be created; X509_STORE_free accepts null.
      X509_STORE_free(store);
      throw openssl_exc_t("Cannot load trusted certificates from the file [%1].", verification.ca_file);
    }
    // This store replaces the context's roots for this session only. The call takes its own
    // reference, so the local one is released whether it succeeded or not.
    const long set = SSL_set1_verify_cert_store(ssl, store);
    X509_STORE_free(store);
    if (set != 1) throw openssl_exc_t("Cannot load trusted certificates from the file [%1].", verification.ca_file);
  }
  X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
  const int named = is_ip_literal(name) ? X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str())
                                        : X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size());
  if (named != 1) throw openssl_exc_t("Cannot set the name [%1] the server's certificate must carry.", name);
  // For a client, SSL_VERIFY_PEER makes a failed verification end the handshake.
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
}

// Repeats SSL_connect until it succeeds, fails or runs out of time, waiting in between for the
// direction OpenSSL names.
void ssl_connection_t::Connect(std::chrono::milliseconds handshakeTimeout) {
  SSL* ssl = m_session->Get();
  const sock::handle_t socket = m_transport->GetSocket().GetSocket();
  logging::trace_fail_t scope(log(), "Establishing connection with the SSL server...");
  try {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      ERR_clear_error();
      const int result = SSL_connect(ssl);
      const int error = SSL_get_error(ssl, result);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Checked only when OpenSSL wants to go on, so a handshake that completes late still
        // counts. With a limit of 250 ms and a silent server, the waits end at about 100, 200 and
        // 300 ms, and the attempt after the third one throws.
        if (std::chrono::steady_clock::now() - start > handshakeTimeout) throw openssl_exc_t("SSL connection timeout.");
        // Waiting on the socket, not sleeping: the next step runs as soon as the server answers.
        wait_step(socket, error == SSL_ERROR_WANT_WRITE);
        continue;
      }
      if (result <= 0 || error != SSL_ERROR_NONE) {
        // Tells a refused certificate from other handshake failures; its reason goes to the log
        // before the general exception is thrown.
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK)
          log().info(util::str_format("The server's certificate was refused: [%1].",
                                      X509_verify_cert_error_string(verified)));
        throw openssl_exc_t("SSL_connect() function call has failed.");
      }
      break;
    }
    scope.finish_with_message("Connection with the SSL server was established.");
  } catch (const std::exception& e) {
    // Entries left behind would stand as the cause of the thread's next failure.
    ERR_clear_error();
    exc::rethrow_with_msg("Failed to establish connection with the SSL server.", e);
  }
}

// Purely informative: an exception here is logged and does not undo the finished handshake.
void ssl_connection_t::LogParameters() {
  try {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(m_session->Get());
    if (cipher == nullptr) return;
    int bits = 0;
    SSL_CIPHER_get_bits(cipher, &bits);
    log().info(util::str_format("Number of bits used to crypt SSL traffic: [%1].", bits));
    log().info(util::str_format("Protocol used to crypt SSL traffic: [%1].", SSL_CIPHER_get_name(cipher)));
  } catch (const std::exception& e) {
    log().error_exc("Cannot log parameters of the SSL connection.", e);
  }
}

// Returns the number of bytes read, -1 when nothing can be read yet, and 0 at the peer's end. A
// size of 0 or less also gives 0, so a caller that takes 0 for the end must not ask for nothing.
int ssl_connection_t::Read(void* buffer, int size) {
  if (size <= 0) return 0;
  m_transport->GetSocket().PrepareRecv(kProtocol);
  SSL* ssl = m_session->Get();
  ERR_clear_error();
  const int result = SSL_read(ssl, buffer, size);
  if (result > 0) return result;
  const int error = SSL_get_error(ssl, result);
  // Either direction can come up, because the protocol may have to send before it can deliver
  // data.
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return -1;
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  // Built before the queue is cleared, so OpenSSL's entries are still there during its
  // construction; clearing then keeps them away from the thread's next call.
  openssl_exc_t failure("Failed to read data using SSL channel: [%1]. Size of data: [%2].",
                        openssl_error_text(static_cast<unsigned long>(error)), util::to_str(size));
  ERR_clear_error();
  throw failure;
}

// Partial writes are not enabled on the context, so a positive result means that all `size` bytes
// were taken. After -1 the caller must repeat the call with the same bytes and size, since OpenSSL
// may already have encrypted part of them.
int ssl_connection_t::Write(const void* data, int size) {
  if (size <= 0) return 0;
  m_transport->GetSocket().PrepareSend(kProtocol);
  SSL* ssl = m_session->Get();
  ERR_clear_error();
  const int result = SSL_write(ssl, data, size);
  if (result > 0) return result;
  const int error = SSL_get_error(ssl, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return -1;
  openssl_exc_t failure("Failed to sent data using SSL channel: [%1]. Size of data: [%2].",
                        openssl_error_text(static_cast<unsigned long>(error)), util::to_str(size));
  ERR_clear_error();
  throw failure;
}

void ssl_connection_t::Wait4Ready2Send(int timeoutMs) {
  m_transport->GetSocket().Wait4Ready2Send(timeoutMs, kProtocol);
}

void ssl_connection_t::Wait4AnyDataRecv(int timeoutMs) {
  m_transport->GetSocket().Wait4AnyDataRecv(timeoutMs, kProtocol);
}

ssl_subsystem_t& ssl_subsystem_t::Instance() {
  // Created on first use. If the constructor throws, the static stays uninitialized and the next
  // call tries again.
  static ssl_subsystem_t subsystem;
  return subsystem;
}

ssl_subsystem_t::ssl_subsystem_t() {
  try {
    logging::trace_t scope(log(), "Initializing the SSL subsystem...");
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
      throw openssl_exc_t("Cannot initialize the OpenSSL libraries.");
    RAND_status();
    scope.finish_with_message("The SSL subsystem was successfully initialized.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot initialize the SSL subsystem.", e);
  }
}

ssl_subsystem_t::~ssl_subsystem_t() {
  try {
    logging::trace_t scope(log(), "Deinitializing the SSL subsystem...");
    std::lock_guard lock(m_lock);
    // Drops only the subsystem's shares: sessions that still exist hold their context through
    // their descriptor.
    m_sslv3.reset();
    m_tlsv12.reset();
    scope.finish_with_message("The SSL subsystem was successfully deinitialized.");
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the process, so it stops here.
    log().error_exc("Deinitialization of the SSL subsystem has failed.", e);
  }
}

std::chrono::milliseconds ssl_subsystem_t::GetHandshakeTimeout() const {
  std::lock_guard lock(m_lock);
  return m_handshakeTimeout;
}

void ssl_subsystem_t::SetHandshakeTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(m_lock);
  m_handshakeTimeout = timeout;
}

bool ssl_subsystem_t::HasTlsv12Context() const {
  std::lock_guard lock(m_lock);
  return m_tlsv12 != nullptr;
}

// Built on the first call and shared afterwards. The lock is held during the build, so two threads
// cannot create two contexts.
std::shared_ptr<openssl_ctx_t> ssl_subsystem_t::GetTlsv12Context() {
  std::lock_guard lock(m_lock);
  if (m_tlsv12) return m_tlsv12;
  ERR_clear_error();
  const SSL_METHOD* method = TLS_client_method();
  if (method == nullptr) throw openssl_exc_t("TLS v1.2 is not supported by the OpenSSL libraries.");
  auto context = std::make_shared<openssl_ctx_t>(method);
  // TLS_client_method negotiates a range of versions; setting both ends to the same value leaves
  // TLS 1.2 as the only choice.
  if (SSL_CTX_set_min_proto_version(context->Get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context->Get(), TLS1_2_VERSION) != 1)
    throw openssl_exc_t("TLS v1.2 is not supported by the OpenSSL libraries.");
  // Stored only once fully configured: after a failure the member stays empty and the next call
  // starts afresh.
  m_tlsv12 = context;
  return context;
}

// Always fails, without touching the transport: the inner exception gives the reason and the
// rethrow adds the context callers see.
std::shared_ptr<ssl_connection_t> ssl_subsystem_t::CreateSslv3Connection(
    const std::shared_ptr<tcp::tcp_connection_t>& transport, const peer_verification_t& verification) {
  try {
    ERR_clear_error();
    throw openssl_exc_t("Version 3 of the SSL protocol is not supported by the OpenSSL libraries.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot initialize SSLv3 connection", e);
  }
}

std::shared_ptr<ssl_connection_t> ssl_subsystem_t::CreateTlsv12Connection(
    const std::shared_ptr<tcp::tcp_connection_t>& transport, const peer_verification_t& verification) {
  try {
    return CreateConnection(transport, GetTlsv12Context(), verification);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot initialize TLSv1.2 connection", e);
  }
}

std::shared_ptr<ssl_connection_t> ssl_subsystem_t::CreateConnection(
    const std::shared_ptr<tcp::tcp_connection_t>& transport, const std::shared_ptr<openssl_ctx_t>& context,
    const peer_verification_t& verification) {
  logging::trace_t scope(log(), "Initializing new SSL connection...");
  try {
    std::shared_ptr<openssl_descriptor_t> session;
    // The inner block gives a failed session its own message, which the outer handler then wraps
    // in the general one.
    try {
      ERR_clear_error();
      session = std::make_shared<openssl_descriptor_t>(context);
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("SSL connection descriptor cannot be created.", e);
    }
    // The handshake runs inside this constructor, so the call can block for about the time-out.
    // The limit is read once here; a later SetHandshakeTimeout affects only connections made
    // afterwards.
    auto connection = std::make_shared<ssl_connection_t>(session, transport, verification, GetHandshakeTimeout());
    scope.finish_quietly();
    return connection;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot initialize new SSL connection.", e);
  }
}

}  // namespace net::ssl
