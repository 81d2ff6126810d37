// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/exc/exceptions.h"
#include "httpfs/inet_handle.h"

struct _INTERNET_BUFFERSW;

namespace cs {
class X509Chain;
}

// The request layer of the datastore HTTP back-end over WinINet. Every
// handle is synchronous; each function runs on the caller's thread and
// keeps no state. Log lines go to the "fs " channel.
namespace fslib::httpfs {

// The server's certificate is missing, empty or not the expected one.
class InvalidCertificateException : public exc::runtime_exc_t {
 public:
  explicit InvalidCertificateException(const std::string& text) : exc::runtime_exc_t(text, 0) {}
  std::shared_ptr<exc::exc_base_t> clone() const override {
    return std::make_shared<InvalidCertificateException>(*this);
  }
  [[noreturn]] void rethrow() const override { throw *this; }
};

// Sends the request without headers or body, up to 30 attempts. With an
// expected thumbprint, certificate errors relax the request's checks and
// try again (CheckServerCertificate, which follows every send, decides);
// without one they fail as any other error, so WinINet's own validation
// holds.
void SendRequest(const inet_handle_t& request, const std::string& serverName, const std::string& expectedThumbprint);
// The same for a request whose body the caller then writes (HSR_INITIATE).
void SendRequestEx(const inet_handle_t& request, _INTERNET_BUFFERSW& buffers, const std::string& serverName,
                   const std::string& expectedThumbprint);

// The credentials reach the server only after its certificate passed: the
// request goes out first without them (relaxed from the start when a
// thumbprint is expected, since the thumbprint decides), the certificate
// is checked, and only a 401 answer makes the user name and password go on
// the request, which is sent again after the first answer was drained. Any
// other first answer stays the request's answer. A Basic challenge is met
// with an Authorization header of our own, so WinINet never holds the
// credentials and cannot send them unasked to a later server of the same
// address; another scheme is left to WinINet. While a thumbprint is
// expected the credentials go only over the connection whose certificate
// was checked: should WinINet open a new one for the resend (the server,
// or someone in the path, ended the checked one), the resend goes there
// without them and fails with InvalidCertificateException; so does a send
// over a connection whose own certificate is not the chain WinINet reports
// (its validity dates differ). Without a thumbprint, a send over a
// connection WinINet did not open for it (one kept from an earlier request,
// maybe opened with relaxed checks for a thumbprint transfer) fails with
// InvalidCertificateException unless the reported chain, tied to that
// connection by its dates, passes the validation WinINet makes of a
// connection it opens. Returns how the credentials went on the request.
enum class credentials_t { none, basic, winInet };
credentials_t SendRequestWithCredentials(const inet_handle_t& request, const std::string& serverName,
                                         const std::string& expectedThumbprint, const std::string& userName,
                                         const std::string& password);
// SendRequestEx with the connection watched as above: while a thumbprint
// is expected, a connection whose certificate is not the reported chain's
// fails the send, and so does a new connection WinINet opens for a request
// with credentials (they are kept off it); without one, a kept connection
// that fails the validation does; each with InvalidCertificateException
// before the caller writes any of the body.
void SendRequestExOnCheckedConnection(const inet_handle_t& request, _INTERNET_BUFFERSW& buffers,
                                      const std::string& serverName, const std::string& expectedThumbprint,
                                      bool credentialed);
// Puts the credentials on a further request to a server whose certificate
// passed, the way SendRequestWithCredentials put them on the first.
void AddCredentials(const inet_handle_t& request, credentials_t how, const std::string& userName,
                    const std::string& password);

// The status code and text: "ok" for 200, else the response's own text
// when it can be read, else the fixed text of the code or its digits.
std::pair<std::uint32_t, std::wstring> QueryStatus(const inet_handle_t& request);
// The Content-Length header's value; a response without one, or with a
// value that is not a length, fails.
std::int64_t QueryContentLength(const inet_handle_t& request);
// Null on a connection without TLS.
std::shared_ptr<cs::X509Chain> QueryServerCertChain(const inet_handle_t& request);
// With an empty expected thumbprint nothing is checked (WinINet validated
// the certificate); else the server's own certificate, the first of its
// chain, must have that SHA-1 thumbprint (":" removed, ASCII case ignored).
// The server name only serves the message.
void CheckServerCertificate(const inet_handle_t& request, const std::string& serverName,
                            const std::string& expectedThumbprint);
// Makes the request ignore date, name, unknown-issuer and revocation
// problems of the certificate.
void RelaxCertificateChecks(const inet_handle_t& request);
// Reads the rest of the response in pieces of 1024 bytes, discarding it;
// more than 1 MiB fails.
void DrainResponse(const inet_handle_t& request);

// Percent-encodes the path, "?dcPath=" and "&dsName=" parts of a datastore
// browser URL; another URL is returned unchanged.
std::wstring CanonicalizeDatastoreUrl(const std::wstring& url);
// Percent-encodes the UTF-8 bytes of the text except the unreserved
// characters (and "/" and "\" with keepSlashes); with escapeTwice, while
// the option "VmcQueryEscapeEnabled" is on, "%" itself is encoded once more.
std::wstring UrlEncode(const std::wstring& text, bool keepSlashes, bool escapeTwice);

}  // namespace fslib::httpfs
