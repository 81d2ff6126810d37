// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/net_exceptions.h"

#include <openssl/err.h>

namespace net {

// Builds the connection layer's exceptions so that their class survives being stored and thrown
// again. The general clone of the net classes goes through a typed virtual clone that copies the
// whole object, and rethrow throws a copy under the class's own type, so handlers for that class
// still match. The TCP and TLS classes start from a line made of an error code, to which the
// longer constructors add the caller's text.
std::shared_ptr<exc::exc_base_t> net_timeout_exc_t::clone() const { return clone_net_timeout(); }

void net_timeout_exc_t::rethrow() const { throw net_timeout_exc_t(*this); }

std::shared_ptr<net_timeout_exc_t> net_timeout_exc_t::clone_net_timeout() const {
  return std::make_shared<net_timeout_exc_t>(*this);
}

namespace tcp {

std::string tcp_error_text(std::int32_t code) { return "TCP error, code: [" + util::to_str(code) + "]."; }

tcp_exc_t::tcp_exc_t(std::int32_t code) : exc::exc_base_t(tcp_error_text(code)), m_code(code) {}

// Delegating first sets m_code and the code line before the caller's text is added.
tcp_exc_t::tcp_exc_t(const std::string& text, std::int32_t code) : tcp_exc_t(code) { add_msg(text); }

// The last argument is the code and is not a format value: with code 104 the base line reads "TCP
// error, code: [104]." and only a1 fills the format.
tcp_exc_t::tcp_exc_t(const std::string& format, const std::string& a1, std::int32_t code) : tcp_exc_t(code) {
  add_msg(format, a1);
}

tcp_exc_t::tcp_exc_t(const std::string& format, const std::string& a1, const std::string& a2, std::int32_t code)
    : tcp_exc_t(code) {
  add_msg(format, a1, a2);
}

tcp_exc_t::tcp_exc_t(const std::string& format, const std::string& a1, const std::string& a2,
                     const std::string& a3, std::int32_t code)
    : tcp_exc_t(code) {
  add_msg(format, a1, a2, a3);
}

std::shared_ptr<exc::exc_base_t> tcp_exc_t::clone() const { return clone_tcp(); }

// A further derived class must override this too, or the throw cuts it down to tcp_exc_t.
void tcp_exc_t::rethrow() const { throw tcp_exc_t(*this); }

std::shared_ptr<tcp_exc_t> tcp_exc_t::clone_tcp() const { return std::make_shared<tcp_exc_t>(*this); }

}  // namespace tcp

namespace ssl {

std::string openssl_error_text(unsigned long code) {
  char text[256] = {};
  // The size passed bounds the write, terminator included; a longer text is cut.
  ERR_error_string_n(code, text, sizeof(text));
  return "SSL error, code: [" + util::to_str(code) + "]." + text;
}

openssl_exc_t::openssl_exc_t() : exc::exc_base_t(openssl_error_text(ERR_get_error())) {}

openssl_exc_t::openssl_exc_t(const std::string& text) : openssl_exc_t() { add_msg(text); }

openssl_exc_t::openssl_exc_t(const std::string& format, const std::string& a1) : openssl_exc_t() {
  add_msg(format, a1);
}

openssl_exc_t::openssl_exc_t(const std::string& format, const std::string& a1, const std::string& a2)
    : openssl_exc_t() {
  add_msg(format, a1, a2);
}

std::shared_ptr<exc::exc_base_t> openssl_exc_t::clone() const { return clone_openssl(); }

void openssl_exc_t::rethrow() const { throw openssl_exc_t(*this); }

// Copying does not touch the OpenSSL error queue, so clones and rethrows keep the code text taken
// at construction.
std::shared_ptr<openssl_exc_t> openssl_exc_t::clone_openssl() const { return std::make_shared<openssl_exc_t>(*this); }

}  // namespace ssl
}  // namespace net

namespace exc {

// Takes whole seconds, not milliseconds: 30 gives "(30 sec)".
socket_timeout_exc_t::socket_timeout_exc_t(std::uint64_t seconds)
    : runtime_exc_t("Socket recv operation timed out (%1 sec).", util::to_str(seconds)) {}

std::shared_ptr<exc_base_t> socket_timeout_exc_t::clone() const { return std::make_shared<socket_timeout_exc_t>(*this); }

void socket_timeout_exc_t::rethrow() const { throw socket_timeout_exc_t(*this); }

}  // namespace exc
