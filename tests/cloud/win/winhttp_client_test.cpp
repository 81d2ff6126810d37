// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP library on WinHTTP against Linux-side HTTPS fronts (openssl
// s_server, kept by CTest steps, each with a self-signed certificate).
#include <gtest/gtest.h>

#include <cpprest/http_client.h>

#include <atomic>
#include <string>

#include "cloud/lib_text.h"
#include "cloud/tls/winhttp_calls.h"
#include "tests/support/peer_keeper.h"

namespace {

using amazon_rest::FromLibText;
using amazon_rest::ToLibText;

std::string ProbeUri(const std::string& front) {
  return "https://127.0.0.1:" + std::to_string(testsupport::kept_peer_port(front));
}

std::string ProbeGet(const std::string& front, web::http::client::http_client_config config) {
  config.set_timeout(std::chrono::seconds(20));
  web::http::client::http_client client(web::uri(ToLibText(ProbeUri(front))), config);
  const auto response = client.request(web::http::methods::GET, U("/probe.txt")).get();
  EXPECT_EQ(response.status_code(), 200);
  const auto body = response.extract_vector().get();
  return std::string(body.begin(), body.end());
}

TEST(WinHttpClient, GetsAFileOverHttpsWithTheNativeHandleHookCalledForTheRequest) {
  web::http::client::http_client_config config;
  config.set_validate_certificates(false);
  std::atomic<int> calls{0};
  std::atomic<bool> requestHandle{false};
  config.set_nativehandle_options([&](web::http::client::native_handle handle) {
    ++calls;
    // A request handle answers the request-only option; a session would not.
    DWORD flags = 0;
    DWORD size = sizeof(flags);
    requestHandle = WinHttpQueryOption(static_cast<HINTERNET>(handle), WINHTTP_OPTION_SECURITY_FLAGS, &flags, &size);
  });
  EXPECT_EQ(ProbeGet("cloud_front_a", config), "front answered");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(requestHandle.load());
}

TEST(WinHttpClient, RefusesAServerItsOwnValidationDoesNotTrust) {
  web::http::client::http_client_config config;
  try {
    ProbeGet("cloud_front_a", config);
    FAIL() << "a self-signed certificate was accepted";
  } catch (const web::http::http_exception& e) {
    // A secure-channel failure: WinHTTP's own chain check refused it.
    EXPECT_NE(std::string(e.what()).find("WinHttpSendRequest"), std::string::npos) << e.what();
  }
}

TEST(LibText, Utf8TextsCrossTheWindowsBoundaryAsUtf16) {
  const std::string key = "dir/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5.bin";
  EXPECT_EQ(ToLibText(key), L"dir/\u00e9t\u00e9 \u65e5.bin");
  EXPECT_EQ(FromLibText(ToLibText(key)), key);
  // Not UTF-8: refused, never changed on the way.
  EXPECT_THROW(ToLibText(std::string("\xC3(", 2)), std::exception);
}

}  // namespace
