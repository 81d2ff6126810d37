// SPDX-License-Identifier: GPL-3.0-or-later
// 256 MiB down through http_download_stream_t and up through
// http_upload_stream_t, in calls of 1 and 8 MiB, against the datastore browser of
// the tests (tests/fixtures/httpfs/datastore_http.py) started by hand on the
// Linux side, beside `curl -k` of the same file both ways there (the commands in a block comment,
// where a line's closing backslash continues no comment line):
/*
  cd /tmp/ds && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -keyout key.pem -out cert.pem && head -c 268435456 /dev/urandom > files/big.bin &&
  python3 tests/fixtures/httpfs/datastore_http.py --cert cert.pem --key key.pem --root files \
    --log requests.log --ports ports.txt &
  EXTRACT_DATASTORE_PORT=<TLS port> EXTRACT_DATASTORE_SHA1=<sha1> \
    build-win/wine-run build-win/bench/extract_win_bench.exe --benchmark_filter=WinHttp
  curl -sk -u root:ds-secret -o /dev/null 'https://127.0.0.1:<port>/folder/big.bin?dcPath=dc1&dsName=ds1'
  curl -sk -u root:ds-secret -T files/big.bin 'https://127.0.0.1:<port>/folder/up.bin?dcPath=dc1&dsName=ds1'
*/
#include "core/win/windows_api.h"
#include <wininet.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/util/singleton_manager.h"
#include "httpfs/http_streams.h"

namespace {

constexpr std::uint64_t kFile = 256u << 20;

// Null, with the reason given to the benchmark, when the peer is not named.
bool Target(benchmark::State& state, const wchar_t* item, fslib::httpfs::http_target_t& target) {
  static const bool initialised = [] {
    util::CSingletonManager::Init();
    return true;
  }();
  (void)initialised;
  const char* port = std::getenv("EXTRACT_DATASTORE_PORT");
  const char* sha1 = std::getenv("EXTRACT_DATASTORE_SHA1");
  if (port == nullptr || sha1 == nullptr) {
    state.SkipWithError("EXTRACT_DATASTORE_PORT and EXTRACT_DATASTORE_SHA1 name the datastore browser");
    return false;
  }
  target.serverName = "127.0.0.1";
  target.port = std::atoi(port);
  target.userName = "root";
  target.password = "ds-secret";
  target.itemUrl = std::wstring(L"/folder/") + item + L"?dcPath=dc1&dsName=ds1";
  target.expectedThumbprint = sha1;
  return true;
}

void BM_WinHttpDownloadStream(benchmark::State& state) {
  fslib::httpfs::http_target_t target;
  if (!Target(state, L"big.bin", target)) return;
  const std::uint64_t piece = static_cast<std::uint64_t>(state.range(0));
  std::vector<char> buffer(piece);
  for (auto _ : state) {
    fslib::httpfs::http_download_stream_t stream(target);
    if (stream.GetSize() != kFile) {
      state.SkipWithError("the served big.bin is not 256 MiB");
      return;
    }
    for (std::uint64_t done = 0; done < kFile; done += piece) stream.Read(buffer.data(), piece);
    stream.Close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFile));
}
BENCHMARK(BM_WinHttpDownloadStream)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WinHttpUploadStream(benchmark::State& state) {
  fslib::httpfs::http_target_t target;
  if (!Target(state, L"bench-up.bin", target)) return;
  const std::uint64_t piece = static_cast<std::uint64_t>(state.range(0));
  std::vector<char> buffer(piece);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    fslib::httpfs::http_upload_stream_t stream(target, kFile);
    for (std::uint64_t done = 0; done < kFile; done += piece) stream.Write(buffer.data(), piece);
    stream.Close(nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFile));
}
BENCHMARK(BM_WinHttpUploadStream)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under both streams: the same transfers as bare WinINet calls
// on one request (relaxed checks, the credentials sent at once), without
// the streams' certificate test, challenge round or status checks.
struct bare_request_t {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  bare_request_t(const fslib::httpfs::http_target_t& target, const wchar_t* verb, DWORD flags) {
    session = ::InternetOpenW(L"KolvaBackup", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    connection = ::InternetConnectW(session, L"127.0.0.1", static_cast<INTERNET_PORT>(target.port), nullptr, nullptr,
                                    INTERNET_SERVICE_HTTP, 0, 0);
    request = ::HttpOpenRequestW(connection, verb, target.itemUrl.c_str(), nullptr, nullptr, nullptr, flags, 0);
    DWORD security = 0;
    DWORD size = sizeof(security);
    ::InternetQueryOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &security, &size);
    security |= 0x3180;
    ::InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof(security));
    ::HttpAddRequestHeadersA(request, "Authorization: Basic cm9vdDpkcy1zZWNyZXQ=\r\n", static_cast<DWORD>(-1),
                             HTTP_ADDREQ_FLAG_ADD);
  }
  ~bare_request_t() {
    ::InternetCloseHandle(request);
    ::InternetCloseHandle(connection);
    ::InternetCloseHandle(session);
  }
};

constexpr DWORD kBareFlags = INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE |
                             INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;

void BM_WinHttpBareWinInetDownload(benchmark::State& state) {
  fslib::httpfs::http_target_t target;
  if (!Target(state, L"big.bin", target)) return;
  const DWORD piece = static_cast<DWORD>(state.range(0));
  std::vector<char> buffer(piece);
  for (auto _ : state) {
    bare_request_t bare(target, L"GET", kBareFlags);
    if (!::HttpSendRequestA(bare.request, nullptr, 0, nullptr, 0)) {
      state.SkipWithError("the GET failed");
      return;
    }
    std::uint64_t total = 0;
    for (DWORD read = 1; read != 0; total += read) {
      if (!::InternetReadFile(bare.request, buffer.data(), piece, &read)) break;
    }
    if (total != kFile) {
      state.SkipWithError("the GET did not read 256 MiB");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFile));
}
BENCHMARK(BM_WinHttpBareWinInetDownload)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WinHttpBareWinInetUpload(benchmark::State& state) {
  fslib::httpfs::http_target_t target;
  if (!Target(state, L"bench-bare.bin", target)) return;
  const DWORD piece = static_cast<DWORD>(state.range(0));
  std::vector<char> buffer(piece, 'b');
  for (auto _ : state) {
    bare_request_t bare(target, L"PUT", kBareFlags);
    INTERNET_BUFFERSW buffers{};
    buffers.dwStructSize = sizeof(buffers);
    buffers.dwBufferTotal = static_cast<DWORD>(kFile);
    if (!::HttpSendRequestExW(bare.request, &buffers, nullptr, HSR_INITIATE, 0)) {
      state.SkipWithError("the PUT failed");
      return;
    }
    for (std::uint64_t done = 0; done < kFile; done += piece) {
      DWORD written = 0;
      ::InternetWriteFile(bare.request, buffer.data(), piece, &written);
    }
    ::HttpEndRequestA(bare.request, nullptr, HSR_INITIATE, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFile));
}
BENCHMARK(BM_WinHttpBareWinInetUpload)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
