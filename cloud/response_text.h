// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>

#include <string>

namespace amazon_rest::s3 {

// The whole response body as text. A body received into a throttled buffer
// is first copied into the response (and counted as received bytes, on
// every call). The content type decides the decoding only when it names a
// charset; otherwise the bytes are taken as UTF-8. The text is UTF-8 in
// both builds.
pplx::task<std::string> ReadResponseText(web::http::http_response response);

}  // namespace amazon_rest::s3
