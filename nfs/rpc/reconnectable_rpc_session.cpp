// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/reconnectable_rpc_session.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "core/synch/waiter.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/rpc/rpc_errors.h"

namespace nfs {
namespace {

// The reconnect thread's events; the lowest set number is served first.
namespace reconnect {
// Keeps one lasting RPC session over inner ones that come and go: calls enter a queue, one thread
// hands each to the current inner session and notes it in a tracker, and after a lost connection
// it connects again and sends the tracked calls anew. CReconnectCtx holds the inner session, its
// root handle and the last failure under a lock, as callers read them too. Whoever takes a call
// out of the tracker answers it, so its caller hears once. Shutdown has a fixed order: thread,
// queue, inner session, tracked calls.
enum EThreadEvents : std::uint32_t { Stop = 0, NewRequest = 1, Reconnect = 2 };
}
constexpr std::uint32_t kReconnectEvents = 3;
// The waiter numbers the caller's events from 2.
constexpr std::uint64_t kReconnectWaiterOwnEvents = 2;

// Shares ownership of the tracker, so a late reply can still look up its call when the thread
// object is gone.
class CTrackerCallback {
 public:
  CTrackerCallback(std::shared_ptr<CRequestTracker> tracker, std::uint64_t id)
      : m_tracker(std::move(tracker)), m_id(id) {}
  bool Remove() const { return m_tracker->Remove(m_id); }

 private:
  std::shared_ptr<CRequestTracker> m_tracker;
  std::uint64_t m_id;
};

// Passes a reply on and forgets the call. A lost connection is not the
// caller's business: the call stays tracked for the next session. What the
// server sent and the session refused is: a new connection would bring the
// same, and the call would go round until its caller gave up without
// learning why.
class CReconnectableRpcCallback : public IRpcCallback {
 public:
  CReconnectableRpcCallback(std::shared_ptr<CTrackerCallback> tracker, std::shared_ptr<IRpcCallback> caller)
      : m_tracker(std::move(tracker)), m_caller(std::move(caller)) {}

  // A call no longer tracked was failed or sent again meanwhile: its
  // caller hears once.
  void OnResponse(const std::shared_ptr<CRpcResponse>& response) override {
    if (m_tracker->Remove()) m_caller->OnResponse(response);
  }
  void OnError(const std::exception& error) override {
    // The order of the tests matters: Remove drops the call from the tracker, and one that merely
    // lost its connection must stay there to be sent again.
    if (IsPeerRefusal(error) && m_tracker->Remove()) m_caller->OnError(error);
  }

 private:
  std::shared_ptr<CTrackerCallback> m_tracker;
  std::shared_ptr<IRpcCallback> m_caller;
};

}  // namespace

std::uint64_t CRequestTracker::Add(const std::shared_ptr<CRpcRequestContext>& context) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A call sent again gets a new id. If it went out as 7 and then as 8, a late reply to 7 removes
  // nothing and is dropped, while 8 can still be answered.
  const std::uint64_t id = m_nextId++;
  m_calls.emplace(id, context);
  return id;
}

bool CRequestTracker::Remove(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(m_lock);
  // True for one taker per id, which settles the race between a reply, a refusal and TakeAll.
  return m_calls.erase(id) != 0;
}

std::vector<std::shared_ptr<CRpcRequestContext>> CRequestTracker::TakeAll() {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::shared_ptr<CRpcRequestContext>> calls;
  // Reserved before anything is moved, so running out of memory here leaves the tracker whole.
  calls.reserve(m_calls.size());
  for (auto& [id, context] : m_calls) calls.push_back(std::move(context));
  m_calls.clear();
  return calls;
}

// Makes the first connection on the constructing thread. m_policy has to be declared before the
// two members read from it: members are initialised in declaration order, not in the order of this
// list.
CReconnectCtx::CReconnectCtx(std::string host, std::string mountPath, std::shared_ptr<IRpcSessionFactory> factory,
                             std::shared_ptr<synch::trigger_sink_t> reconnectSink)
    : m_host(std::move(host)),
      m_mountPath(std::move(mountPath)),
      m_factory(std::move(factory)),
      m_reconnectSink(std::move(reconnectSink)),
      m_policy(CNfsLibCtx::Instance()->GetReconnectPolicy()),
      m_noCoolDown(m_policy->IsCoolDownOff()),
      m_coolDownMs(m_policy->GetCoolDownMs()) {
  if (!Reconnect()) {
    const std::shared_ptr<exc::exc_base_t> failure = GetFailure();
    if (!failure) throw exc::runtime_exc_t("Failed to initialize connection");
    // The recorded failure is shared with whoever called GetFailure, so the trace line goes onto a
    // copy.
    const std::shared_ptr<exc::exc_base_t> copy = failure->clone();
    copy->add_trace_msg("Failed to initialize connection");
    copy->rethrow();
  }
}

bool CReconnectCtx::Reconnect() {
  // Lowered before connecting: a new session that fails at once raises it again, and clearing it
  // afterwards would lose that signal.
  m_reconnectSink->notify(false);
  if (!IsReconnectAllowed()) {
    if (const std::shared_ptr<exc::exc_base_t> failure = GetFailure()) {
      const std::shared_ptr<exc::exc_base_t> copy = failure->clone();
      copy->add_trace_msg("Reconnection attempts exceeded");
      // Thrown and not returned as false: on the thread it ends Loop, while false fails the
      // present calls and lets the loop go on.
      copy->rethrow();
    }
  }
  // During the cool-down nothing is tried and the last failure stays on record for HandleReconnect
  // to pass on. Given up at tick 1000 with 5000 ms, tick 5999 still returns false and 6000
  // connects.
  if (m_coolDownActive) {
    // Unsigned: right across the wrap of the tick count.
    if (static_cast<std::uint32_t>(m_policy->GetTickMs() - m_giveUpTick) < m_coolDownMs) return false;
    m_coolDownActive = false;
  }
  return TryReconnect();
}

// A cycle is one TryReconnect with all its attempts. Under a limited policy a count of 1 still
// allows another, 2 does not.
bool CReconnectCtx::IsReconnectAllowed() const { return m_cycles <= 1 || m_policy->IsUnlimited(); }

std::shared_ptr<exc::exc_base_t> CReconnectCtx::GetFailure() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_failure;
}

std::shared_ptr<IRpcSession> CReconnectCtx::GetSession() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_session;
}

std::vector<std::uint8_t> CReconnectCtx::GetRootHandle() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_rootHandle;
}

void CReconnectCtx::StopSession() {
  std::shared_ptr<IRpcSession> session;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    session = std::move(m_session);
  }
  // Outside the lock: the session joins its threads, and a caller may be
  // reading the description meanwhile.
  session.reset();
}

bool CReconnectCtx::TryReconnect() {
  const std::uint32_t count = m_policy->GetRetryCount();
  const std::uint32_t maxWait = m_policy->GetMaxRetryTimeMs();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failure.reset();
  }
  ++m_cycles;
  // A retry count of 3 makes four attempts, with waits of 0, 0, 1000 and 2000 ms, or 1500 for the
  // last if that is the maximum. The counter has 64 bits so that the largest 32-bit count can be
  // passed and the product with 1000 does not overflow.
  for (std::uint64_t attempt = 0; attempt <= count; ++attempt) {
    const std::uint32_t wait =
        attempt < 2 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(1000 * (attempt - 1), maxWait));
    logging::trace_t scope(logging::channels::nfs(),
                           util::str_format("Reconnecting rpc session. Attempt: [%1/%2]. TimeoutMs: [%3] Share: [%4%5]",
                                            attempt, count, wait, m_host, m_mountPath));
    // Capped because the cast is to a signed type, where a longer wait would turn negative.
    util::sleep_ms(static_cast<std::int32_t>(std::min<std::uint32_t>(wait, 0x7FFFFFFF)));
    try {
      Connect();
      scope.finish_ok();
      return true;
    } catch (const std::exception& e) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Each failed attempt overwrites the one before, so callers are told of the last.
        m_failure = exc::clone_exception(e);
      }
      scope.finish_failed();
    }
  }
  if (!m_noCoolDown) {
    m_coolDownActive = true;
    // Taken after the last attempt, so the waits between attempts do not use up the cool-down.
    m_giveUpTick = m_policy->GetTickMs();
  }
  return false;
}

void CReconnectCtx::Connect() {
  // Each session gets its own port, subscribed before the session exists so that an early failure
  // is not missed.
  auto port = std::make_shared<synch::completion_port_t>();
  port->subscribe_failed(m_reconnectSink);
  const std::vector<std::uint8_t> previous = GetRootHandle();
  std::vector<std::uint8_t> root;
  // Comes before the old session is touched: if it throws, the session and root handle held so far
  // stay.
  std::shared_ptr<IRpcSession> session = m_factory->Create(m_host, m_mountPath, root, port);
  std::shared_ptr<IRpcSession> old;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_completionPort = port;
    old = std::move(m_session);
    m_session = std::move(session);
    m_rootHandle = root;
  }
  // The old session stops here, outside the lock; the errors it reports to
  // the calls still in it are ignored by their wrappers.
  old.reset();
  if (!previous.empty() && previous != root)
    throw exc::runtime_exc_t("Server returned a different root handle after reconnect. Previous: [%1], New: [%2]",
                             Nfs3HandleToText(previous), Nfs3HandleToText(root));
  // An earlier attempt of this cycle may have left a failure, which would make Loop hold back new
  // calls although the session works.
  std::lock_guard<std::mutex> guard(m_lock);
  m_failure.reset();
}

CReconnectableRpcSessionThread::CReconnectableRpcSessionThread(const std::string& host, const std::string& mountPath,
                                                               std::shared_ptr<IRpcSessionFactory> factory,
                                                               std::shared_ptr<CRpcContextQueue> contextQueue)
    : m_contextQueue(std::move(contextQueue)),
      m_waiter(synch::CWaiter::Create(kReconnectEvents)),
      m_tracker(std::make_shared<CRequestTracker>()) {
  m_contextQueue->Subscribe(m_waiter->GetSignaler(reconnect::NewRequest));
  // Connects right here, so an unreachable share throws out of the constructor before a thread
  // exists.
  m_reconnect = std::make_shared<CReconnectCtx>(host, mountPath, std::move(factory),
                                                m_waiter->GetSignaler(reconnect::Reconnect));
  // Started last, as Loop uses the queue, the waiter, the tracker and the context.
  m_thread = std::make_unique<synch::thread_t>(&CReconnectableRpcSessionThread::ThreadProc, this, "ReconnectRpcThread");
}

CReconnectableRpcSessionThread::~CReconnectableRpcSessionThread() { Join(); }

// Runs twice when the owner has called it before the destructor does; the second reset finds no
// thread. Stop is raised first, or the thread would stay in Wait.
void CReconnectableRpcSessionThread::Join() {
  m_waiter->GetSignaler(reconnect::Stop)->notify(true);
  m_thread.reset();
}

void CReconnectableRpcSessionThread::FailTracked(const std::exception& error) {
  // The calls are out of the tracker and its lock is free before the first one fails, so a
  // callback can lead to new calls, and a late reply finds its call gone.
  for (const auto& context : m_tracker->TakeAll()) context->Fail(error);
}

void CReconnectableRpcSessionThread::ThreadProc(void* self) {
  static_cast<CReconnectableRpcSessionThread*>(self)->Loop();
}

void CReconnectableRpcSessionThread::Loop() {
  try {
    for (;;) {
      // The waiter's 2, 3 and 4 become Stop, NewRequest and Reconnect. A number below 2 wraps to a
      // huge unsigned value and lands in the default case.
      const std::uint64_t event = m_waiter->Wait() - kReconnectWaiterOwnEvents;
      switch (event) {
        case reconnect::Stop:
          return;
        case reconnect::NewRequest: {
          std::shared_ptr<CRpcRequestContext> context;
          if (!m_contextQueue->TryPop(context)) break;
          // A call that comes after the inner session failed waits for the
          // next one: the failure is not its own.
          const std::shared_ptr<IRpcSession> session = m_reconnect->GetSession();
          if (m_reconnect->GetFailure() || !session || !session->IsAlive()) {
            // The id is not kept: HandleReconnect takes the call out with TakeAll and either fails
            // it or tracks it anew as it is sent.
            m_tracker->Add(context);
            m_waiter->GetSignaler(reconnect::Reconnect)->notify(true);
          } else {
            SendTracked(context);
          }
          break;
        }
        case reconnect::Reconnect:
          HandleReconnect();
          break;
        default:
          throw MakeInvalidEnumValue(static_cast<std::uint32_t>(event), "nfs::EThreadEvents");
      }
    }
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Reconnect rpc session thread failed", e);
    // No thread serves the calls after this, so both the queued and the tracked ones are failed.
    FailAll(e);
  }
}

void CReconnectableRpcSessionThread::SendTracked(const std::shared_ptr<CRpcRequestContext>& context) {
  // Tracked before it is sent: a reply may arrive before SendRequestContext returns, and without
  // an entry the wrapper would drop it.
  const std::uint64_t id = m_tracker->Add(context);
  // The tracker keeps the original context with the caller's own callback and the inner session
  // gets a new one, so sending again does not stack wrapper on wrapper.
  auto wrapper = std::make_shared<CReconnectableRpcCallback>(std::make_shared<CTrackerCallback>(m_tracker, id),
                                                             context->GetCallback());
  // Not null here: while the thread runs only it changes the session, and it has just checked it
  // or connected.
  const std::shared_ptr<IRpcSession> session = m_reconnect->GetSession();
  session->SendRequestContext(std::make_shared<CRpcRequestContext>(context->GetRequest(), wrapper));
}

void CReconnectableRpcSessionThread::HandleReconnect() {
  if (m_reconnect->Reconnect()) {
    // TakeAll empties the tracker before SendTracked fills it again, so each call goes out once
    // per reconnect.
    for (const auto& context : m_tracker->TakeAll()) SendTracked(context);
    return;
  }
  const std::shared_ptr<exc::exc_base_t> failure = m_reconnect->GetFailure();
  if (!failure) throw exc::runtime_exc_t("Reconnect ctx isn't failed");
  FailTracked(*failure);
  std::shared_ptr<CRpcRequestContext> context;
  // Takes at most one queued call; others stay in the queue for Loop.
  if (m_contextQueue->TryPop(context)) context->Fail(*failure);
}

void CReconnectableRpcSessionThread::FailAll(const std::exception& error) {
  m_contextQueue->Fail(error);
  // Nothing is sent any more; a reply the inner session could still deliver
  // would reach a call failed here as well.
  m_reconnect->StopSession();
  FailTracked(error);
}

// Returns only once a first connection stands; otherwise the thread object's constructor throws.
CReconnectableRpcSession::CReconnectableRpcSession(const std::string& host, const std::string& mountPath,
                                                   std::shared_ptr<IRpcSessionFactory> factory)
    : m_contextQueue(std::make_shared<CRpcContextQueue>()),
      m_thread(std::make_unique<CReconnectableRpcSessionThread>(host, mountPath, std::move(factory), m_contextQueue)) {
  logging::channels::nfs().info(
      util::str_format("Reconnectable NFS session initialized. Host: [%1]. Mount: [%2]", host, mountPath));
}

CReconnectableRpcSession::~CReconnectableRpcSession() {
  // Must come first: a running loop could track a call after FailTracked has emptied the tracker,
  // and its caller would hear nothing.
  m_thread->Join();
  const exc::runtime_exc_t stopped("Reconnect async session stopped");
  m_contextQueue->Fail(stopped);
  // The inner session first: while it runs it may still number, send or
  // complete a tracked call, which would then hear twice.
  m_thread->GetReconnectCtx()->StopSession();
  // Calls sent and not answered would otherwise wait for a reply that no
  // session will bring.
  m_thread->FailTracked(stopped);
  m_thread.reset();
}

void CReconnectableRpcSession::SendRequestContext(const std::shared_ptr<CRpcRequestContext>& context) {
  m_contextQueue->Push(context);
}

// Tells whether reconnecting is still allowed, not whether an inner session is up at the moment.
bool CReconnectableRpcSession::IsAlive() const { return m_thread->GetReconnectCtx()->IsReconnectAllowed(); }

std::string CReconnectableRpcSession::GetDescription() const {
  // Holds a share, so the session outlasts this call even if the thread replaces it meanwhile.
  const std::shared_ptr<IRpcSession> session = m_thread->GetReconnectCtx()->GetSession();
  return session ? session->GetDescription() : std::string();
}

std::vector<std::uint8_t> CReconnectableRpcSession::GetRootHandle() const {
  return m_thread->GetReconnectCtx()->GetRootHandle();
}

std::shared_ptr<IRpcSession> CReconnectableRpcSessionFactory::Create(const std::string& host,
                                                                     const std::string& mountPath,
                                                                     std::vector<std::uint8_t>& rootHandle,
                                                                     const std::shared_ptr<synch::completion_port_t>&) {
  // The completion port passed in is not used, as Connect makes one per inner session. If this
  // throws, rootHandle keeps what it held.
  auto session = std::make_shared<CReconnectableRpcSession>(host, mountPath, m_inner);
  rootHandle = session->GetRootHandle();
  return session;
}

}  // namespace nfs
