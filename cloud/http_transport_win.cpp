// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/http_transport.h"

#include <cpprest/http_client.h>

namespace amazon_rest {

// WinHTTP reads the answer's framing itself and hands the body on as it
// arrives, so the response stream's own limit bounds it: the library's
// transport stays, and its native-handle hook carries the trust settings.
void UseBoundedTransport(web::http::client::http_client&) {}

}  // namespace amazon_rest
