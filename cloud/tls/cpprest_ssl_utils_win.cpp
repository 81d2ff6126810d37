// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/tls/cpprest_ssl_utils.h"

#include <cpprest/http_client.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "cloud/tls/winhttp_calls.h"

#include <wincrypt.h>
#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "logging/channels.h"

// On Windows the HTTP library runs on WinHTTP: the trust settings act on
// each request handle through the configuration's native-handle hook.
namespace cpprest_ssl_utils {

namespace winhttp {
namespace {

BOOL SystemSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  return WinHttpSetOption(handle, option, buffer, length);
}
BOOL SystemQueryOption(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
  return WinHttpQueryOption(handle, option, buffer, length);
}

std::atomic<set_option_call_t> g_setOption{SystemSetOption};
std::atomic<query_option_call_t> g_queryOption{SystemQueryOption};

}  // namespace

set_option_call_t set_set_option_call(set_option_call_t call) {
  return g_setOption.exchange(call ? call : SystemSetOption);
}
query_option_call_t set_query_option_call(query_option_call_t call) {
  return g_queryOption.exchange(call ? call : SystemQueryOption);
}

BOOL SetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  return g_setOption.load()(handle, option, buffer, length);
}

}  // namespace winhttp

namespace {

using netlib::ssl::cert_chain_t;
using netlib::ssl::CX509CertBlob;

// The library's own status callback, which every notification is passed on
// to, and the certificate each request handle of a custom-trust client must
// present: its own client's, so that a chain registered for one client (or
// replaced since) is never accepted for another. A record lives from the
// native-handle hook until WinHTTP closes the handle. It is kept under the
// handle and the request's context value together: WinHTTP may give a
// closed handle's value to the next handle it opens (wine does so at once)
// while the closed request's last notifications, its closing among them,
// are still to come; the context value (the library's own for each
// request) tells the two apart.
struct trust_state_t {
  std::mutex lock;
  WINHTTP_STATUS_CALLBACK libraryCallback = nullptr;
  std::map<std::pair<HINTERNET, DWORD_PTR>, CX509CertBlob> expected;
};

DWORD_PTR ContextOf(HINTERNET request) {
  DWORD_PTR context = 0;
  DWORD size = sizeof(context);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, &size)) return 0;
  return context;
}

trust_state_t& State() {
  static trust_state_t* state = new trust_state_t;  // used by WinHTTP's threads until the process ends
  return *state;
}

void DisableClientCertificate(HINTERNET request) {
  if (!winhttp::g_setOption.load()(request, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0)) {
    const exc::win_sys_exc_t error(static_cast<std::int32_t>(GetLastError()));
    logging::channels::aws().warning_exc("[WinHTTP] Failed to disable client certificate", error);
  }
}

void EnableRevocationCheck(HINTERNET request) {
  DWORD feature = WINHTTP_ENABLE_SSL_REVOCATION;
  if (!winhttp::g_setOption.load()(request, WINHTTP_OPTION_ENABLE_FEATURE, &feature, sizeof(feature)))
    throw exc::win_sys_exc_t("[WinHTTP] Failed to enable SSL revocation check", static_cast<std::int32_t>(GetLastError()));
}

CX509CertBlob ServerCertificate(HINTERNET request) {
  PCCERT_CONTEXT context = nullptr;
  DWORD size = sizeof(context);
  if (!winhttp::g_queryOption.load()(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &context, &size) || !context)
    throw exc::win_sys_exc_t("Failed to retrieve server certificate context", static_cast<std::int32_t>(GetLastError()));
  std::vector<std::uint8_t> der(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
  CertFreeCertificateContext(context);
  return CX509CertBlob(der);
}

void CheckServerCertificate(HINTERNET request, DWORD_PTR context) {
  CX509CertBlob expected;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    const auto found = State().expected.find({request, context});
    if (found != State().expected.end()) expected = found->second;
  }
  const CX509CertBlob presented = ServerCertificate(request);
  if (!expected.IsEmpty() && presented == expected) return;
  logging::channels::aws().error("Invalid server certificate:\n%1", presented.ToPem());
  throw exc::runtime_exc_t("Unknown server certificate");
}

void CALLBACK TrustStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    // Nothing may leave WinHTTP's callback: closing the handle ends the
    // request with an error instead.
    try {
      CheckServerCertificate(handle, context);
    } catch (const std::exception& error) {
      logging::channels::aws().error_exc("[WinHTTP] Failed to validate server certificate", error);
      WinHttpCloseHandle(handle);
    } catch (...) {
      logging::channels::aws().error("[WinHTTP] Failed to validate server certificate");
      WinHttpCloseHandle(handle);
    }
  }
  WINHTTP_STATUS_CALLBACK library = nullptr;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    library = State().libraryCallback;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) State().expected.erase({handle, context});
  }
  if (library) library(handle, context, status, info, length);
}

void InstallTrustCallback(HINTERNET request, const CX509CertBlob& expected) {
  // The library sets the request's context value before it calls the hook.
  const DWORD_PTR context = ContextOf(request);
  {
    std::lock_guard<std::mutex> guard(State().lock);
    State().expected[{request, context}] = expected;
  }
  const WINHTTP_STATUS_CALLBACK previous =
      WinHttpSetStatusCallback(request, TrustStatusCallback, winhttp::kTrustCallbackFlags, 0);
  if (previous == WINHTTP_INVALID_STATUS_CALLBACK) {
    const auto code = static_cast<std::int32_t>(GetLastError());
    std::lock_guard<std::mutex> guard(State().lock);
    State().expected.erase({request, context});
    throw exc::win_sys_exc_t("Failed to install request callback", code);
  }
  if (previous == TrustStatusCallback || previous == nullptr) return;
  std::lock_guard<std::mutex> guard(State().lock);
  if (!State().libraryCallback)
    State().libraryCallback = previous;
  else if (State().libraryCallback != previous)
    throw exc::runtime_exc_t("Request callback is already set");
}

}  // namespace

namespace winhttp {

std::size_t RecordedRequestCount() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().expected.size();
}

}  // namespace winhttp

// WinHTTP checks the chain against the system's roots and the host name
// itself; the hook adds revocation checking and offers no client
// certificate.
void AddDefaultTrustedCertificates(web::http::client::http_client_config& config, const std::string&) {
  config.set_nativehandle_options([](web::http::client::native_handle handle) {
    const auto request = static_cast<HINTERNET>(handle);
    DisableClientCertificate(request);
    EnableRevocationCheck(request);
  });
}

// No certificate is fetched beforehand: every request's server must present
// the chain's first certificate, checked when the request is sent.
void AddCustomTrustedCertificate(const web::uri&, web::http::client::http_client_config& config,
                                 const cert_chain_t& chain, std::optional<std::chrono::milliseconds>) {
  if (chain.empty()) throw exc::runtime_exc_t("Certificate is not initialized");
  const CX509CertBlob expected = chain.front();
  expected.GetDer();  // an empty record is refused here, not per request
  config.set_validate_certificates(false);
  config.set_nativehandle_options([expected](web::http::client::native_handle handle) {
    const auto request = static_cast<HINTERNET>(handle);
    DisableClientCertificate(request);
    InstallTrustCallback(request, expected);
  });
}

}  // namespace cpprest_ssl_utils
