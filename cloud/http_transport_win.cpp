// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/http_transport.h"

#include <cpprest/http_client.h>

#include <algorithm>
#include <cstdint>

#include "cloud/tls/winhttp_calls.h"
#include "core/exc/win_sys_exc.h"

namespace amazon_rest {

// WinHTTP reads the answer's framing itself and hands the body on as it
// arrives, so the response stream's own limit bounds it: the library's
// transport stays, and its native-handle hook carries the trust settings.
void UseBoundedTransport(web::http::client::http_client&) {}

void BoundAnswerWait(web::http::client::http_client_config& config) {
  const auto ms = config.timeout<std::chrono::milliseconds>().count();
  const DWORD wait = static_cast<DWORD>(std::clamp<std::int64_t>(ms, 1, 0x7FFFFFFF));
  // The hooks set so far (the trust settings) run after this one.
  const web::http::client::http_client_config before = config;
  config.set_nativehandle_options([before, wait](web::http::client::native_handle handle) {
    DWORD value = wait;
    if (!cpprest_ssl_utils::winhttp::SetOption(static_cast<HINTERNET>(handle), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                                               &value, sizeof(value)))
      throw exc::win_sys_exc_t("[WinHTTP] Failed to set the answer time-out", static_cast<std::int32_t>(GetLastError()));
    before.invoke_nativehandle_options(handle);
  });
}

}  // namespace amazon_rest
