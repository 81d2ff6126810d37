// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_client.h>

// The S3 and Glacier clients' own HTTP/1.1 exchange, in place of the HTTP
// library's transport. The library holds a whole chunk of a chunked body, or
// a whole header block, in a buffer of its own before the response stream
// sees a byte, and trusts the chunk size it reads: a peer could make it hold
// gigabytes. Here the answer is read through CHttpAnswerParser, whose
// framing is bounded, and its body goes to the request's response stream in
// pieces of at most one read, so the stream's own limit bounds the body.
// The client's configuration acts as with the library: the request time-out
// (each step of the exchange must progress within it), the TLS context
// callback (the trust settings), certificate validation and server name.
// A configured proxy is used as the library would: a plain request is sent
// to it with the whole address, TLS runs through a tunnel it opens with
// CONNECT, and its credentials go in Proxy-Authorization. Connections are
// kept for reuse; the request's cancellation token drops its connection at
// once. No failure leaves the transport's handlers: each fails its request.
namespace amazon_rest {

// Installs the transport as the client's last pipeline stage, which performs
// every request itself. The Windows build keeps WinHTTP's transport, which
// frames answers itself (http_transport_win.cpp).
void UseBoundedTransport(web::http::client::http_client& client);

// Has every request of a client made from `config` wait for the answer's
// head at most the configuration's time-out; call it after the time-out and
// the other native-handle settings are set. WinHTTP bounds that wait with a
// setting of its own, apart from the time-outs the library sets, which never
// ends it under wine: a peer that never answers would hold the request for
// good. The Linux build's transport needs nothing (each step has the
// time-out).
void BoundAnswerWait(web::http::client::http_client_config& config);

}  // namespace amazon_rest
