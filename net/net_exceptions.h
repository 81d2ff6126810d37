// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"

// The failures of the connection layer. Each keeps its class through
// rethrow and through its typed clone, so a caller can tell a time-out, a
// socket failure and a TLS failure apart after any number of layers.
namespace net {

// A wait that ran out of time.
class net_timeout_exc_t : public exc::exc_base_t {
 public:
  explicit net_timeout_exc_t(const std::string& text) : exc::exc_base_t(text) {}

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  virtual std::shared_ptr<net_timeout_exc_t> clone_net_timeout() const;
};

namespace tcp {

// "TCP error, code: [<code>]."
std::string tcp_error_text(std::int32_t code);

// A socket call that failed, with its system error number (or the
// resolver's result code). The first line is tcp_error_text of the code.
class tcp_exc_t : public exc::exc_base_t {
 public:
  explicit tcp_exc_t(std::int32_t code);
  tcp_exc_t(const std::string& text, std::int32_t code);
  tcp_exc_t(const std::string& format, const std::string& a1, std::int32_t code);
  tcp_exc_t(const std::string& format, const std::string& a1, const std::string& a2, std::int32_t code);
  tcp_exc_t(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3,
            std::int32_t code);

  std::int32_t GetCode() const { return m_code; }

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  virtual std::shared_ptr<tcp_exc_t> clone_tcp() const;

 private:
  std::int32_t m_code;
};

}  // namespace tcp

namespace ssl {

// "SSL error, code: [<code>]." directly followed by the library's text of the code.
std::string openssl_error_text(unsigned long code);

// A failure of the TLS library or of a TLS connection. Every constructor
// takes the oldest entry off the calling thread's OpenSSL error queue (0
// when it is empty) for the first line; the newer entries stay queued.
class openssl_exc_t : public exc::exc_base_t {
 public:
  openssl_exc_t();
  explicit openssl_exc_t(const std::string& text);
  openssl_exc_t(const std::string& format, const std::string& a1);
  openssl_exc_t(const std::string& format, const std::string& a1, const std::string& a2);

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  virtual std::shared_ptr<openssl_exc_t> clone_openssl() const;
};

}  // namespace ssl
}  // namespace net

namespace api {

// The socket wrapper's peer ended the stream. No program exception: the
// readers that expect it catch it by class.
class CCloseTCPConnection : public std::exception {
 public:
  const char* what() const noexcept override { return m_text.c_str(); }

 private:
  std::string m_text = "TCP stream was closed";
};

}  // namespace api

namespace exc {

// A blocking read of the socket wrapper waited longer than its time-out.
class socket_timeout_exc_t : public runtime_exc_t {
 public:
  explicit socket_timeout_exc_t(std::uint64_t seconds);
  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

}  // namespace exc
