// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfs/http_streams.h"

#include "core/win/windows_api.h"
#include <wininet.h>

#include <algorithm>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/io/mem_stream.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "httpfs/http_request.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace fslib::httpfs {

namespace {

// Moves whole files over WinINet: into memory, through a sequential reader, or out of a sequential
// writer. A transfer goes through open_session, opens its request and sends it with credentials; a
// download tests the status before it takes the body, an upload after the last byte.
// http_upload_stream_t holds its caller to the declared size and passes the bytes to
// http_uploader_t, which works in the order Start, Send, Finish. The verdict on an upload falls in
// Finish, which compares the bytes sent with the declared size and reads the server's answer.
const wchar_t kUserAgent[] = L"KolvaBackup";
// A GET reads the server's file as it is and writes nothing to WinINet's
// disk cache: the files are machines' disks and configurations.
constexpr DWORD kGetFlags = INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE |
                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
// Keep-alive lets the body's request reuse the connection that the empty PUT opened. WinINet may
// still open another one, which is why Start checks the certificate again.
constexpr DWORD kPutFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE |
                            INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
// Added when a thumbprint is expected: the certificate's date and host name then no longer decide.
// Neither flag covers an unknown issuer.
constexpr DWORD kIgnoreCertFlags = INTERNET_FLAG_IGNORE_CERT_DATE_INVALID | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;
// 1 MiB asked for per read; the buffer lives on the heap, as it would fill a default thread stack.
constexpr DWORD kOneShotPiece = 0x100000;
// WinINet's counts are 32-bit.
constexpr std::uint64_t kMaxPiece = 0xFFFFFFFF;
// Zeros of a sparse run go out from one buffer of at most this size.
constexpr std::uint64_t kZeroPiece = 0x100000;
// A block here is one call of Send, whatever its size.
constexpr std::uint32_t kProgressEveryBlocks = 100;
// Bounds the wait for an answer that a server may never give, since it is still expecting the rest
// of the body.
constexpr DWORD kShortBodyAnswerWaitMs = 1000;
constexpr std::int32_t kMinPort = 1;
constexpr std::int32_t kMaxPort = 65535;

// Reads the calling thread's last error, so it belongs right after the failed call: another system
// call in between may overwrite the code.
std::int32_t transfer_error() { return static_cast<std::int32_t>(::GetLastError()); }

std::string url_text(const std::wstring& url) { return util::wstr_to_utf8_safe(url); }

std::string port_text(std::int32_t port) { return std::to_string(port); }

// Session and connection of one transfer. The user name and password stay
// off the connection: SendRequestWithCredentials puts them on a request
// once the server's certificate has passed.
std::wstring open_session(const http_target_t& target, inet_handle_t& session, inet_handle_t& connection) {
  // WinINet takes 16 bits, and 0 for the service's default port: another
  // value would reach another port than the one configured.
  if (target.port < kMinPort || target.port > kMaxPort) {
    // Cast to 16 bits, 65979 would become 443 (65979 - 65536) and connect without complaint.
    throw exc::runtime_exc_t("The port '%1' of server '%2' is not a TCP port (1 to 65535).", port_text(target.port),
                             target.serverName);
  }
  const logging::channel_t& log = logging::channels::fs();
  if (!log.get_log_flag()) log.info(util::str_format("HTTP login: '%1'.", target.userName));
  session.Attach(::InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) throw exc::win_sys_exc_t("Failed to initialize WinInet library.", transfer_error());
  const std::wstring server = util::mbstr_to_wstr(target.serverName);
  // For HTTP this makes a handle and sends nothing yet; an unreachable server shows up when the
  // first request is sent. The null user name and password keep the credentials off the
  // connection.
  connection.Attach(::InternetConnectW(session.Get(), server.c_str(), static_cast<INTERNET_PORT>(target.port), nullptr,
                                       nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) {
    throw exc::win_sys_exc_t("Failed to connect to server '%1', port '%2'.", target.serverName,
                             port_text(target.port), transfer_error());
  }
  // The configured URL may hold spaces and other raw characters; requests must use the returned
  // form, while messages keep the configured one.
  std::wstring canonical = CanonicalizeDatastoreUrl(target.itemUrl);
  log.info(util::str_format("Canonicalized URL is '%1'.", url_text(canonical)));
  return canonical;
}

// Expects an empty `request`, as Attach throws on one that holds a handle. Attaching before the
// test is harmless to the error code: Attach makes no system call, so a failed open still has its
// own last error to report.
void open_request(inet_handle_t& request, const inet_handle_t& connection, const wchar_t* verb,
                  const std::wstring& url, DWORD flags, const char* failure) {
  request.Attach(::HttpOpenRequestW(connection.Get(), verb, url.c_str(), nullptr, nullptr, nullptr, flags, 0));
  if (!request) throw exc::win_sys_exc_t(failure, transfer_error());
}

DWORD get_flags(const http_target_t& target) {
  return kGetFlags | (target.expectedThumbprint.empty() ? 0 : kIgnoreCertFlags);
}

// Flags shared by both PUTs of an upload, so that the empty one and the one with the body reach
// the server under the same terms.
DWORD put_flags(const http_target_t& target) {
  DWORD flags = kPutFlags | (target.expectedThumbprint.empty() ? 0 : kIgnoreCertFlags);
  // Plain HTTP for this one pair. Both parts must match exactly: "LOCALHOST", or "localhost" on
  // port 8080, still goes over TLS, and get_flags has no such exception for downloads.
  if (target.serverName == "localhost" && target.port == 80) flags &= ~static_cast<DWORD>(INTERNET_FLAG_SECURE);
  return flags;
}

// A GET needs exactly 200, because other successes such as 204 (no content) or 206 (partial
// content) do not bring the whole file. A PUT may well be answered 201 or 204, so there the whole
// range 200 to 299 passes.
void expect_status(const inet_handle_t& request, bool anySuccess) {
  const auto [code, text] = QueryStatus(request);
  const bool accepted = anySuccess ? code >= 200 && code <= 299 : code == 200;
  if (!accepted) {
    throw exc::runtime_exc_t("HTTP server returned error code '%1': %2.", std::to_string(code),
                             util::wstr_to_utf8_safe(text));
  }
}

// False just when the server sent no such header. Another failure, such as a value too long for
// the buffer, counts as present, so that the caller goes on to QueryContentLength instead of
// silently dropping the length check.
bool has_content_length(const inet_handle_t& request) {
  wchar_t value[64] = {};
  DWORD size = sizeof(value);
  return ::HttpQueryInfoW(request.Get(), HTTP_QUERY_CONTENT_LENGTH, value, &size, nullptr) ||
         ::GetLastError() != ERROR_HTTP_HEADER_NOT_FOUND;
}

std::string http_path(const std::string& server, std::int32_t port, const std::wstring& url) {
  return "https://" + server + ":" + port_text(port) + "/" + url_text(url);
}

}  // namespace

// Reads piece by piece until WinINet reports the end, then holds the total against the declared
// length. The body is handed out after that test, so a caller gets the complete file or an
// exception.
std::shared_ptr<cnt::array_t<char>> DownloadHttpFile(const http_target_t& target) {
  const std::string port = port_text(target.port);
  const std::string url = url_text(target.itemUrl);
  try {
    logging::trace_t scope(logging::channels::fs(),
                           util::str_format("Downloading file via HTTP, server '%1', port '%2', url '%3'.",
                                            target.serverName, port, url));
    // Locals are destroyed in reverse order, so the request closes before the connection and the
    // session, also when something below throws.
    inet_handle_t session;
    inet_handle_t connection;
    const std::wstring canonical = open_session(target, session, connection);
    inet_handle_t request;
    open_request(request, connection, L"GET", canonical, get_flags(target), "Failed to open 'GET' request");
    SendRequestWithCredentials(request, target.serverName, target.expectedThumbprint, target.userName,
                               target.password);
    expect_status(request, false);
    // A body cut short must not pass as the whole file; one that ends with
    // the connection has no length to compare with.
    const std::int64_t declared = has_content_length(request) ? QueryContentLength(request) : -1;
    io::mem_dev_tt<> body;
    std::vector<char> piece(kOneShotPiece);
    for (;;) {
      DWORD read = 0;
      if (!::InternetReadFile(request.Get(), piece.data(), kOneShotPiece, &read))
        throw exc::win_sys_exc_t(transfer_error());
      // A successful read of zero bytes is how WinINet marks the end of the body; a broken
      // transfer makes the call itself fail.
      if (read == 0) break;
      // Tested before the write, so the buffer never grows past the limit: with 10 bytes of room
      // left, a read of 10 is stored and one of 11 is refused.
      if (body.get_position() + read > kMaxInMemoryDownload) {
        throw exc::runtime_exc_t("The HTTP file is longer than the '%1' bytes a download into memory may hold.",
                                 std::to_string(kMaxInMemoryDownload));
      }
      body.Write(piece.data(), read);
    }
    // The sign test comes first because -1 (no length declared) would turn into a huge unsigned
    // number and fail every such download. A body longer than declared is refused as well.
    if (declared >= 0 && body.get_position() != static_cast<std::uint64_t>(declared)) {
      throw exc::runtime_exc_t("Only '%1' bytes were read except of '%2' from HTTP server.",
                               std::to_string(body.get_position()), std::to_string(declared));
    }
    scope.finish_with_message("File was downloaded");
    return body.get_buffer();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to download file by HTTP, server '%1', port '%2', url '%3'.", target.serverName,
                            port, url, e);
  }
}

// All the network work up to the first body byte happens here. If a step throws, the handle
// members already built are destroyed and close what they hold, without Close being called.
http_download_stream_t::http_download_stream_t(const http_target_t& target)
    : m_serverName(target.serverName), m_port(target.port), m_itemUrl(target.itemUrl) {
  const std::string port = port_text(m_port);
  const std::string url = url_text(m_itemUrl);
  try {
    const logging::channel_t& log = logging::channels::fs();
    log.info(util::str_format(
        "Opening HTTP download stream with sequential read access. Server '%1', port '%2', url '%3'.", m_serverName,
        port, url));
    const std::wstring canonical = open_session(target, m_session, m_connection);
    open_request(m_request, m_connection, L"GET", canonical, get_flags(target), "Failed to open 'GET' request");
    SendRequestWithCredentials(m_request, m_serverName, target.expectedThumbprint, target.userName, target.password);
    expect_status(m_request, false);
    // Asked for without testing that the header is there, unlike in DownloadHttpFile: GetSize has
    // no other source, and the body has not been read yet.
    m_fileSize = QueryContentLength(m_request);
    log.info(util::str_format("Size of the HTTP file to download: '%1'.", std::to_string(m_fileSize)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open HTTP download stream, server '%1', port '%2', url '%3'.", m_serverName,
                            port, url, e);
  }
}

std::string http_download_stream_t::GetPath() const { return http_path(m_serverName, m_port, m_itemUrl); }

// The read position lives in the WinINet request, which hands the body out once and in order; this
// object keeps no offset of its own.
std::uint64_t http_download_stream_t::SeekTo(std::uint64_t) {
  throw exc::runtime_exc_t("http_download_stream_t::SeekTo is not implemented.");
}

// Loops until `size` bytes have arrived, so callers must cut their last read to what GetSize
// leaves. A size of 0 returns 0 without touching the request.
std::uint64_t http_download_stream_t::Read(void* buffer, std::uint64_t size) {
  try {
    // A synchronous read may hand over less than asked before the end of
    // the body; only the end itself makes a read short.
    std::uint64_t done = 0;
    while (done < size) {
      // A 5 GiB read asks for 4294967295 bytes at first, and for the remaining 1073741825 once
      // those have come in.
      const DWORD piece = static_cast<DWORD>(std::min(size - done, kMaxPiece));
      DWORD read = 0;
      if (!::InternetReadFile(m_request.Get(), static_cast<char*>(buffer) + done, piece, &read))
        throw exc::win_sys_exc_t(transfer_error());
      if (read == 0) break;
      done += read;
    }
    // The bytes before the end are already in the caller's buffer and gone from the stream;
    // repeating the read does not bring them back.
    if (done < size) {
      throw exc::runtime_exc_t("Only '%1' bytes were read except of '%2' from HTTP server.", std::to_string(done),
                               std::to_string(size));
    }
    return done;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from HTTP stream '%1', file size '%2'.", GetPath(),
                            std::to_string(m_fileSize), e);
  }
}

// Children before parents: the request was made from the connection, and that from the session. If
// one close throws, the handles after it stay held until the destructor. A second call finds empty
// owners and does nothing.
void http_download_stream_t::Close() {
  try {
    m_request.Close();
    m_connection.Close();
    m_session.Close();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to close HTTP download stream, HTTP file '%1'.", GetPath(), e);
  }
}

http_uploader_t::http_uploader_t(const http_target_t& target, std::uint64_t declaredSize)
    : m_target(target), m_declaredSize(declaredSize) {}

// An exception leaving a destructor would end the process, so a failed Finish is logged here. The
// caller does not learn of it; whoever needs the outcome must call Finish first. The last call
// also covers a Start that failed before m_request was set.
http_uploader_t::~http_uploader_t() {
  if (m_request) {
    try {
      Finish();
    } catch (const std::exception& e) {
      logging::channels::fs().warning_exc("Failed to finish request sending during destructor.", e);
    }
  }
  close_all_quietly();
}

// Releases what is held after a failure, when another exception may already be on its way. Each
// close has its own try, so a connection that fails to close does not keep the session from being
// closed.
void http_uploader_t::close_all_quietly() {
  m_request.reset();
  try {
    m_connection.Close();
  } catch (const std::exception&) {
  }
  try {
    m_session.Close();
  } catch (const std::exception&) {
  }
}

// Has to run once before Send, which otherwise finds no request and throws. When it returns, the
// headers are out and the server expects m_declaredSize bytes.
void http_uploader_t::Start() {
  const std::string url = url_text(m_target.itemUrl);
  try {
    logging::trace_t scope(logging::channels::fs(),
                           util::str_format("Initializing HTTP PUT session, '%1:%2/%3'.", m_target.serverName,
                                            port_text(m_target.port), url));
    m_canonicalUrl = open_session(m_target, m_session, m_connection);
    // What the first request found out about credentials is carried to the second, so that the
    // body does not have to go out once just to be met by a challenge.
    credentials_t how = credentials_t::none;
    {
      // The first, empty PUT meets the challenge and the certificate check
      // before any byte of the body goes out.
      inet_handle_t first;
      open_request(first, m_connection, L"PUT", m_canonicalUrl, put_flags(m_target), "Failed to open 'PUT' request");
      how = SendRequestWithCredentials(first, m_target.serverName, m_target.expectedThumbprint, m_target.userName,
                                       m_target.password);
      // The answer is read to its end so that WinINet can use the connection again. Its status is
      // not tested here; the one that counts belongs to the body's request.
      DrainResponse(first);
      // Closed explicitly, because a failure then throws; the destructor would ignore it.
      first.Close();
    }
    // The body goes on a request of its own: on the first one WinINet keeps
    // the empty PUT's answer, which would stand for the body's when the
    // server takes the body and goes without answering.
    auto request = std::make_shared<inet_handle_t>();
    open_request(*request, m_connection, L"PUT", m_canonicalUrl, put_flags(m_target), "Failed to open 'PUT' request");
    // Same condition as in put_flags: WinINet's own checks are relaxed where there is a thumbprint
    // to compare instead.
    if (!m_target.expectedThumbprint.empty()) RelaxCertificateChecks(*request);
    AddCredentials(*request, how, m_target.userName, m_target.password);
    // Set once the request has its credentials. A failure before this line leaves no request, so
    // the destructor skips Finish; after it, the destructor tries to end the request.
    m_request = request;
    m_bytesSent = 0;
    m_blocksSent = 0;
    // The header carries the full 64-bit length as text, which the 32-bit count in
    // INTERNET_BUFFERSW cannot. The two flags together replace a length already set or add one, so
    // the request does not carry two.
    const std::wstring header = L"content-length: " + std::to_wstring(m_declaredSize);
    if (!::HttpAddRequestHeadersW(m_request->Get(), header.c_str(), static_cast<DWORD>(-1),
                                  HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
      throw exc::win_sys_exc_t("Failed to add the content-length header to the HTTP request.", transfer_error());
    }
    INTERNET_BUFFERSW buffers{};
    // Three pointers, seven DWORDs and 4 bytes of padding on 64-bit Windows. A 32-bit build, where
    // the structure takes 40 bytes, stops here.
    static_assert(sizeof(INTERNET_BUFFERSW) == 56);
    buffers.dwStructSize = sizeof(INTERNET_BUFFERSW);
    // Keeps the low 32 bits: a 5 GiB body gives 1 GiB here, while the header above states 5 GiB.
    buffers.dwBufferTotal = static_cast<DWORD>(m_declaredSize);
    SendRequestExOnCheckedConnection(*m_request, buffers, m_target.serverName, m_target.expectedThumbprint,
                                     how != credentials_t::none);
    // The body's request may have gone over a new connection: no byte of
    // the body to a server that fails the check.
    CheckServerCertificate(*m_request, m_target.serverName, m_target.expectedThumbprint);
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start uploading to %1 %2 with HTTP.", m_target.serverName, url, e);
  }
}

// Passes one buffer on in pieces that fit a DWORD. It does not compare with the declared size:
// http_upload_stream_t::Write does that beforehand, and Finish afterwards.
void http_uploader_t::Send(const void* buffer, std::uint64_t size) {
  try {
    if (!m_request) throw exc::runtime_exc_t("The HTTP upload is already finished.");
    std::uint64_t done = 0;
    while (done < size) {
      const DWORD piece = static_cast<DWORD>(std::min(size - done, kMaxPiece));
      DWORD written = 0;
      if (!::InternetWriteFile(m_request->Get(), static_cast<const char*>(buffer) + done, piece, &written))
        throw exc::win_sys_exc_t("Failed to send buffer to server", transfer_error());
      done += piece;
    }
    // Counted after the whole buffer has gone out. A failure halfway leaves the total short of the
    // declared size, so a later Finish reports a cut body, not a success.
    m_bytesSent += size;
    ++m_blocksSent;
    if (m_blocksSent % kProgressEveryBlocks == 0) {
      logging::channels::fs().info(util::str_format("Uploaded to %1: %2 blocks, %3 bytes", m_target.serverName,
                                                    std::to_string(m_blocksSent), std::to_string(m_bytesSent)));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to upload to %1 %2 with HTTP.", m_target.serverName, url_text(m_target.itemUrl),
                            e);
  }
}

// Ends the request, checks the certificate, then judges the status. The inner try describes
// failures of the exchange; the outer one also covers the closes and releases the handles before
// the exception leaves.
void http_uploader_t::Finish() {
  if (!m_request) return;
  const std::string url = url_text(m_target.itemUrl);
  try {
    try {
      // A body short of its length never counts as an upload: the server
      // waits for the rest, or may keep the cut file. The request is still
      // ended, with a short wait, so that its connection ends with it and
      // is not handed to the next request, whose bytes would then complete
      // this body.
      if (m_bytesSent != m_declaredSize) {
        // The results of the next two calls are ignored: the upload has failed whatever they
        // return, and the exception below says why.
        DWORD wait = kShortBodyAnswerWaitMs;
        ::InternetSetOptionW(m_request->Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &wait, sizeof(wait));
        ::HttpEndRequestA(m_request->Get(), nullptr, HSR_INITIATE, 0);
        throw exc::runtime_exc_t("Only '%1' bytes of the declared '%2' were sent to the HTTP server.",
                                 std::to_string(m_bytesSent), std::to_string(m_declaredSize));
      }
      logging::channels::fs().info("Finishing sending of request.");
      // Waits for the server's answer, so the status can be read after this call and not before.
      if (!::HttpEndRequestA(m_request->Get(), nullptr, HSR_INITIATE, 0))
        throw exc::win_sys_exc_t("Failed to end request", transfer_error());
      CheckServerCertificate(*m_request, m_target.serverName, m_target.expectedThumbprint);
      DrainResponse(*m_request);
      expect_status(*m_request, true);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to finish sending request to %1 %2 with HTTP.", m_target.serverName, url, e);
    }
    // The handles are closed one by one so that a failure reaches the caller. With m_request gone,
    // a later Finish or the destructor sends nothing more.
    m_request.reset();
    m_connection.Close();
    m_session.Close();
  } catch (const std::exception& e) {
    close_all_quietly();
    exc::rethrow_with_trace("Failed to finish uploading to %1 %2 with HTTP.", m_target.serverName, url, e);
  }
}

http_upload_stream_t::http_upload_stream_t(const http_target_t& target, std::uint64_t declaredSize)
    : m_serverName(target.serverName),
      m_port(target.port),
      m_itemUrl(target.itemUrl),
      m_declaredSize(declaredSize),
      m_uploader(std::make_shared<http_uploader_t>(target, declaredSize)) {
  // Exactly 2199023255551 bytes still pass. The uploader exists by now, but its constructor does
  // no network work, so a refusal here leaves nothing to undo on the server.
  if (declaredSize > kMaxHttpUploadSize) {
    throw exc::runtime_exc_t("File is too big for HTTP upload. File size '%1', URL '%2'.",
                             std::to_string(declaredSize), url_text(m_itemUrl));
  }
  m_uploader->Start();
}

std::uint64_t http_upload_stream_t::Seek(std::uint64_t) {
  throw exc::runtime_exc_t("HTTP upload stream does not support seek operations.");
}

std::uint64_t http_upload_stream_t::Write(const void* buffer, std::uint64_t size) {
  // Written as a subtraction because m_bytesAccepted + size could wrap for a huge size, while
  // m_bytesAccepted never exceeds m_declaredSize. With 100 declared and 90 accepted, 10 more bytes
  // pass and 11 are refused.
  if (size > m_declaredSize - m_bytesAccepted) {
    throw exc::runtime_exc_t("The size of the actual data to upload (%1) exceeds the declared file size (%2).",
                             std::to_string(m_bytesAccepted + size), std::to_string(m_declaredSize));
  }
  // Counted before sending, so bytes of a failed Send stay counted here but not in the uploader; a
  // retry cannot make up for them.
  m_bytesAccepted += size;
  m_uploader->Send(buffer, size);
  return size;
}

// A run of 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB. The limit is tested per piece, so a run
// that is too long may have sent its first pieces before Write refuses one. A size of 0 sends
// nothing.
std::uint64_t http_upload_stream_t::WriteZeroes(std::uint64_t size) {
  const std::vector<char> zeros(static_cast<std::size_t>(std::min(size, kZeroPiece)), '\0');
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t piece = std::min<std::uint64_t>(size - done, zeros.size());
    Write(zeros.data(), piece);
    done += piece;
  }
  return size;
}

std::string http_upload_stream_t::GetPath() const { return http_path(m_serverName, m_port, m_itemUrl); }

// This is where a caller learns whether the server took the file. If the stream is dropped without
// Close, the uploader's destructor still finishes the request, but a failure just reaches the log.
void http_upload_stream_t::Close(const finalize_arg_t&) { m_uploader->Finish(); }

}  // namespace fslib::httpfs
