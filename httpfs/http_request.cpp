// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfs/http_request.h"

#include "core/win/windows_api.h"
#include <wincrypt.h>
#include <wininet.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/base64.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "core/util/secure_zero.h"
#include "core/util/text_conv.h"
#include "httpfs/cs/x509_chain.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace fslib::httpfs {

namespace {

constexpr int kSendAttempts = 30;
constexpr DWORD kSecurityFlagsRelaxed = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                        SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION;
constexpr DWORD kDrainPiece = 1024;
// Answers only discarded are challenges and short status pages; a server
// that keeps sending is not read for good.
constexpr std::uint64_t kMaxDrainBytes = 1 << 20;
constexpr DWORD kContentLengthBufferChars = 1024;
constexpr std::uint32_t kStatusDenied = 401;
// Room for the scheme and more of a request's URL.
constexpr std::size_t kUrlBufferChars = 1024;
constexpr DWORD kMaxUrlBytes = 1 << 20;
// A server's challenges looked at for Basic, and the room for one.
constexpr DWORD kMaxChallenges = 16;
constexpr std::size_t kChallengeChars = 1024;

std::int32_t last_error() { return static_cast<std::int32_t>(::GetLastError()); }

bool is_certificate_error(DWORD code) {
  return code == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED || code == ERROR_INTERNET_INVALID_CA ||
         code == ERROR_INTERNET_SEC_CERT_REV_FAILED;
}

// One send of either form with the retries on certificate errors; `attempt`
// makes one call and reports its success.
template <class Attempt>
void send_with_retries(const inet_handle_t& request, const std::string& expectedThumbprint, const char* failure,
                       Attempt attempt) {
  DWORD code = 0;
  for (int i = 0; i < kSendAttempts; ++i) {
    if (attempt()) return;
    code = ::GetLastError();
    // The thumbprint test that follows every send decides whether the
    // answer is used; the request goes without credentials until it passed.
    if (expectedThumbprint.empty() || !is_certificate_error(code)) break;
    RelaxCertificateChecks(request);
  }
  throw exc::win_sys_exc_t(failure, static_cast<std::int32_t>(code));
}

std::string without_colons(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  return text;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::wstring fixed_status_text(std::uint32_t code) {
  switch (code) {
    case 400: return L"invalid syntax";
    case 401: return L"access denied";
    case 407: return L"proxy authentication required";
    case 500: return L"internal server error";
    default: return std::to_wstring(code);
  }
}

// The first position of `separator` in `text`, ASCII case ignored.
std::size_t find_ignoring_case(const std::wstring& text, const std::wstring& separator, std::size_t from) {
  auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), separator.begin(),
                                 separator.end(), [&](wchar_t a, wchar_t b) { return lower(a) == lower(b); });
  return found == text.end() ? std::wstring::npos : static_cast<std::size_t>(found - text.begin());
}

void set_text_option(const inet_handle_t& request, DWORD option, const std::string& value, const char* failure) {
  std::wstring wide = util::mbstr_to_wstr(value);
  const BOOL set = ::InternetSetOptionW(request.Get(), option, wide.data(), static_cast<DWORD>(wide.size()));
  const DWORD code = ::GetLastError();
  std::fill(wide.begin(), wide.end(), L'\0');
  if (!set) throw exc::win_sys_exc_t(failure, static_cast<std::int32_t>(code));
}

// Whether the request was opened for TLS. The security flags say so only
// while the request holds its connection: WinINet may hand a connection
// back to its pool once a response has been read whole (wine does), after
// which the flags lack SECURITY_FLAG_SECURE although the request went over
// TLS; its URL keeps the scheme.
bool is_https_request(const inet_handle_t& request) {
  std::vector<wchar_t> url(kUrlBufferChars, L'\0');
  DWORD size = static_cast<DWORD>(url.size() * sizeof(wchar_t));
  if (!::InternetQueryOptionW(request.Get(), INTERNET_OPTION_URL, url.data(), &size)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > kMaxUrlBytes) return false;
    url.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(url.size() * sizeof(wchar_t));
    if (!::InternetQueryOptionW(request.Get(), INTERNET_OPTION_URL, url.data(), &size)) return false;
  }
  static const std::wstring kHttps = L"https:";
  const std::wstring text(url.data(), std::min<std::size_t>(size / sizeof(wchar_t), url.size()));
  return text.size() >= kHttps.size() && find_ignoring_case(text, kHttps, 0) == 0;
}

// Whether one of the response's challenges is for Basic authentication.
bool offers_basic(const inet_handle_t& request) {
  static const std::wstring kBasic = L"basic";
  for (DWORD index = 0; index < kMaxChallenges;) {
    std::vector<wchar_t> challenge(kChallengeChars, L'\0');
    DWORD size = static_cast<DWORD>(challenge.size() * sizeof(wchar_t));
    const DWORD asked = index;
    if (!::HttpQueryInfoW(request.Get(), HTTP_QUERY_WWW_AUTHENTICATE, challenge.data(), &size, &index)) {
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
      // Too long to be looked at: the next one.
      index = asked + 1;
      continue;
    }
    const std::wstring text(challenge.data(), std::min<std::size_t>(size / sizeof(wchar_t), challenge.size()));
    if (find_ignoring_case(text, kBasic, 0) == 0 &&
        (text.size() == kBasic.size() || text[kBasic.size()] == L' ' || text[kBasic.size()] == L'\t')) {
      return true;
    }
    if (index == asked) return false;
  }
  return false;
}

void add_basic_authorization(const inet_handle_t& request, const std::string& userName, const std::string& password) {
  std::string pair = userName + ":" + password;
  std::string header = "Authorization: Basic " + util::base64_encode(pair.data(), pair.size()) + "\r\n";
  const BOOL added = ::HttpAddRequestHeadersA(request.Get(), header.c_str(), static_cast<DWORD>(header.size()),
                                              HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  const DWORD code = ::GetLastError();
  util::secure_zero(pair.data(), pair.size());
  util::secure_zero(header.data(), header.size());
  if (!added) throw exc::win_sys_exc_t("Failed to add the credentials to the HTTP request.", static_cast<std::int32_t>(code));
}

// The validity dates of a certificate, all a connection tells of its own.
struct validity_t {
  FILETIME start;
  FILETIME expiry;
};

// Watches one send of a request, with a thumbprint expected. It keeps the
// validity dates of the certificate of the connection the request is
// written to, since WinINet may report the chain it verified first for that
// server name and port rather than this connection's (wine keeps it for as
// long as the process keeps the server). For a request that carries
// credentials it also keeps them off a connection WinINet opens during the
// send: that one has not been checked, and WinINet writes the request's
// headers only once it stands, so a header taken off when it starts
// connecting never reaches it.
class send_watch_t {
 public:
  send_watch_t(const inet_handle_t& request, bool credentialed)
      : m_request(request.Get()), m_credentialed(credentialed) {
    set_context(reinterpret_cast<DWORD_PTR>(this));
    if (::InternetSetStatusCallbackW(m_request, &send_watch_t::on_status) == INTERNET_INVALID_STATUS_CALLBACK) {
      const std::int32_t code = last_error();
      set_context(0);
      throw exc::win_sys_exc_t("Failed to watch the connections of the HTTP request.", code);
    }
  }
  ~send_watch_t() {
    ::InternetSetStatusCallbackW(m_request, nullptr);
    try {
      set_context(0);
    } catch (const std::exception&) {
    }
  }
  send_watch_t(const send_watch_t&) = delete;
  send_watch_t& operator=(const send_watch_t&) = delete;

  // Whether a connection was opened for a request with credentials, which
  // were then kept off it.
  bool Opened() const { return m_opened; }
  // Whether WinINet opened a connection during the send, rather than
  // writing to one it held or kept from an earlier request.
  bool Connected() const { return m_connected; }
  // The certificate of the connection last written to, when it told.
  const std::optional<validity_t>& Written() const { return m_written; }

 private:
  void set_context(DWORD_PTR context) {
    if (!::InternetSetOptionW(m_request, INTERNET_OPTION_CONTEXT_VALUE, &context, sizeof(context)))
      throw exc::win_sys_exc_t("Failed to watch the connections of the HTTP request.", last_error());
  }

  // Called by WinINet on the sending thread, inside the send.
  static void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    if (context == 0) return;
    auto* watch = reinterpret_cast<send_watch_t*>(context);
    if (status == INTERNET_STATUS_CONNECTING_TO_SERVER) {
      watch->m_connected = true;
      if (!watch->m_credentialed) return;
      watch->m_opened = true;
      // An empty value with REPLACE removes the header.
      ::HttpAddRequestHeadersA(handle, "Authorization:", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_REPLACE);
    } else if (status == INTERNET_STATUS_SENDING_REQUEST) {
      // The connection stands, its handshake done. The structure's texts
      // follow the build's character width, as does the generic call.
      INTERNET_CERTIFICATE_INFO info{};
      DWORD size = sizeof(info);
      if (!::InternetQueryOption(handle, INTERNET_OPTION_SECURITY_CERTIFICATE_STRUCT, &info, &size)) {
        watch->m_written.reset();
        return;
      }
      for (void* text : {static_cast<void*>(info.lpszSubjectInfo), static_cast<void*>(info.lpszIssuerInfo),
                         static_cast<void*>(info.lpszProtocolName), static_cast<void*>(info.lpszSignatureAlgName),
                         static_cast<void*>(info.lpszEncryptionAlgName)}) {
        if (text != nullptr) ::LocalFree(text);
      }
      watch->m_written = validity_t{info.ftStart, info.ftExpiry};
    }
  }

  HINTERNET m_request;
  bool m_credentialed;
  bool m_opened = false;
  bool m_connected = false;
  std::optional<validity_t> m_written;
};

// Whether the reported chain's server certificate has these dates; a chain
// that cannot be read is left to CheckServerCertificate.
bool chain_leaf_has(const inet_handle_t& request, const validity_t& dates) {
  PCCERT_CHAIN_CONTEXT context = nullptr;
  DWORD size = sizeof(context);
  if (!::InternetQueryOptionA(request.Get(), INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &context, &size) ||
      context == nullptr) {
    return true;
  }
  bool same = true;
  if (context->cChain > 0 && context->rgpChain[0]->cElement > 0) {
    const CERT_INFO* leaf = context->rgpChain[0]->rgpElement[0]->pCertContext->pCertInfo;
    same = ::CompareFileTime(&leaf->NotBefore, &dates.start) == 0 &&
           ::CompareFileTime(&leaf->NotAfter, &dates.expiry) == 0;
  }
  ::CertFreeCertificateChain(context);
  return same;
}

// The check WinINet makes of a connection it opens without relaxed flags,
// made of the chain it reports for the request: trusted up to a root, for
// the server's name, within its dates (revocation as WinINet leaves it).
void check_chain_trusted(const inet_handle_t& request, const std::string& serverName) {
  PCCERT_CHAIN_CONTEXT context = nullptr;
  DWORD size = sizeof(context);
  if (!::InternetQueryOptionA(request.Get(), INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &context, &size) ||
      context == nullptr) {
    throw InvalidCertificateException("Certificate is missing");
  }
  struct release_t {
    PCCERT_CHAIN_CONTEXT context;
    ~release_t() { ::CertFreeCertificateChain(context); }
  } release{context};
  std::wstring name = util::mbstr_to_wstr(serverName);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof(para);
  para.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, context, &para, &status))
    throw exc::win_sys_exc_t("Failed to verify the certificate chain of the HTTPS connection.", last_error());
  if (status.dwError != 0) {
    throw InvalidCertificateException(util::str_format("Certificate of the reused connection is not trusted (error %1)",
                                                       util::to_hex_str(static_cast<std::uint32_t>(status.dwError))));
  }
}

// A plain HTTP request has no certificate to watch (asking one of its
// connection crashes wine's WinINet).
// Without an expected thumbprint WinINet validates the certificate of a
// connection it opens for the request before it writes the request. A
// connection it kept from an earlier request it does not validate again,
// and that one may have been opened with relaxed checks for a thumbprint
// transfer (WinINet pools connections by server and port alone, and keeps
// one whatever the request asked, for as long as the server does): the
// send fails unless its chain, tied to the connection by its dates, passes
// that same validation.
// With a thumbprint, the send fails on a connection opened for credentials
// (it went without them, and its certificate cannot be checked afterwards:
// the chain WinINet reports may be another connection's), and on a
// connection whose certificate is not the reported chain's.
template <class Send>
void send_watched(const inet_handle_t& request, const std::string& serverName, const std::string& expectedThumbprint,
                  bool credentialed, Send send) {
  if (!is_https_request(request)) {
    send();
    return;
  }
  const bool pinned = !expectedThumbprint.empty();
  bool opened = false;
  bool connected = false;
  std::optional<validity_t> written;
  {
    send_watch_t watch(request, pinned && credentialed);
    send();
    opened = watch.Opened();
    connected = watch.Connected();
    written = watch.Written();
  }
  try {
    if (opened) {
      throw InvalidCertificateException(
          "Certificate is unchecked: the credentials needed a new connection after the check");
    }
    if (pinned || !connected) {
      if (written && !chain_leaf_has(request, *written))
        throw InvalidCertificateException("Certificate of the connection is not the reported chain's");
    }
    if (!pinned && !connected) check_chain_trusted(request, serverName);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Certificate validation failure of the HTTPS request to %1.", serverName, e);
  }
}

}  // namespace

void SendRequest(const inet_handle_t& request, const std::string&, const std::string& expectedThumbprint) {
  logging::channels::fs().info("Sending HTTP request.");
  send_with_retries(request, expectedThumbprint, "Failed to send HTTP GET request.",
                    [&] { return ::HttpSendRequestA(request.Get(), nullptr, 0, nullptr, 0) != FALSE; });
}

void SendRequestEx(const inet_handle_t& request, _INTERNET_BUFFERSW& buffers, const std::string&,
                   const std::string& expectedThumbprint) {
  try {
    logging::channels::fs().info("Sending HTTP request (extended).");
    send_with_retries(request, expectedThumbprint, "Failed to send extended HTTP request.", [&] {
      return ::HttpSendRequestExW(request.Get(), &buffers, nullptr, HSR_INITIATE, 0) != FALSE;
    });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send extended HTTP request.", e);
  }
}

credentials_t SendRequestWithCredentials(const inet_handle_t& request, const std::string& serverName,
                                         const std::string& expectedThumbprint, const std::string& userName,
                                         const std::string& password) {
  if (!expectedThumbprint.empty()) RelaxCertificateChecks(request);
  send_watched(request, serverName, expectedThumbprint, false,
               [&] { SendRequest(request, serverName, expectedThumbprint); });
  CheckServerCertificate(request, serverName, expectedThumbprint);
  if (QueryStatus(request).first != kStatusDenied) return credentials_t::none;
  DrainResponse(request);
  // The header of our own for Basic: credentials handed to WinINet would be
  // kept for the process and sent unasked to the next server of that
  // address, before its certificate is checked.
  const credentials_t how = offers_basic(request) ? credentials_t::basic : credentials_t::winInet;
  AddCredentials(request, how, userName, password);
  send_watched(request, serverName, expectedThumbprint, true,
               [&] { SendRequest(request, serverName, expectedThumbprint); });
  CheckServerCertificate(request, serverName, expectedThumbprint);
  return how;
}

void SendRequestExOnCheckedConnection(const inet_handle_t& request, _INTERNET_BUFFERSW& buffers,
                                      const std::string& serverName, const std::string& expectedThumbprint,
                                      bool credentialed) {
  send_watched(request, serverName, expectedThumbprint, credentialed,
               [&] { SendRequestEx(request, buffers, serverName, expectedThumbprint); });
}

void AddCredentials(const inet_handle_t& request, credentials_t how, const std::string& userName,
                    const std::string& password) {
  if (how == credentials_t::basic) {
    add_basic_authorization(request, userName, password);
  } else if (how == credentials_t::winInet) {
    set_text_option(request, INTERNET_OPTION_USERNAME, userName, "Failed to set the user name of the HTTP request.");
    set_text_option(request, INTERNET_OPTION_PASSWORD, password, "Failed to set the password of the HTTP request.");
  }
}

std::pair<std::uint32_t, std::wstring> QueryStatus(const inet_handle_t& request) {
  try {
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!::HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
      throw exc::win_sys_exc_t("Failed to query status code.", last_error());
    if (code == 200) return {code, L"ok"};
    DWORD textSize = 0;
    if (!::HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_TEXT, nullptr, &textSize, nullptr) &&
        ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      // The size is in bytes; one character more for the terminator.
      std::vector<wchar_t> text(textSize / sizeof(wchar_t) + 1, L'\0');
      DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      if (::HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_TEXT, text.data(), &bytes, nullptr))
        return {code, std::wstring(text.data(), std::min<std::size_t>(bytes / sizeof(wchar_t), text.size()))};
    }
    return {code, fixed_status_text(code)};
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve HTTP request status.", e);
  }
}

std::int64_t QueryContentLength(const inet_handle_t& request) {
  try {
    wchar_t buffer[kContentLengthBufferChars] = {};
    DWORD size = kContentLengthBufferChars;
    if (!::HttpQueryInfoW(request.Get(), HTTP_QUERY_CONTENT_LENGTH, buffer, &size, nullptr))
      throw exc::win_sys_exc_t(last_error());
    const std::string text = util::wstr_to_mbstr(std::wstring(buffer, std::min<DWORD>(size / sizeof(wchar_t),
                                                                                       kContentLengthBufferChars - 1)));
    const std::int64_t length = util::str_to_int64(text);
    // The length sizes reads: a negative one is the server's damage.
    if (length < 0) throw exc::runtime_exc_t("The HTTP server sent a negative Content-Length '%1'.", text);
    return length;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve content-length property of the HTTP request.", e);
  }
}

std::shared_ptr<cs::X509Chain> QueryServerCertChain(const inet_handle_t& request) {
  DWORD flags = 0;
  DWORD size = sizeof(flags);
  if (!::InternetQueryOptionA(request.Get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, &size))
    throw exc::win_sys_exc_t("Failed to query security info.", last_error());
  if ((flags & SECURITY_FLAG_SECURE) == 0 && !is_https_request(request)) return nullptr;
  PCCERT_CHAIN_CONTEXT context = nullptr;
  size = sizeof(context);
  if (!::InternetQueryOptionA(request.Get(), INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &context, &size))
    throw exc::win_sys_exc_t("Failed to query certificate info.", last_error());
  struct release_t {
    PCCERT_CHAIN_CONTEXT context;
    ~release_t() {
      if (context != nullptr) ::CertFreeCertificateChain(context);
    }
  } release{context};
  return cs::X509Chain::Create(context);
}

void CheckServerCertificate(const inet_handle_t& request, const std::string& serverName,
                            const std::string& expectedThumbprint) {
  if (expectedThumbprint.empty()) return;
  try {
    const std::string expected = without_colons(expectedThumbprint);
    const auto chain = QueryServerCertChain(request);
    if (!chain) throw InvalidCertificateException("Certificate is missing");
    const auto& elements = chain->ChainElements()->Elements();
    if (elements.empty()) throw InvalidCertificateException("Certificate is empty");
    // The server's own certificate only: a server may send any certificate
    // it likes after its own, the pinned one included.
    if (!equal_ignoring_ascii_case(elements.front()->Certificate()->Thumbprint(), expected))
      throw InvalidCertificateException("Certificate is invalid");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Certificate validation failure of the HTTPS request to %1.", serverName, e);
  }
}

void RelaxCertificateChecks(const inet_handle_t& request) {
  try {
    DWORD flags = 0;
    DWORD size = sizeof(flags);
    if (!::InternetQueryOptionA(request.Get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, &size))
      throw exc::win_sys_exc_t("Failed to retrieve request option (INTERNET_OPTION_SECURITY_FLAGS).", last_error());
    flags |= kSecurityFlagsRelaxed;
    if (!::InternetSetOptionA(request.Get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
      throw exc::win_sys_exc_t("Failed to update value of the request option (INTERNET_OPTION_SECURITY_FLAGS).",
                               last_error());
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to reset SSL verification flags.", e);
  }
}

void DrainResponse(const inet_handle_t& request) {
  char piece[kDrainPiece];
  std::uint64_t drained = 0;
  for (;;) {
    DWORD read = 0;
    if (!::InternetReadFile(request.Get(), piece, kDrainPiece, &read))
      throw exc::win_sys_exc_t("Failed to read HTTP response.", last_error());
    if (read == 0) return;
    drained += read;
    if (drained > kMaxDrainBytes) {
      throw exc::runtime_exc_t("The HTTP server's answer to discard is longer than '%1' bytes.",
                               std::to_string(kMaxDrainBytes));
    }
  }
}

std::wstring UrlEncode(const std::wstring& text, bool keepSlashes, bool escapeTwice) {
  static const char kDigits[] = "0123456789abcdef";
  const bool twice = escapeTwice && CAgentOptions::Instance().IsVmcQueryEscapeEnabled();
  std::string encoded;
  for (const unsigned char byte : util::wstr_to_utf8(text)) {
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved || (keepSlashes && (byte == '/' || byte == '\\'))) {
      encoded += static_cast<char>(byte);
      continue;
    }
    encoded += '%';
    if (twice) encoded += "25";
    encoded += kDigits[byte >> 4];
    encoded += kDigits[byte & 15];
  }
  return util::utf8_to_wstr(encoded);
}

std::wstring CanonicalizeDatastoreUrl(const std::wstring& url) {
  static const std::wstring kDcPath = L"?dcPath=";
  static const std::wstring kDsName = L"&dsName=";
  const std::size_t dc = find_ignoring_case(url, kDcPath, 0);
  const std::size_t ds = dc == std::wstring::npos ? dc : find_ignoring_case(url, kDsName, dc + kDcPath.size());
  if (ds == std::wstring::npos) {
    logging::channels::fs().info(
        util::str_format("Unable to canonicalize url '%1': url is not an url of HTTP datastore item.",
                         util::wstr_to_utf8(url)));
    return url;
  }
  const std::wstring path = url.substr(0, dc);
  const std::wstring datacenter = url.substr(dc + kDcPath.size(), ds - dc - kDcPath.size());
  const std::wstring datastore = url.substr(ds + kDsName.size());
  return UrlEncode(path, true, false) + kDcPath + UrlEncode(datacenter, true, true) + kDsName +
         UrlEncode(datastore, false, true);
}

}  // namespace fslib::httpfs
