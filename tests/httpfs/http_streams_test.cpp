// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads and uploads through the streams against the kept datastore
// browser, which asks for Basic credentials: what arrives, which statuses
// pass, the limits of an upload, and that no credentials reach a server
// whose certificate failed the thumbprint test.
#include "core/win/windows_api.h"
#include <wininet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>

#include "httpfs/http_request.h"
#include "httpfs/http_streams.h"
#include "logging/log.h"
#include "tests/httpfs/datastore_peer.h"
#include "tests/httpfs/raw_request.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

namespace ds = testsupport::datastore;
namespace http = fslib::httpfs;
using testing::HasSubstr;

http::http_target_t target(const std::wstring& switchesAndName, std::string thumbprint = ds::openssl_sha1()) {
  http::http_target_t t;
  t.serverName = "127.0.0.1";
  t.port = ds::port("TLS");
  t.userName = ds::kUser;
  t.password = ds::kPassword;
  t.itemUrl = ds::item_url(switchesAndName);
  t.expectedThumbprint = std::move(thumbprint);
  return t;
}

std::string wrong_thumbprint() {
  std::string other = ds::openssl_sha1();
  other[0] = other[0] == '0' ? '1' : '0';
  return other;
}

// The last segment of a datastore item, as the peer's log shows it.
std::string file_name_of(const std::wstring& item) {
  const std::wstring name = item.substr(item.rfind(L'/') + 1);
  return std::string(name.begin(), name.end());
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine());
  return bytes;
}

TEST(WinHttpStreams, AReadMustEndInsideTheFileAndAShortBodyFails) {
  ds::serve("ten.bin", "0123456789");
  {
    http::http_download_stream_t stream(target(L"ten.bin"));
    EXPECT_EQ(stream.GetSize(), 10u);
    char buffer[16] = {};
    EXPECT_EQ(stream.Read(buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    stream.Close();
  }
  struct row_t {
    std::wstring item;
    std::uint64_t asked;
    std::string failure;
  };
  const std::vector<row_t> rows = {
      {L"ten.bin", 16, "Only '10' bytes were read except of '16' from HTTP server."},
      {L"short/ten.bin", 10, "Only '5' bytes were read except of '10' from HTTP server."},
  };
  for (const auto& row : rows) {
    http::http_download_stream_t stream(target(row.item));
    char buffer[16] = {};
    const std::string what = testsupport::what_of([&] { stream.Read(buffer, row.asked); });
    EXPECT_THAT(what, HasSubstr(row.failure));
    EXPECT_THAT(what, HasSubstr("Failed to read data from HTTP stream 'https://127.0.0.1:"));
  }
  EXPECT_THAT(testsupport::what_of([] { http::http_download_stream_t stream(target(L"nolength/ten.bin")); }),
              testing::AllOf(HasSubstr("Failed to retrieve content-length property of the HTTP request."),
                             HasSubstr("Failed to open HTTP download stream, server '127.0.0.1'")));
}

// A configuration file cut short by the server must not pass as the whole
// file; a body that ends with the connection has no length to miss.
TEST(WinHttpStreams, AOneShotDownloadShorterThanItsContentLengthFails) {
  ds::serve("ten.bin", "0123456789");
  EXPECT_THAT(testsupport::what_of([] { http::DownloadHttpFile(target(L"short/ten.bin")); }),
              testing::AllOf(HasSubstr("Only '5' bytes were read except of '10' from HTTP server."),
                             HasSubstr("Failed to download file by HTTP, server '127.0.0.1'")));
  const auto whole = http::DownloadHttpFile(target(L"nolength/ten.bin"));
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "0123456789");
}

// Datastore files are disks and configurations of machines: none of them
// may land in WinINet's cache on the local disk, and a second download must
// read the server's file as it is now.
TEST(WinHttpStreams, DownloadsReadTheServersFileAsItIsNowAndLeaveNothingInTheCache) {
  const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(ds::port("TLS")) + ds::item_url(L"fresh.bin");
  for (const std::string contents : {"first", "again"}) {
    ds::serve("fresh.bin", contents);
    http::http_download_stream_t stream(target(L"fresh.bin"));
    std::string read(contents.size(), '\0');
    stream.Read(read.data(), read.size());
    stream.Close();
    EXPECT_EQ(read, contents);
    const auto whole = http::DownloadHttpFile(target(L"fresh.bin"));
    EXPECT_EQ(std::string(whole->begin(), whole->end()), contents);
    DWORD size = 0;
    EXPECT_FALSE(::GetUrlCacheEntryInfoW(url.c_str(), nullptr, &size));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "a cache entry holds the file";
  }
}

TEST(WinHttpStreams, AGetThatIsNotOkFailsWithTheServersReason) {
  for (const std::wstring item : {L"status=206/part.bin", L"status=404/reason=No such file/gone.bin"}) {
    const std::string what = testsupport::what_of([&] { http::http_download_stream_t stream(target(item)); });
    EXPECT_THAT(what, HasSubstr("HTTP server returned error code '")) << what;
  }
  EXPECT_THAT(testsupport::what_of([] { http::DownloadHttpFile(target(L"status=404/reason=No such file/x.bin")); }),
              HasSubstr("HTTP server returned error code '404': No such file."));
}

TEST(WinHttpStreams, AnUploadOfTheDeclaredSizeArrivesWholeAndItsFinalStatusDecides) {
  struct row_t {
    std::wstring switches;
    std::string failure;  // empty: succeeds
  };
  const std::vector<row_t> rows = {
      {L"", ""},
      {L"status=204/", ""},
      {L"status=404/reason=Datastore gone/", "HTTP server returned error code '404': Datastore gone."},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string name = "upload" + std::to_string(n) + ".bin";
    const std::string bytes = random_bytes(300000, ++n);
    http::http_upload_stream_t stream(target(row.switches + std::wstring(name.begin(), name.end())), bytes.size());
    EXPECT_EQ(stream.Write(bytes.data(), 100000), 100000u);
    EXPECT_EQ(stream.Write(bytes.data() + 100000, 200000), 200000u);
    // One byte past the declared size goes nowhere.
    EXPECT_THAT(testsupport::what_of([&] { stream.Write("x", 1); }),
                HasSubstr("The size of the actual data to upload (300001) exceeds the declared file size (300000)."));
    const std::string what = testsupport::what_of([&] { stream.Close(nullptr); });
    if (row.failure.empty()) {
      EXPECT_EQ(what, testsupport::kNoException);
    } else {
      EXPECT_THAT(what, HasSubstr(row.failure));
      EXPECT_THAT(what, HasSubstr("Failed to finish uploading to 127.0.0.1"));
    }
    EXPECT_EQ(ds::served(name), bytes) << name;
  }
}

// The server waits for the rest of a body that never comes, or keeps what
// it got: an upload closed short fails at once and the file never appears.
TEST(WinHttpStreams, AnUploadClosedShortOfItsDeclaredSizeFailsAndTakesNoFurtherWrite) {
  http::http_upload_stream_t stream(target(L"cut.bin"), 10);
  EXPECT_EQ(stream.Write("0123", 4), 4u);
  EXPECT_THAT(testsupport::what_of([&] { stream.Close(nullptr); }),
              testing::AllOf(HasSubstr("Only '4' bytes of the declared '10' were sent to the HTTP server."),
                             HasSubstr("Failed to finish uploading to 127.0.0.1")));
  EXPECT_THAT(testsupport::what_of([&] { stream.Write("4", 1); }),
              testing::AllOf(HasSubstr("The HTTP upload is already finished."),
                             HasSubstr("Failed to upload to 127.0.0.1")));
  EXPECT_EQ(testsupport::what_of([&] { stream.Close(nullptr); }), testsupport::kNoException);
  EXPECT_TRUE(ds::served("cut.bin").empty());
  log_capture_t log;
  {
    http::http_upload_stream_t dropped(target(L"cut-dropped.bin"), 10);
    dropped.Write("0123", 4);
  }
  EXPECT_THAT(log.text(), HasSubstr("Only '4' bytes of the declared '10' were sent to the HTTP server."));
  // The next uploads go whole and alone: no bytes of theirs complete a cut body.
  for (const char* name : {"after-cut.bin", "after-cut2.bin"}) {
    http::http_upload_stream_t next(target(std::wstring(name, name + std::strlen(name))), 10);
    next.Write("abcdefghij", 10);
    next.Close(nullptr);
    EXPECT_EQ(ds::served(name), "abcdefghij");
  }
  EXPECT_TRUE(ds::served("cut.bin").empty());
  EXPECT_TRUE(ds::served("cut-dropped.bin").empty());
}

// An answer that is only discarded is read up to a bound, not for as long
// as the server keeps sending.
TEST(WinHttpStreams, AnEndlessAnswerToAnUploadFailsIt) {
  const std::string what = testsupport::what_of([] {
    http::http_upload_stream_t stream(target(L"endless/endless.bin"), 3);
    stream.Write("abc", 3);
    stream.Close(nullptr);
  });
  EXPECT_THAT(what, HasSubstr("The HTTP server's answer to discard is longer than '1048576' bytes."));
}

// The answer that confirms an upload is the one to its body: a server that
// takes the body and goes without answering confirmed nothing, whatever the
// first, empty request of the upload was answered.
TEST(WinHttpStreams, AServerThatClosesAfterTheBodyWithoutAnsweringFailsTheUpload) {
  const std::string what = testsupport::what_of([] {
    http::http_upload_stream_t stream(target(L"hangup/unanswered.bin"), 10);
    stream.Write("0123456789", 10);
    stream.Close(nullptr);
  });
  EXPECT_THAT(what, HasSubstr("Failed to finish uploading to 127.0.0.1")) << what;
  const auto requests = ds::requests_naming("unanswered.bin");
  ASSERT_FALSE(requests.empty());
  EXPECT_THAT(requests.back(), HasSubstr(" length=10"));
  EXPECT_TRUE(ds::served("unanswered.bin").empty());
}

TEST(WinHttpStreams, DeclaredSizesFromTwoTebibytesAreRefusedBeforeAnythingIsSent) {
  EXPECT_THAT(testsupport::what_of([] { http::http_upload_stream_t stream(target(L"huge.bin"), 0x20000000000); }),
              HasSubstr("File is too big for HTTP upload. File size '2199023255552', URL '/folder/huge.bin"));
  EXPECT_TRUE(ds::requests_naming("huge.bin").empty());
  log_capture_t log;
  // Accepted: the body request starts (the peer refuses it, since the test
  // sends no 2 TiB, and the unfinished upload's end is a warning).
  EXPECT_EQ(testsupport::what_of([] { http::http_upload_stream_t stream(target(L"largest.bin"), 0x1FFFFFFFFFF); }),
            testsupport::kNoException);
  const auto largest = ds::requests_naming("largest.bin");
  ASSERT_FALSE(largest.empty());
  // The body request declares all 64 bits of the size.
  EXPECT_THAT(largest.back(), HasSubstr(" length=2199023255551"));
}

TEST(WinHttpStreams, AStreamDroppedWithoutCloseFinishesTheUploadAndAFailingFinishIsAWarning) {
  const std::string bytes = random_bytes(5000, 7);
  {
    http::http_upload_stream_t stream(target(L"dropped.bin"), bytes.size());
    stream.Write(bytes.data(), bytes.size());
  }
  EXPECT_EQ(ds::served("dropped.bin"), bytes);
  log_capture_t log;
  {
    http::http_upload_stream_t stream(target(L"status=404/dropped404.bin"), bytes.size());
    stream.Write(bytes.data(), bytes.size());
  }
  EXPECT_THAT(log.text(), HasSubstr("Failed to finish request sending during destructor."));
  EXPECT_THAT(log.text(), HasSubstr("HTTP server returned error code '404'"));
}

TEST(WinHttpStreams, TheLoginIsLoggedUnlessTheLogHidesDetailsAndProgressCountsWriteCalls) {
  {
    log_capture_t log;
    http::http_upload_stream_t stream(target(L"progress.bin"), 250);
    for (int i = 0; i < 250; ++i) stream.Write("p", 1);
    stream.Close(nullptr);
    EXPECT_THAT(log.text(), HasSubstr("HTTP login: 'root'."));
    EXPECT_THAT(log.text(), HasSubstr("Uploaded to 127.0.0.1: 100 blocks, 100 bytes"));
    EXPECT_THAT(log.text(), HasSubstr("Uploaded to 127.0.0.1: 200 blocks, 200 bytes"));
    EXPECT_THAT(log.text(), testing::Not(HasSubstr("blocks, 250 bytes")));
    EXPECT_THAT(log.text(), testing::Not(HasSubstr(ds::kPassword)));
  }
  EXPECT_EQ(ds::served("progress.bin"), std::string(250, 'p'));
  logging::get_process_log()->set_log_flag(true);
  log_capture_t log;
  http::DownloadHttpFile(target(L"progress.bin"));
  logging::get_process_log()->set_log_flag(false);
  EXPECT_THAT(log.text(), HasSubstr("Canonicalized URL is '/folder/progress.bin?dcPath=dc1&dsName=ds1'."));
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("HTTP login")));
}

// WinINet takes 16 bits and reads 0 as the default port: another value
// would reach another port than the one configured.
TEST(WinHttpStreams, APortOutsideOneTo65535IsRefusedBeforeAnythingIsSent) {
  ds::serve("port.bin", "0123456789");
  const std::int32_t tls = ds::port("TLS");
  for (const std::int32_t port : {tls + 65536, 0, -1, -65536 + tls, 1 << 20}) {
    SCOPED_TRACE(port);
    http::http_target_t t = target(L"tag=port" + std::to_wstring(port & 0xFFFF) + L"/port.bin");
    t.port = port;
    const std::string refused =
        "The port '" + std::to_string(port) + "' of server '127.0.0.1' is not a TCP port (1 to 65535).";
    EXPECT_THAT(testsupport::what_of([&] { http::DownloadHttpFile(t); }),
                testing::AllOf(HasSubstr(refused), HasSubstr("Failed to download file by HTTP")));
    EXPECT_THAT(testsupport::what_of([&] { http::http_download_stream_t stream(t); }), HasSubstr(refused));
    EXPECT_THAT(testsupport::what_of([&] { http::http_upload_stream_t stream(t, 10); }), HasSubstr(refused));
    EXPECT_TRUE(ds::requests_naming("tag%3dport" + std::to_string(port & 0xFFFF) + "/").empty());
  }
}

TEST(WinHttpStreams, LocalhostOnPortEightyUploadsInPlainHttp) {
  const int port = ds::port("PLAIN80");
  if (port != 80) GTEST_SKIP() << "the peer could not listen on port 80 (it needs root and a free port)";
  http::http_target_t t = target(L"plain80.bin", "");
  t.serverName = "localhost";
  t.port = 80;
  const std::string bytes = random_bytes(1000, 8);
  http::http_upload_stream_t stream(t, bytes.size());
  stream.Write(bytes.data(), bytes.size());
  stream.Close(nullptr);
  EXPECT_EQ(ds::served("plain80.bin"), bytes);
  // Without TLS a thumbprint cannot be checked.
  t.expectedThumbprint = ds::openssl_sha1();
  t.itemUrl = ds::item_url(L"plain80b.bin");
  EXPECT_THAT(testsupport::what_of([&] { http::http_upload_stream_t refused(t, 10); }),
              HasSubstr("Certificate is missing"));
}

// The server answers the first request with its challenge: the credentials
// go out only once the certificate passed.
TEST(WinHttpCredentials, AServerWithTheWrongCertificateNeverSeesTheCredentials) {
  ds::serve("secret.bin", "0123456789");
  const std::string bytes = random_bytes(1000, 9);
  struct row_t {
    const char* name;
    std::function<void(const std::string& thumbprint)> transfer;
    std::string marker;
  };
  const std::vector<row_t> rows = {
      {"download stream",
       [](const std::string& thumbprint) {
         http::http_download_stream_t stream(target(L"tag=stream/secret.bin", thumbprint));
         char buffer[10];
         stream.Read(buffer, 10);
       },
       "tag%3dstream/secret.bin"},
      {"one-shot download",
       [](const std::string& thumbprint) { http::DownloadHttpFile(target(L"tag=whole/secret.bin", thumbprint)); },
       "tag%3dwhole/secret.bin"},
      {"upload",
       [&](const std::string& thumbprint) {
         http::http_upload_stream_t stream(target(L"secret-up.bin", thumbprint), bytes.size());
         stream.Write(bytes.data(), bytes.size());
         stream.Close(nullptr);
       },
       "secret-up.bin"},
  };
  for (const auto& row : rows) {
    // The wrong thumbprint first, in this process before any success.
    EXPECT_THAT(testsupport::what_of([&] { row.transfer(wrong_thumbprint()); }), HasSubstr("Certificate is invalid"))
        << row.name;
    const auto refused = ds::requests_naming(row.marker);
    ASSERT_EQ(refused.size(), 1u) << row.name;
    EXPECT_FALSE(ds::carries_credentials(refused[0])) << refused[0];

    EXPECT_EQ(testsupport::what_of([&] { row.transfer(ds::openssl_sha1()); }), testsupport::kNoException) << row.name;
    const auto all = ds::requests_naming(row.marker);
    ASSERT_GE(all.size(), 3u) << row.name;
    EXPECT_FALSE(ds::carries_credentials(all[1])) << all[1];
    EXPECT_TRUE(ds::carries_credentials(all.back())) << all.back();
  }
  EXPECT_EQ(ds::served("secret-up.bin"), bytes);
}

// WinINet keeps credentials a server accepted for later requests to it;
// the next transfer to the same address with a certificate that fails must
// not send them either.
TEST(WinHttpCredentials, CredentialsAcceptedEarlierInTheProcessDoNotReachAServerThatFailsTheCheck) {
  ds::serve("again.bin", "0123456789");
  http::DownloadHttpFile(target(L"tag=first/again.bin"));
  EXPECT_THAT(testsupport::what_of([] { http::DownloadHttpFile(target(L"tag=second/again.bin", wrong_thumbprint())); }),
              HasSubstr("Certificate is invalid"));
  const auto second = ds::requests_naming("tag%3dsecond/again.bin");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(ds::carries_credentials(second[0])) << second[0];
}

// The peer's interceptor listener shows the first certificate again to
// every new connection.
void turn_interceptor_back() {
  ds::raw_request_t raw(ds::port("PLAIN"), L"/swapreset", false);
  if (!::HttpSendRequestW(raw.request.Get(), nullptr, 0, nullptr, 0))
    throw std::runtime_error("the test could not turn the peer's interceptor back");
}

bool on_second_certificate(const std::string& line) { return line.find(" cert=second") != std::string::npos; }

// An interceptor lets the first connection through, with the server's own
// certificate, and takes every later one: the server's challenge (or the
// first answer the credentials earned) ends the connection, and WinINet
// opens a new one for the request that carries them. The credentials must
// not go there before its certificate passed.
TEST(WinHttpCredentials, ANewConnectionGetsNoCredentialsBeforeItsCertificatePassed) {
  const std::string bytes = random_bytes(1000, 11);
  struct row_t {
    const char* name;
    std::wstring item;
    std::function<void(const http::http_target_t&)> transfer;
  };
  const std::vector<row_t> rows = {
      {"download stream", L"swapcert/taken-stream.bin",
       [](const http::http_target_t& t) {
         http::http_download_stream_t stream(t);
         char buffer[10];
         stream.Read(buffer, 10);
       }},
      {"one-shot download", L"swapcert/taken-whole.bin",
       [](const http::http_target_t& t) { http::DownloadHttpFile(t); }},
      {"upload, the challenge ends the connection", L"swapcert/taken-up.bin",
       [&](const http::http_target_t& t) {
         http::http_upload_stream_t stream(t, bytes.size());
         stream.Write(bytes.data(), bytes.size());
         stream.Close(nullptr);
       }},
      {"upload, the empty PUT's answer ends the connection", L"swapcertlater/taken-later.bin",
       [&](const http::http_target_t& t) {
         http::http_upload_stream_t stream(t, bytes.size());
         stream.Write(bytes.data(), bytes.size());
         stream.Close(nullptr);
       }},
  };
  ds::serve("taken-stream.bin", "0123456789");
  ds::serve("taken-whole.bin", "0123456789");
  for (const auto& row : rows) {
    turn_interceptor_back();
    http::http_target_t t = target(row.item);
    t.port = ds::port("SWAP");
    const std::string what = testsupport::what_of([&] { row.transfer(t); });
    EXPECT_THAT(what, HasSubstr("Certificate is unchecked")) << row.name;
    EXPECT_THAT(what, HasSubstr("Certificate validation failure of the HTTPS request to 127.0.0.1.")) << row.name;
    const std::string name = file_name_of(row.item);
    std::size_t taken = 0;
    for (const auto& line : ds::requests_naming(name)) {
      if (!on_second_certificate(line)) continue;
      ++taken;
      EXPECT_FALSE(ds::carries_credentials(line)) << row.name << ": " << line;
    }
    // Else the interceptor never got a connection and the row shows nothing.
    EXPECT_GT(taken, 0u) << row.name;
  }
  turn_interceptor_back();
}

// Once an interceptor holds every new connection, the next transfer's
// first connection is its. WinINet may report the chain it verified first
// for that server name and port rather than the connection's own (wine
// does, for as long as the process keeps that server), so the chain alone
// passes the thumbprint; the connection's own certificate, with other
// validity dates, fails it. (Under wine a certificate with the same
// subject, issuer and dates would still pass.)
TEST(WinHttpCredentials, ALaterTransferThroughTheInterceptorGetsNoCredentials) {
  ds::serve("taken-next.bin", "0123456789");
  turn_interceptor_back();
  auto t = target(L"swapcert/taken-first.bin");
  t.port = ds::port("SWAP");
  EXPECT_THAT(testsupport::what_of([&] { http::DownloadHttpFile(t); }), HasSubstr("Certificate is unchecked"));
  t.itemUrl = ds::item_url(L"taken-next.bin");
  EXPECT_THAT(testsupport::what_of([&] { http::DownloadHttpFile(t); }),
              HasSubstr("Certificate of the connection is not the reported chain's"));
  const auto next = ds::requests_naming("taken-next.bin");
  ASSERT_FALSE(next.empty());
  for (const auto& line : next) {
    EXPECT_TRUE(on_second_certificate(line)) << line;
    EXPECT_FALSE(ds::carries_credentials(line)) << line;
  }
  turn_interceptor_back();
}

// The server itself ends the connection after its challenge, or after the
// empty PUT's answer, and shows the same certificate on the next one: the
// credentials still go only over the connection that was checked, so the
// transfer fails rather than send them on one that was not.
TEST(WinHttpCredentials, AServerEndingTheCheckedConnectionGetsNoCredentialsOnTheNext) {
  const std::string bytes = random_bytes(100, 12);
  ds::serve("ended.bin", "0123456789");
  EXPECT_THAT(testsupport::what_of([] { http::DownloadHttpFile(target(L"swapcert/ended.bin")); }),
              HasSubstr("Certificate is unchecked"));
  const auto download = ds::requests_naming("swapcert/ended.bin");
  ASSERT_EQ(download.size(), 2u);
  for (const auto& line : download) EXPECT_FALSE(ds::carries_credentials(line)) << line;

  EXPECT_THAT(testsupport::what_of([&] {
                http::http_upload_stream_t stream(target(L"swapcertlater/ended-up.bin"), bytes.size());
                stream.Write(bytes.data(), bytes.size());
                stream.Close(nullptr);
              }),
              HasSubstr("Certificate is unchecked"));
  const auto upload = ds::requests_naming("ended-up.bin");
  ASSERT_EQ(upload.size(), 3u);
  EXPECT_TRUE(ds::carries_credentials(upload[1])) << upload[1];
  // The body's request, on the new connection.
  EXPECT_THAT(upload[2], HasSubstr("length=100"));
  EXPECT_FALSE(ds::carries_credentials(upload[2])) << upload[2];
}

// WinINet keeps a connection for the next request to the same server and
// port whatever checks it was opened with, and does not validate it again:
// one that a thumbprint transfer opened with relaxed checks must not carry
// a transfer without a thumbprint (nor its credentials) past the
// validation WinINet would have made of a connection of its own. A suite of
// its own, so a process of its own in the Windows leg.
TEST(WinHttpPooledConnection, AConnectionOpenedForAThumbprintCarriesNoTransferWithoutOne) {
  ds::serve("pooled.bin", "0123456789");
  const std::string bytes = random_bytes(1000, 13);
  struct row_t {
    const char* name;
    std::function<void(const http::http_target_t&)> transfer;
  };
  const std::vector<row_t> rows = {
      {"one-shot download", [](const http::http_target_t& t) { http::DownloadHttpFile(t); }},
      {"download stream",
       [](const http::http_target_t& t) {
         http::http_download_stream_t stream(t);
         char buffer[10];
         stream.Read(buffer, 10);
       }},
      {"upload",
       [&](const http::http_target_t& t) {
         http::http_upload_stream_t stream(t, bytes.size());
         stream.Write(bytes.data(), bytes.size());
         stream.Close(nullptr);
       }},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = "pooled" + std::to_string(++n);
    // The thumbprint transfer passes and leaves its connection to WinINet.
    EXPECT_EQ(testsupport::what_of([&] {
                http::DownloadHttpFile(target(L"tag=" + std::wstring(tag.begin(), tag.end()) + L"/pooled.bin"));
              }),
              testsupport::kNoException);
    const http::http_target_t strict = target(L"tag=" + std::wstring(tag.begin(), tag.end()) + L"s/pooled.bin", "");
    const std::string what = testsupport::what_of([&] { row.transfer(strict); });
    EXPECT_THAT(what, HasSubstr("Certificate of the reused connection is not trusted")) << what;
    EXPECT_THAT(what, HasSubstr("Certificate validation failure of the HTTPS request to 127.0.0.1.")) << what;
    for (const auto& line : ds::requests_naming("tag%3d" + tag + "s/"))
      EXPECT_FALSE(ds::carries_credentials(line)) << line;
  }
}

// Another scheme's challenge goes to WinINet with the user name and
// password as options, which it may keep for later requests: no secret may
// reach a server before its certificate passed, and none in clear after.
TEST(WinHttpCredentials, AnotherSchemesChallengeNeverGetsTheSecret) {
  const std::string basic = "cm9vdDpkcy1zZWNyZXQ=";  // "root:ds-secret"
  struct row_t {
    std::wstring file;
    std::wstring challenge;
  };
  const std::vector<row_t> rows = {
      {L"scheme-ntlm.bin", L"NTLM"},
      {L"scheme-negotiate.bin", L"Negotiate"},
      {L"scheme-digest.bin", L"Digest realm=\"datastore\", nonce=\"0a1b\", qop=\"auth\""},
  };
  for (const auto& row : rows) {
    const std::string file = file_name_of(row.file);
    ds::serve(file, "0123456789");
    // The right thumbprint first, so that whatever WinINet keeps is there.
    testsupport::what_of([&] { http::DownloadHttpFile(target(L"challenge=" + row.challenge + L"/" + row.file)); });
    EXPECT_THAT(testsupport::what_of([&] {
                  http::DownloadHttpFile(
                      target(L"challenge=" + row.challenge + L"/tag=wrong/" + row.file, wrong_thumbprint()));
                }),
                HasSubstr("Certificate is invalid"))
        << file;
    for (const auto& line : ds::requests_naming(file)) {
      EXPECT_THAT(line, testing::Not(HasSubstr(basic))) << line;
      EXPECT_THAT(line, testing::Not(HasSubstr(ds::kPassword))) << line;
      if (line.find("tag%3dwrong") != std::string::npos) {
        EXPECT_FALSE(ds::carries_credentials(line)) << line;
      }
    }
  }
}

}  // namespace
