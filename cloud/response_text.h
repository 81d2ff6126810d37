// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_msg.h>

namespace amazon_rest::s3 {

// The whole response body as text. A body received into a throttled buffer
// is first copied into the response (and counted as received bytes, on
// every call). The content type decides the decoding only when it names a
// charset; otherwise the bytes are taken as UTF-8.
pplx::task<utility::string_t> ReadResponseText(web::http::http_response response);

}  // namespace amazon_rest::s3
