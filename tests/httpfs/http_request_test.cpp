// SPDX-License-Identifier: GPL-3.0-or-later
// The request layer against the kept datastore browser (its self-made
// certificate is trusted by no root): thumbprint checks, status texts,
// lengths, and the URL encoding of datastore items.
#include "core/win/windows_api.h"
#include <wininet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"
#include "httpfs/http_request.h"
#include "tests/httpfs/datastore_peer.h"
#include "tests/httpfs/raw_request.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace {

namespace ds = testsupport::datastore;
namespace http = fslib::httpfs;
using testing::HasSubstr;

// The user text of what `f` throws, trace lines included.
template <class F>
std::string failure_of(F&& f) {
  return testsupport::what_of(std::forward<F>(f));
}

// A server may send any certificate it likes after its own, the pinned one
// included: only its own may match.
TEST(WinHttpRequest, TheThumbprintTestAcceptsAnyWritingOfTheServersOwnThumbprintAndNothingElse) {
  const std::string sha1 = ds::openssl_sha1();
  std::string other = sha1;
  other[0] = other[0] == '0' ? '1' : '0';
  struct row_t {
    const char* name;
    const char* listener;
    std::string thumbprint;
    std::string failure;  // empty: passes
  };
  const std::vector<row_t> rows = {
      {"upper case with colons", "TLS", ds::openssl_sha1_with_colons(), ""},
      {"lower case", "TLS", sha1, ""},
      {"no element's", "TLS", other, "Certificate is invalid"},
      {"the server's own, its issuer's after it", "CHAIN", ds::openssl_sha1("leaf-sha1.txt"), ""},
      {"the issuer's, sent by the server", "CHAIN", ds::openssl_sha1("ca-sha1.txt"), "Certificate is invalid"},
      {"plain HTTP", "PLAIN", sha1, "Certificate is missing"},
      {"plain HTTP, none expected", "PLAIN", "", ""},
  };
  for (const auto& row : rows) {
    const bool secure = std::string(row.listener) != "PLAIN";
    ds::raw_request_t raw(ds::port(row.listener), ds::item_url(L"check.bin"), secure);
    if (secure) http::RelaxCertificateChecks(raw.request);
    http::SendRequest(raw.request, "127.0.0.1", row.thumbprint);
    const std::string what =
        failure_of([&] { http::CheckServerCertificate(raw.request, "127.0.0.1", row.thumbprint); });
    if (row.failure.empty()) {
      EXPECT_EQ(what, testsupport::kNoException) << row.name;
    } else {
      EXPECT_THAT(what, HasSubstr(row.failure)) << row.name;
      EXPECT_THAT(what, HasSubstr("Certificate validation failure of the HTTPS request to 127.0.0.1.")) << row.name;
      EXPECT_THROW(http::CheckServerCertificate(raw.request, "127.0.0.1", row.thumbprint),
                   http::InvalidCertificateException)
          << row.name;
    }
  }
}

// A suite of its own, so a process of its own in the Windows leg: WinINet pools connections for
// the whole process, and a connection an earlier test opened to this peer with relaxed checks
// would serve this request without any validation.
TEST(WinHttpFreshConnection, WithoutAThumbprintWinInetsOwnValidationRefusesTheSelfMadeCertificateAtTheFirstTry) {
  ds::raw_request_t raw(ds::port("TLS"), ds::item_url(L"untrusted.bin"), true);
  try {
    http::SendRequest(raw.request, "127.0.0.1", "");
    FAIL() << "the send passed";
  } catch (const exc::win_sys_exc_t& e) {
    EXPECT_EQ(e.get_code(), ERROR_INTERNET_INVALID_CA);
    EXPECT_THAT(e.what(), HasSubstr("Failed to send HTTP GET request."));
  }
  EXPECT_TRUE(ds::requests_naming("untrusted.bin").empty());
}

TEST(WinHttpRequest, StatusCodesGiveOkTheServersTextOrTheFixedTextOfTheCode) {
  struct row_t {
    std::wstring switches;
    std::uint32_t code;
    std::wstring text;
  };
  const std::vector<row_t> rows = {
      {L"", 401, L"Unauthorized"},
      {L"status=404/reason=Gone%20away/", 404, L"Gone away"},
      // A status line without a reason phrase has an empty one, read
      // like any other (WinINet does not report it as missing).
      {L"status=407/noreason/", 407, L""},
      {L"status=418/noreason/", 418, L""},
  };
  for (const auto& row : rows) {
    ds::raw_request_t raw(ds::port("PLAIN"), ds::item_url(row.switches + L"status.bin"), false);
    if (row.code != 401) {
      const std::wstring header = L"Authorization: Basic cm9vdDpkcy1zZWNyZXQ=";
      ASSERT_TRUE(::HttpAddRequestHeadersW(raw.request.Get(), header.c_str(), static_cast<DWORD>(-1),
                                           HTTP_ADDREQ_FLAG_ADD));
    }
    http::SendRequest(raw.request, "127.0.0.1", "");
    const auto [code, text] = http::QueryStatus(raw.request);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(text, row.text) << row.code;
  }
}

TEST(WinHttpRequest, OnlyAContentLengthThatIsALengthGivesTheSize) {
  ds::serve("length.bin", "0123456789");
  struct row_t {
    std::wstring item;
    std::string failure;  // empty: the length is 10
  };
  const std::vector<row_t> rows = {
      {L"length.bin", ""},
      {L"nolength/length.bin", "Failed to retrieve content-length property of the HTTP request."},
      {L"badlength/length.bin", "The HTTP server sent a negative Content-Length '-5'."},
  };
  for (const auto& row : rows) {
    ds::raw_request_t raw(ds::port("PLAIN"), ds::item_url(row.item), false);
    const std::wstring header = L"Authorization: Basic cm9vdDpkcy1zZWNyZXQ=";
    ASSERT_TRUE(::HttpAddRequestHeadersW(raw.request.Get(), header.c_str(), static_cast<DWORD>(-1),
                                         HTTP_ADDREQ_FLAG_ADD));
    http::SendRequest(raw.request, "127.0.0.1", "");
    if (row.failure.empty()) {
      EXPECT_EQ(http::QueryContentLength(raw.request), 10);
    } else {
      const std::string what = failure_of([&] { http::QueryContentLength(raw.request); });
      EXPECT_THAT(what, HasSubstr(row.failure));
      EXPECT_THAT(what, HasSubstr("Failed to retrieve content-length property of the HTTP request."));
    }
  }
}

TEST(WinHttpRequest, UrlEncodingWritesUtf8BytesInLowerCaseHexAndEscapesTwiceOnlyWhileTheOptionIsOn) {
  struct row_t {
    std::wstring text;
    bool keepSlashes;
    bool twice;
    bool option;
    std::wstring encoded;
  };
  const std::vector<row_t> rows = {
      {L"a b/c", true, false, true, L"a%20b/c"},
      {L"a b/c", true, true, true, L"a%2520b/c"},
      {L"a b/c", true, true, false, L"a%20b/c"},
      {L"a b/c", false, false, true, L"a%20b%2fc"},
      {L"a b/c", false, true, true, L"a%2520b%252fc"},
      {L"A-z.0_9~\\", true, false, true, L"A-z.0_9~\\"},
      {L"\u00e9\u20ac", true, false, true, L"%c3%a9%e2%82%ac"},
  };
  for (const auto& row : rows) {
    testsupport::load_bool_option("VmcQueryEscapeEnabled", row.option);
    EXPECT_EQ(http::UrlEncode(row.text, row.keepSlashes, row.twice), row.encoded);
  }
  testsupport::load_bool_option("VmcQueryEscapeEnabled", true);
}

TEST(WinHttpRequest, DatastoreUrlsAreCanonicalisedPartByPartAndOtherUrlsLeftAsTheyAre) {
  testsupport::load_bool_option("VmcQueryEscapeEnabled", true);
  EXPECT_EQ(http::CanonicalizeDatastoreUrl(L"/folder/my vm/vm.vmx?DCPATH=dc 1/sub&DsName=ds/1"),
            L"/folder/my%20vm/vm.vmx?dcPath=dc%25201/sub&dsName=ds%252f1");
  EXPECT_EQ(http::CanonicalizeDatastoreUrl(L"/folder/my vm?dcPath=dc 1"), L"/folder/my vm?dcPath=dc 1");
  EXPECT_EQ(http::CanonicalizeDatastoreUrl(L"/folder/a&dsName=x?dcPath=dc"), L"/folder/a&dsName=x?dcPath=dc");
}

}  // namespace
