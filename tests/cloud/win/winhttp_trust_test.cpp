// SPDX-License-Identifier: GPL-3.0-or-later
// The server trust of the Windows build, through wine's WinHTTP against two
// Linux-side HTTPS fronts with self-signed certificates of their own, and
// through the option seam where a transport would refuse an option.
#include <gtest/gtest.h>

#include <cpprest/http_client.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/lib_text.h"
#include "cloud/s3/s3_client.h"
#include "cloud/tls/cert_utils.h"
#include "cloud/tls/cpprest_ssl_utils.h"
#include "cloud/tls/winhttp_calls.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/logging/log_capture.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/temp_dir.h"

namespace {

namespace winhttp = cpprest_ssl_utils::winhttp;
using netlib::ssl::CX509CertBlob;

CX509CertBlob FrontCertificate(const std::string& front) {
  return CX509CertBlob::FromPem(testsupport::read_file(testsupport::kept_peer_dir(front) + "/cert.pem"));
}

web::uri FrontUri(const std::string& front) {
  return web::uri(amazon_rest::ToLibText("https://127.0.0.1:" + std::to_string(testsupport::kept_peer_port(front))));
}

// A client made from `config` for `front`; the answer's body, or the
// failure's text prefixed with "failed: ".
std::string Get(const std::string& front, web::http::client::http_client_config config) {
  config.set_timeout(std::chrono::seconds(20));
  try {
    web::http::client::http_client client(FrontUri(front), config);
    const auto response = client.request(web::http::methods::GET, U("/probe.txt")).get();
    const auto body = response.extract_vector().get();
    return std::string(body.begin(), body.end());
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

web::http::client::http_client_config CustomTrust(const std::string& front) {
  web::http::client::http_client_config config;
  cpprest_ssl_utils::AddCustomTrustedCertificate(FrontUri(front), config, {FrontCertificate(front)});
  return config;
}

// The options set on request handles, by option; chosen ones refused.
struct option_recorder_t {
  std::mutex lock;
  std::map<DWORD, int> set;
  std::vector<DWORD> refused;
};
option_recorder_t g_options;

BOOL RecordingSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  {
    std::lock_guard<std::mutex> guard(g_options.lock);
    ++g_options.set[option];
    for (const DWORD refused : g_options.refused) {
      if (refused == option) {
        SetLastError(ERROR_WINHTTP_INVALID_OPTION);
        return FALSE;
      }
    }
  }
  return WinHttpSetOption(handle, option, buffer, length);
}

class WinHttpTrust : public testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> guard(g_options.lock);
    g_options.set.clear();
    g_options.refused.clear();
    winhttp::set_set_option_call(RecordingSetOption);
  }
  void TearDown() override { winhttp::set_set_option_call(nullptr); }

  static void Refuse(DWORD option) {
    std::lock_guard<std::mutex> guard(g_options.lock);
    g_options.refused.push_back(option);
  }
  static int TimesSet(DWORD option) {
    std::lock_guard<std::mutex> guard(g_options.lock);
    return g_options.set[option];
  }
};

TEST_F(WinHttpTrust, DefaultTrustAsksEveryRequestForNoClientCertificateAndRevocationChecks) {
  web::http::client::http_client_config config;
  cpprest_ssl_utils::AddDefaultTrustedCertificates(config);
  // The front's own certificate is in no root store: WinHTTP refuses it.
  EXPECT_EQ(Get("cloud_front_a", config).rfind("failed: ", 0), 0u);
  EXPECT_EQ(Get("cloud_front_b", config).rfind("failed: ", 0), 0u);
  EXPECT_EQ(TimesSet(WINHTTP_OPTION_CLIENT_CERT_CONTEXT), 2);
  EXPECT_EQ(TimesSet(WINHTTP_OPTION_ENABLE_FEATURE), 2);
}

TEST_F(WinHttpTrust, ARefusedRevocationCheckEndsTheRequestNamingIt) {
  Refuse(WINHTTP_OPTION_ENABLE_FEATURE);
  web::http::client::http_client_config config;
  cpprest_ssl_utils::AddDefaultTrustedCertificates(config);
  const std::string answer = Get("cloud_front_a", config);
  EXPECT_NE(answer.find("[WinHTTP] Failed to enable SSL revocation check"), std::string::npos) << answer;
}

TEST_F(WinHttpTrust, CustomTrustAcceptsTheRegisteredFrontAndRefusesAnother) {
  const auto config = CustomTrust("cloud_front_a");
  EXPECT_EQ(Get("cloud_front_a", config), "front answered");
  log_capture_t log;
  const std::string refused = Get("cloud_front_b", config);
  EXPECT_EQ(refused.rfind("failed: ", 0), 0u) << refused;
  // The log's own line prefixes stand between the PEM lines: one of its
  // Base64 lines names the certificate.
  const std::string pem = FrontCertificate("cloud_front_b").ToPem();
  const std::string base64Line = pem.substr(pem.find('\n') + 1, 64);
  EXPECT_NE(log.text().find("Invalid server certificate:"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find(base64Line), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[WinHTTP] Failed to validate server certificate"), std::string::npos);
  EXPECT_EQ(TimesSet(WINHTTP_OPTION_CLIENT_CERT_CONTEXT), 2);
  // Each request's record goes with its handle, which WinHTTP closes on a
  // thread of its own once the request is over.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (winhttp::RecordedRequestCount() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(winhttp::RecordedRequestCount(), 0u);
}

TEST_F(WinHttpTrust, EachClientAcceptsOnlyItsOwnChainAfterAnotherIsRegistered) {
  const auto first = CustomTrust("cloud_front_a");
  const auto second = CustomTrust("cloud_front_b");
  EXPECT_EQ(Get("cloud_front_b", second), "front answered");
  EXPECT_EQ(Get("cloud_front_a", second).rfind("failed: ", 0), 0u);
  EXPECT_EQ(Get("cloud_front_a", first), "front answered");
  EXPECT_EQ(Get("cloud_front_b", first).rfind("failed: ", 0), 0u);
}

TEST_F(WinHttpTrust, ARefusedClientCertificateOptionIsLoggedAndTheRequestGoesOn) {
  Refuse(WINHTTP_OPTION_CLIENT_CERT_CONTEXT);
  log_capture_t log;
  EXPECT_EQ(Get("cloud_front_a", CustomTrust("cloud_front_a")), "front answered");
  EXPECT_NE(log.text().find("[WinHTTP] Failed to disable client certificate"), std::string::npos) << log.text();
}

TEST_F(WinHttpTrust, AChainWithoutCertificateBytesIsRefusedAtSetUp) {
  web::http::client::http_client_config config;
  EXPECT_THROW(cpprest_ssl_utils::AddCustomTrustedCertificate(FrontUri("cloud_front_a"), config, {CX509CertBlob()}),
               std::exception);
  EXPECT_THROW(cpprest_ssl_utils::AddCustomTrustedCertificate(FrontUri("cloud_front_a"), config, {}), std::exception);
}

// A status callback of someone else's, standing between WinHTTP and the
// library's on a request handle; it passes every notification on.
WINHTTP_STATUS_CALLBACK g_forwardedTo = nullptr;

void CALLBACK ForeignCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (g_forwardedTo) g_forwardedTo(handle, context, status, info, length);
}

TEST_F(WinHttpTrust, ADifferentCallbackFoundOnARequestAfterTheLibrarysIsRememberedEndsTheRequest) {
  // The first request remembers the library's callback.
  EXPECT_EQ(Get("cloud_front_a", CustomTrust("cloud_front_a")), "front answered");
  const auto trusted = CustomTrust("cloud_front_a");
  auto config = trusted;
  config.set_nativehandle_options([trusted](web::http::client::native_handle handle) {
    const auto request = static_cast<HINTERNET>(handle);
    const WINHTTP_STATUS_CALLBACK library =
        WinHttpSetStatusCallback(request, ForeignCallback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    if (library != WINHTTP_INVALID_STATUS_CALLBACK && library != ForeignCallback) g_forwardedTo = library;
    trusted.invoke_nativehandle_options(handle);
  });
  const std::string answer = Get("cloud_front_a", config);
  EXPECT_NE(answer.find("Request callback is already set"), std::string::npos) << answer;
  // The library's own callback is still the one remembered.
  EXPECT_EQ(Get("cloud_front_a", CustomTrust("cloud_front_a")), "front answered");
}

// A request whose handle is closed during its sending notification, by a
// cancellation or by the trust check, and a handle opened right after it:
// WinHTTP (wine at once) gives the closed handle's value to the new one,
// which the ended request must neither close nor use, and the request
// ends (it hung, or closed the new handle, when it took the value for its own).
struct reused_handle_probe_t {
  static inline WINHTTP_STATUS_CALLBACK next = nullptr;
  static inline pplx::cancellation_token_source* cancel = nullptr;
  static inline HINTERNET opened = nullptr;
  static inline std::atomic<bool> closing{false};

  static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && cancel != nullptr) cancel->cancel();
    if (next) next(handle, context, status, info, length);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) closing = true;
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && opened == nullptr)
      opened = WinHttpOpen(L"reused handle probe", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
  }
};

TEST_F(WinHttpTrust, ARequestWhoseHandleClosesDuringItsSendingNotificationEndsAndLeavesTheNextHandleAlone) {
  for (const bool refusedByTrust : {true, false}) {
    SCOPED_TRACE(refusedByTrust ? "refused by the trust check" : "cancelled");
    pplx::cancellation_token_source source;
    reused_handle_probe_t::next = nullptr;
    reused_handle_probe_t::opened = nullptr;
    reused_handle_probe_t::closing = false;
    reused_handle_probe_t::cancel = refusedByTrust ? nullptr : &source;
    web::http::client::http_client_config config =
        refusedByTrust ? CustomTrust("cloud_front_a") : web::http::client::http_client_config();
    const auto hooks = config;
    config.set_nativehandle_options([hooks](web::http::client::native_handle native) {
      hooks.invoke_nativehandle_options(native);
      reused_handle_probe_t::next = WinHttpSetStatusCallback(
          static_cast<HINTERNET>(native), reused_handle_probe_t::Callback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    });
    config.set_validate_certificates(false);
    config.set_timeout(std::chrono::seconds(20));
    std::string outcome;
    {
      web::http::client::http_client client(FrontUri(refusedByTrust ? "cloud_front_b" : "cloud_front_a"), config);
      outcome = s3test::what_text(
          [&] { s3test::Bounded(client.request(web::http::methods::GET, U("/probe.txt"), source.get_token()), 30); });
    }
    // The request is done with once WinHTTP has let go of its handle.
    const auto until = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
    while (!reused_handle_probe_t::closing && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(reused_handle_probe_t::closing);
    EXPECT_NE(outcome, "the S3 request did not end in time");
    EXPECT_NE(outcome, "<no exception>") << "the request passed";
    ASSERT_NE(reused_handle_probe_t::opened, nullptr);
    EXPECT_TRUE(WinHttpCloseHandle(reused_handle_probe_t::opened)) << "the handle opened meanwhile was closed";
  }
  reused_handle_probe_t::cancel = nullptr;
}

// A request refused by the trust check is closed at its sending
// notification, and its closing comes later; a request opened meanwhile
// takes its handle's value (wine gives it to the next handle opened) and
// gets its own trust record. The late closing of the first drops the first's
// record only: it dropped the second's, which then refused its own server.
struct late_closing_probe_t {
  static inline WINHTTP_STATUS_CALLBACK next = nullptr;
  static inline HINTERNET connection = nullptr;
  static inline HINTERNET first = nullptr;
  static inline HINTERNET second = nullptr;
  static inline std::vector<HINTERNET> fillers;
  static inline web::http::client::http_client_config secondTrust;
  static inline std::atomic<bool> firstClosed{false};
  static inline std::size_t recordsAfterFirstClosed = 0;

  static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (next) next(handle, context, status, info, length);
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && second == nullptr) {
      first = handle;
      // Requests opened until one takes the first's value (wine gives the
      // lowest free one), that one with the trust hook and a context value
      // of none (the library's callback then passes its notifications by).
      for (int i = 0; i < 64 && second == nullptr; ++i) {
        const HINTERNET opened = WinHttpOpenRequest(connection, L"GET", L"/probe.txt", nullptr, WINHTTP_NO_REFERER,
                                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (opened == nullptr) break;
        if (opened == first)
          second = opened;
        else
          fillers.push_back(opened);
      }
      if (second != nullptr) secondTrust.invoke_nativehandle_options(second);
    }
    // This callback is the first request's alone.
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      recordsAfterFirstClosed = winhttp::RecordedRequestCount();
      firstClosed = true;
    }
  }
};

TEST_F(WinHttpTrust, ALateClosingOfARefusedRequestLeavesTheRecordOfTheRequestThatTookItsHandleValue) {
  const HINTERNET session = WinHttpOpen(L"late closing probe", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0);
  ASSERT_NE(session, nullptr);
  late_closing_probe_t::connection = WinHttpConnect(
      session, L"127.0.0.1", static_cast<INTERNET_PORT>(testsupport::kept_peer_port("cloud_front_a")), 0);
  ASSERT_NE(late_closing_probe_t::connection, nullptr);
  late_closing_probe_t::first = nullptr;
  late_closing_probe_t::second = nullptr;
  late_closing_probe_t::firstClosed = false;
  late_closing_probe_t::secondTrust = CustomTrust("cloud_front_a");
  auto config = CustomTrust("cloud_front_a");
  const auto hooks = config;
  config.set_nativehandle_options([hooks](web::http::client::native_handle native) {
    hooks.invoke_nativehandle_options(native);
    late_closing_probe_t::next = WinHttpSetStatusCallback(
        static_cast<HINTERNET>(native), late_closing_probe_t::Callback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  });
  EXPECT_EQ(Get("cloud_front_b", config).rfind("failed: ", 0), 0u);
  const auto until = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
  while (!late_closing_probe_t::firstClosed && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(late_closing_probe_t::firstClosed);
  for (const HINTERNET filler : late_closing_probe_t::fillers) WinHttpCloseHandle(filler);
  late_closing_probe_t::fillers.clear();
  ASSERT_NE(late_closing_probe_t::second, nullptr) << "no handle took the first one's value";
  EXPECT_EQ(late_closing_probe_t::recordsAfterFirstClosed, 1u) << "the second request's record went with the first";
  WinHttpCloseHandle(late_closing_probe_t::second);
  WinHttpCloseHandle(late_closing_probe_t::connection);
  WinHttpCloseHandle(session);
}

// The S3 client makes its HTTP client with the trust its certificates
// name: the registered front's answer is read, another's refused, and
// without custom certificates WinHTTP's own check refuses the self-signed
// front.
TEST_F(WinHttpTrust, TheS3ClientsOwnHttpClientTrustsItsCustomCertificatesOnly) {
  s3test::s3_options_t options;
  options.retryTotalTimeoutSec = 0;
  s3test::short_waits_t waits(options);
  const auto client = [](const std::string& front, amazon_rest::s3::SCustomCertificates certificates) {
    const std::string endpoint = amazon_rest::FromLibText(FrontUri(front).to_string());
    return std::make_shared<amazon_rest::s3::CAmazonS3RestApiClient>(
        endpoint, "us-east-1", s3test::MakeSigner(endpoint), certificates,
        std::make_shared<io::CNetworkTrottlingCtx>(), false);
  };
  const auto read = [](const std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient>& c) {
    return s3test::what_text([&] {
      const auto data = s3test::Bounded(c->GetObject("bucket", "probe.txt", 0, 0, "")).Data;
      throw std::runtime_error("read: " + std::string(data.begin(), data.end()));
    });
  };
  amazon_rest::s3::SCustomCertificates custom{true, {FrontCertificate("cloud_front_a")}};
  EXPECT_EQ(read(client("cloud_front_a", custom)), "read: front answered");
  log_capture_t log;
  const std::string other = read(client("cloud_front_b", custom));
  EXPECT_EQ(other.find("read: "), std::string::npos) << other;
  EXPECT_NE(log.text().find("Invalid server certificate:"), std::string::npos) << log.text();
  const std::string untrusted = read(client("cloud_front_a", {}));
  EXPECT_EQ(untrusted.find("read: "), std::string::npos) << untrusted;
  EXPECT_GE(TimesSet(WINHTTP_OPTION_ENABLE_FEATURE), 1);
}

}  // namespace
