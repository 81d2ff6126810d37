// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>

#include <boost/make_shared.hpp>

#include "core/exc/exceptions.h"
#include "core/synch/stop_evt.h"
#include "core/synch/stop_evt_collection.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/log.h"
#include "net/ssl_connection.h"
#include "net/system_trust.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection_stream.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/vi_retry.h"
#include "vsphere/wait_seam.h"

namespace kolvavi {

namespace detail {

// The time limits of the call under way, for the SOAP library's hooks; the
// context's user pointer leads to them.
struct soap_call_limits_t {
  using clock_t = std::chrono::steady_clock;
  // Set when the request is posted: the call's time runs from there.
  clock_t::time_point start{};
  // Negative: none.
  std::int64_t callBudgetMs = -1;
  std::int64_t receiveTimeoutMs = -1;
};

}  // namespace detail

namespace {

using detail::soap_call_limits_t;

// The connection's own requests: run without a new login between attempts.
class vi_internal_operation_t {
 public:
  virtual void Execute(connection_t& connection) = 0;
  virtual std::string GetName() const = 0;

 protected:
  ~vi_internal_operation_t() = default;
};

void run_internal_operation(vi_internal_operation_t& operation, connection_t& connection) {
  detail::run_attempts(
      2,
      [&] {
        connection.Synchronize();
        operation.Execute(connection);
      },
      [&] { return operation.GetName(); }, {});
}

// RetrieveServiceContent and RetrieveInternalContent: a call on the service
// instance whose reply's returnval goes to the target.
template <class Response, class Record>
class op_get_content_t : public vi_internal_operation_t {
 public:
  using call_t = int (VimBindingProxy::*)(ns2__ThisRequestType*, Response&);
  op_get_content_t(Record** target, call_t call, const char* failure, const char* name)
      : m_target(target), m_call(call), m_failure(failure), m_name(name) {}
  void Execute(connection_t& connection) override {
    VimBindingProxy& proxy = connection.GetProxy();
    ns2__ManagedObjectReference instance = make_service_instance_ref();
    ns2__ThisRequestType request;
    request._USCOREthis = &instance;
    Response response;
    if ((proxy.*m_call)(&request, response) != SOAP_OK) throw soap_exc_t(m_failure, proxy);
    *m_target = response.returnval;
  }
  std::string GetName() const override { return m_name; }

 private:
  Record** m_target;
  call_t m_call;
  const char* m_failure;
  const char* m_name;
};

op_get_content_t<_ns2__RetrieveServiceContentResponse, ns2__ServiceContent> op_get_service_content(
    ns2__ServiceContent** target) {
  return {target, &VimBindingProxy::RetrieveServiceContent, "Cannot get service content.", "GetServiceContent"};
}

op_get_content_t<_ns2__RetrieveInternalContentResponse, ns2__InternalServiceInstanceContent>
op_get_internal_service_content(ns2__InternalServiceInstanceContent** target) {
  return {target, &VimBindingProxy::RetrieveInternalContent, "Cannot get internal service content.",
          "GetIntServiceContent"};
}

class op_login_t : public vi_internal_operation_t {
 public:
  op_login_t(const std::string* login, const std::string* password, std::string* sessionKey)
      : m_login(login), m_password(password), m_sessionKey(sessionKey) {}
  void Execute(connection_t& connection) override {
    VimBindingProxy& proxy = connection.GetProxy();
    ns2__ServiceContent* content = connection.GetServiceContent();
    ns2__LoginRequestType request;
    request._USCOREthis = content->sessionManager;
    request.userName = *m_login;
    request.password = *m_password;
    _ns2__LoginResponse response;
    if (content->sessionManager == nullptr || proxy.Login(&request, response) != SOAP_OK)
      throw soap_exc_t("Cannot authenticate user.", proxy);
    if (response.returnval != nullptr && response.returnval->key != nullptr) *m_sessionKey = *response.returnval->key;
  }
  std::string GetName() const override { return "GetIntenalContentEx"; }

 private:
  const std::string* m_login;
  const std::string* m_password;
  std::string* m_sessionKey;
};

class op_logout_t : public vi_internal_operation_t {
 public:
  void Execute(connection_t& connection) override {
    ns2__ServiceContent* content = connection.GetServiceContent();
    if (content->sessionManager == nullptr) return;
    ns2__ThisRequestType request;
    request._USCOREthis = content->sessionManager;
    _ns2__LogoutResponse response;
    // A refused logout changes nothing for this side.
    connection.GetProxy().Logout(&request, response);
  }
  std::string GetName() const override { return "logout"; }
};

using parse_header_t = int (*)(struct soap*, const char*, const char*);
std::atomic<parse_header_t> g_libraryParseHeader{nullptr};

// The library reads a reply up to its receive limit only as the bytes come:
// a reply announcing more would be waited for until the receive time-out.
int ParseHeaderWithinLimit(struct soap* context, const char* key, const char* value) {
  if (key != nullptr && value != nullptr && soap_tag_cmp(key, "Content-Length") == 0) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long length = std::strtoull(value, &end, 10);
    if (errno != 0 || end == value || length > kMaxReplyBytes) {
      // The context keeps pointers to the texts: they are allocated in it.
      const std::string detail = "The reply announces " + std::string(value) + " bytes; at most " +
                                 util::to_str(kMaxReplyBytes) + " are read.";
      return soap_set_receiver_error(context, soap_strdup(context, "Reply too large"),
                                     soap_strdup(context, detail.c_str()), SOAP_LENGTH);
    }
  }
  return g_libraryParseHeader.load()(context, key, value);
}

using post_t = int (*)(struct soap*, const char*, const char*, int, const char*, const char*, ULONG64);
using recv_t = size_t (*)(struct soap*, char*, size_t);
std::atomic<post_t> g_libraryPost{nullptr};
std::atomic<recv_t> g_libraryRecv{nullptr};

soap_call_limits_t* limits_of(struct soap* context) { return static_cast<soap_call_limits_t*>(context->user); }

int PostStartingTheCall(struct soap* context, const char* endpoint, const char* host, int port, const char* path,
                        const char* action, ULONG64 count) {
  if (soap_call_limits_t* limits = limits_of(context)) limits->start = soap_call_limits_t::clock_t::now();
  return g_libraryPost.load()(context, endpoint, host, port, path, action, count);
}

std::int64_t ms_since(soap_call_limits_t::clock_t::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(soap_call_limits_t::clock_t::now() - start).count();
}

// The library waits for each piece of a reply up to its receive time-out; that bounds a silent
// peer but not one that trickles. Its waits run here in slices of at most a second: between them
// a stop event of the process ends the call, and so does the end of the call's own time. The
// receive time-out itself keeps its meaning.
size_t RecvWithinTheCall(struct soap* context, char* buffer, size_t length) {
  const recv_t library = g_libraryRecv.load();
  soap_call_limits_t* limits = limits_of(context);
  if (limits == nullptr) return library(context, buffer, length);
  const auto waitStart = soap_call_limits_t::clock_t::now();
  for (;;) {
    if (const auto stop = synch::find_signalled_stop_evt()) {
      soap_set_receiver_error(context, "Stopped", soap_strdup(context, stop->GetReason().c_str()), SOAP_EOF);
      return 0;
    }
    constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
    const std::int64_t callLeft = limits->callBudgetMs < 0 ? kNone : limits->callBudgetMs - ms_since(limits->start);
    if (callLeft <= 0) {
      const std::string detail =
          "The reply did not complete within [" + util::to_str(limits->callBudgetMs) + "] ms of the request.";
      soap_set_receiver_error(context, "Reply time limit", soap_strdup(context, detail.c_str()), SOAP_EOF);
      return 0;
    }
    const std::int64_t waitLeft = limits->receiveTimeoutMs < 0 ? kNone : limits->receiveTimeoutMs - ms_since(waitStart);
    // In the wait's last slice the library's verdict on a silent peer stands.
    const bool lastSlice = waitLeft <= synch::kStopPollMs && waitLeft <= callLeft;
    const std::int64_t slice =
        std::max<std::int64_t>(std::min<std::int64_t>({waitLeft, callLeft, synch::kStopPollMs}), 1);
    const int saved = context->recv_timeout;
    // Negative: microseconds.
    context->recv_timeout = static_cast<int>(-slice * 1000);
    const auto sliceStart = soap_call_limits_t::clock_t::now();
    const size_t got = library(context, buffer, length);
    context->recv_timeout = saved;
    if (got > 0 || lastSlice) return got;
    // An end or a failure comes back before the slice is over; a slice that ran out, only after.
    if (ms_since(sliceStart) + 10 < slice || detail::stream_ended(context->socket)) return 0;
  }
}

void InitTlsOnce() {
  static std::once_flag once;
  std::call_once(once, [] { soap_ssl_init(); });
}

}  // namespace

void throw_invalid_state(const connection_t& connection) {
  throw exc::runtime_exc_t(util::str_format("Connection to '%1' is in invalid state.", connection.GetLastEndpoint()));
}

connection_t::connection_t(const std::string& host, const std::string& login, const std::string& password)
    : connection_t(host, kDefaultSdkPort, login, password) {}

connection_t::connection_t(const std::string& host, std::int32_t port, const std::string& login,
                           const std::string& password)
    : connection_t(host, port, login, password, std::string()) {}

connection_t::connection_t(const std::string& host, std::int32_t port, const std::string& login,
                           const std::string& password, const std::string& thumbprint)
    : m_proxy(std::make_unique<VimBindingProxy>(SOAP_C_UTFSTRING)),
      m_limits(std::make_unique<detail::soap_call_limits_t>()),
      m_host(host),
      m_port(port),
      m_login(login),
      m_password(password) {
  try {
    if (!thumbprint.empty()) m_pin = net::ssl::ParseThumbprint(thumbprint);
    Login();
  } catch (...) {
    Release();
    throw;
  }
}

connection_t::~connection_t() {
  try {
    if (m_loggedIn) Logout();
  } catch (const std::exception& e) {
    logging::channels::general().error_exc("Failed to close SOAP connection", e);
  }
  Release();
}

void connection_t::Release() noexcept {
  // The records of the context; its socket and TLS state go with the proxy.
  m_proxy->destroy();
  m_serviceContent = nullptr;
  m_internalContent = nullptr;
}

std::string connection_t::GetLastEndpoint() const { return last_endpoint(*m_proxy); }

void connection_t::PrepareContext() {
  InitTlsOnce();
  struct soap* context = m_proxy->soap;
  // A clean context for every attempt: what the previous one allocated
  // (records, cookies, TLS state) goes first.
  m_proxy->destroy();
  soap_done(context);
  soap_initialize(context);
  m_proxy->VimBindingProxy_init(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING);
  const wait_times_t times = get_wait_times();
  context->recv_timeout = times.receiveTimeoutSec;
  context->send_timeout = times.sendTimeoutSec;
  context->connect_timeout = times.connectTimeoutSec;
  // Without a receive time-out a call has no bound either, as the library's waits have none.
  m_limits->receiveTimeoutMs = times.receiveTimeoutSec > 0 ? std::int64_t{times.receiveTimeoutSec} * 1000 : -1;
  m_limits->callBudgetMs = times.receiveTimeoutSec > 0 ? m_limits->receiveTimeoutMs * kReceiveTimeoutsPerCall : -1;
  m_limits->start = detail::soap_call_limits_t::clock_t::now();
  context->user = m_limits.get();
  // Replies are read only up to this size; a larger one fails the call.
  context->recv_maxlength = kMaxReplyBytes;
  parse_header_t expected = nullptr;
  g_libraryParseHeader.compare_exchange_strong(expected, context->fparsehdr);
  context->fparsehdr = &ParseHeaderWithinLimit;
  post_t expectedPost = nullptr;
  g_libraryPost.compare_exchange_strong(expectedPost, context->fpost);
  context->fpost = &PostStartingTheCall;
  recv_t expectedRecv = nullptr;
  g_libraryRecv.compare_exchange_strong(expectedRecv, context->frecv);
  context->frecv = &RecvWithinTheCall;
  // A pinned certificate is the whole check: it may be self-signed and name anything.
  const unsigned short flags =
      m_pin.empty() ? SOAP_SSL_DEFAULT : (SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK);
  if (!m_pin.empty()) context->fsslverify = &net::ssl::VerifyPinnedPeer;
  if (soap_ssl_client_context(context, flags, nullptr, nullptr, nullptr, nullptr, nullptr) != SOAP_OK)
    throw soap_exc_t("Cannot set up the TLS client context.", *m_proxy);
  // The library loads OpenSSL's default locations only, and on Windows no
  // system store stands there.
  net::ssl::LoadSystemTrust(context->ctx);
  if (!m_pin.empty()) net::ssl::SetContextPin(context->ctx, &m_pin);
  m_endpointUrl = "https://" + m_host + ":" + util::to_str(m_port) + "/sdk";
  m_proxy->soap_endpoint = m_endpointUrl.c_str();
}

void connection_t::LoginOnce() {
  m_serviceContent = nullptr;
  m_internalContent = nullptr;
  m_sessionKey.clear();
  PrepareContext();
  auto content = op_get_service_content(&m_serviceContent);
  content.Execute(*this);
  if (m_serviceContent == nullptr) throw_invalid_state(*this);
  op_login_t login(&m_login, &m_password, &m_sessionKey);
  login.Execute(*this);
  logging::channels::vim().info(
      util::str_format("[SOAP] Successfully logged in ( server: [%1], user: [%2]", m_host, m_login) + " )");
  m_loggedIn = true;
}

void connection_t::Login() { Login(2); }

void connection_t::Login(int attempts) {
  if (m_loggedIn) Logout();
  std::string lastFailure;
  if (attempts < 1) throw exc::runtime_exc_t(lastFailure);
  for (int number = 1;; ++number) {
    try {
      LoginOnce();
      return;
    } catch (const std::exception& e) {
      logging::channels::vim().warning_exc("Failed to connect to the SOAP server.", e);
      // A stopped process logs in no more.
      synch::throw_if_stopped();
      if (number >= attempts) throw;
      lastFailure = e.what() ? e.what() : "";
      sleep_for_ms(get_wait_times().loginRetryMs);
    }
  }
}

void connection_t::Synchronize() { std::lock_guard guard(m_lock); }

std::string connection_t::GetSessionKey() const { return m_sessionKey; }

void connection_t::Logout() {
  if (!m_loggedIn) return;
  try {
    op_logout_t logout;
    run_internal_operation(logout, *this);
    m_loggedIn = false;
    m_sessionKey.clear();
    logging::channels::vim().info(util::str_format("[SOAP] Logged out from the server [%1].", m_host));
  } catch (const std::exception& e) {
    logging::channels::general().error(util::str_format("Failed to logout from the server [%1]", m_host));
    logging::channels::general().error(e.what() ? e.what() : "");
  }
}

ns2__ServiceContent* connection_t::GetServiceContent() const {
  if (m_serviceContent == nullptr) throw_invalid_state(*this);
  return m_serviceContent;
}

ns2__InternalServiceInstanceContent* connection_t::GetInternalContent() {
  if (m_internalContent != nullptr) return m_internalContent;
  auto operation = op_get_internal_service_content(&m_internalContent);
  run_internal_operation(operation, *this);
  if (m_internalContent == nullptr) throw_invalid_state(*this);
  return m_internalContent;
}

boost::shared_ptr<IViConnection> create_vi_connection(const std::string& host, const std::string& login,
                                                      const std::string& password) {
  return create_vi_connection(host, kDefaultSdkPort, login, password);
}

boost::shared_ptr<IViConnection> create_vi_connection(const std::string& host, std::int32_t port,
                                                      const std::string& login, const std::string& password) {
  return create_vi_connection(host, port, login, password, std::string());
}

boost::shared_ptr<IViConnection> create_vi_connection(const std::string& host, std::int32_t port,
                                                      const std::string& login, const std::string& password,
                                                      const std::string& thumbprint) {
  return boost::make_shared<IViConnection>(std::make_unique<connection_t>(host, port, login, password, thumbprint));
}

}  // namespace kolvavi
