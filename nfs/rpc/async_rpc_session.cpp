// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/async_rpc_session.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "core/synch/waiter.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "nfs/rpc/mount_client.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/nfs_options.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/port_mapper.h"
#include "nfs/rpc/rpc_errors.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_overlapped.h"
#include "nfs/rpc/xdr.h"

namespace nfs {
namespace {

// The dispatch thread's waiter events; the lowest set number is served first.
namespace dispatch {
// Runs NFS calls asynchronously over one connection. A call goes from the context queue to a
// dispatch thread, which numbers it, files it in the context map and queues it for the sender; a
// reply goes from the response queue to a dispatch thread, which takes the call out of the map by
// number and completes it. The threads share one context object, and its completion port tells
// them of a failure. Stopping joins the dispatch threads first, then stops sender and receiver,
// then fails the leftover calls. The factory mounts, connects and tries out a session before
// handing it over.
enum EThreadEvents : std::uint32_t { Stop = 0, Error = 1, NewRequest = 2, NewResponse = 3 };
}
// Must match the number of values in EThreadEvents, because the waiter is created with this many
// events.
constexpr std::uint32_t kDispatchEvents = 4;
// The waiter numbers the caller's events from 2.
constexpr std::uint64_t kDispatchWaiterOwnEvents = 2;

constexpr std::int32_t kEvConnecting = 9217;
constexpr std::int32_t kEvConnected = 9218;
constexpr std::int32_t kEvStopping = 9219;
constexpr std::int32_t kEvStopped = 9220;
constexpr std::int32_t kEvRequestBase = 9232;
constexpr std::int32_t kEvResponseBase = 9233;

void LogLocalPortEvent(std::int32_t event, std::uint16_t localPort) {
  if (perf::IsPerfEventEnabled(event)) perf::LogPerfEvent(event, perf::CPerfEventArg(std::int32_t{localPort}));
}

// 9232 + 2 x procedure (9233 for the reply) for calls of program 100003.
void LogCallEvent(std::int32_t base, const CRpcRequest& request, std::uint16_t localPort, std::uint32_t xid,
                  std::uint64_t length) {
  const auto& data = *request.GetData();
  // The program is checked first because a procedure number means something only within its
  // program; calls of other programs are not logged.
  if (data.ReadUIntAt(kCallProgramOffset) != kNfsProgram) return;
  const std::uint32_t procedure = data.ReadUIntAt(kCallProcedureOffset);
  // The bound keeps the sum below in range: 0xFFFF gives at most 9233 + 131070 = 140303, while an
  // unchecked 32-bit number could overflow the signed event.
  if (procedure > 0xFFFF) return;
  // Calls land on even events and replies on the odd one after: procedure 6 gives 9232 + 12 = 9244
  // for the call and 9233 + 12 = 9245 for its reply.
  const std::int32_t event = base + 2 * static_cast<std::int32_t>(procedure);
  if (!perf::IsPerfEventEnabled(event)) return;
  perf::LogPerfEvent(event, perf::CPerfEventArg(std::int32_t{localPort}), perf::CPerfEventArg(std::uint64_t{xid}),
                     perf::CPerfEventArg(length));
}

std::uint32_t DispatchThreadCount() {
  const std::uint32_t count = GetNfsOptions().NfsAsyncRpcRecvThreadsNum;
  if (count != 0) return count;
  // With none, no call would ever be sent.
  logging::channels::nfs().warning("NfsAsyncRpcRecvThreadsNum is 0: one dispatch thread runs instead");
  return 1;
}

}  // namespace

// The failure check and the insertion share one lock with FailAll, so a call is either filed
// before FailAll sweeps the map or failed here; none can slip in afterwards and wait forever.
bool CAsyncRpcContextMap::InsertUnlessFailed(std::uint32_t xid, const std::shared_ptr<CRpcRequestContext>& context) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_failure) {
    // Fail runs with m_lock held, here and in FailAll, so nothing it calls may come back to this
    // map: the mutex is not recursive.
    context->Fail(*m_failure);
    return false;
  }
  // Relies on the numbers of pending calls being distinct: a repeated XID would replace the
  // earlier entry, and that call would no longer be found by its reply.
  m_entries[xid] = context;
  return true;
}

// Removes the entry as it hands it out, so a second reply with the same XID finds nothing and
// throws like one that was never asked for.
std::shared_ptr<CRpcRequestContext> CAsyncRpcContextMap::PopByXid(std::uint32_t xid) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_failure) throw exc::runtime_exc_t("Unable to pop context from failed map");
  const auto found = m_entries.find(xid);
  if (found == m_entries.end()) {
    exc::runtime_exc_t stray("Failed to pop request by xid. Xid: [%1]", xid);
    MarkPeerRefusal(stray);
    throw stray;
  }
  std::shared_ptr<CRpcRequestContext> context = std::move(found->second);
  m_entries.erase(found);
  return context;
}

// May be called repeatedly, since each dispatch thread that sees the error event gets here. The
// first call stores the failure and empties the map; later ones find no entries, as
// InsertUnlessFailed files nothing once m_failure is set.
void CAsyncRpcContextMap::FailAll(const std::exception& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_failure) m_failure = exc::clone_exception(error);
  for (const auto& [xid, context] : m_entries) context->Fail(*m_failure);
  m_entries.clear();
}

// The initial XID is computed from the member local_port, so that member must stay declared before
// xid_generator: members are initialized in declaration order.
CAsyncRpcSessionCtx::CAsyncRpcSessionCtx(const SNfsConnection& connection,
                                         std::shared_ptr<synch::completion_port_t> completionPort)
    : local_port(connection.local_port),
      completion_port(std::move(completionPort)),
      context_queue(std::make_shared<CRpcContextQueue>()),
      context_map(std::make_shared<CAsyncRpcContextMap>()),
      xid_generator(std::make_shared<CXidGenerator>(GetNfsOptions().GetInitialXid(local_port))),
      request_queue(std::make_shared<TSyncQueue<std::shared_ptr<CRpcRequest>>>()),
      response_queue(std::make_shared<TSyncQueue<std::shared_ptr<CRpcResponse>>>()),
      counter(std::make_shared<CAsyncRpcMsgCounter>()) {
  // Before any dispatch thread's error signaler: a failed session has
  // cancelled both queues by the time a dispatch thread hears of it.
  completion_port->subscribe_failed(std::make_shared<TCancelQueueSink<std::shared_ptr<CRpcRequest>>>(request_queue));
  completion_port->subscribe_failed(std::make_shared<TCancelQueueSink<std::shared_ptr<CRpcResponse>>>(response_queue));
  // Sender and receiver are created last because they are handed the queues, the counter and the
  // port; by now a failure they report already has the queue-cancelling sinks subscribed.
  sender = std::make_shared<CRpcOverlappedSender>(connection.socket, request_queue, counter, completion_port);
  receiver = std::make_shared<CRpcOverlappedReceiver>(connection.socket, response_queue, counter, completion_port);
}

CAsyncRpcSessionCtx::~CAsyncRpcSessionCtx() {
  // A session that failed to start its dispatch threads never ran Stop: the
  // sender must not be left waiting on its queue.
  request_queue->Cancel();
  response_queue->Cancel();
  receiver.reset();
  sender.reset();
}

// Every signaler is subscribed before the thread starts, and the thread is created last because
// Loop uses m_waiter and m_context at once.
CAsyncRpcSessionThread::CAsyncRpcSessionThread(std::shared_ptr<CAsyncRpcSessionCtx> context, std::uint32_t index)
    : m_context(std::move(context)), m_waiter(synch::CWaiter::Create(kDispatchEvents)) {
  m_context->context_queue->Subscribe(m_waiter->GetSignaler(dispatch::NewRequest));
  m_context->response_queue->Subscribe(m_waiter->GetSignaler(dispatch::NewResponse));
  m_context->completion_port->subscribe_failed(m_waiter->GetSignaler(dispatch::Error));
  m_thread = std::make_unique<synch::thread_t>(&CAsyncRpcSessionThread::ThreadProc, this,
                                               util::str_format("AsyncRpcSession_%1", index));
}

CAsyncRpcSessionThread::~CAsyncRpcSessionThread() {
  // Stop has to be signalled before the thread object is released, or the join would wait for a
  // loop that nobody told to end.
  m_waiter->GetSignaler(dispatch::Stop)->notify(true);
  m_thread.reset();
}

void CAsyncRpcSessionThread::ThreadProc(void* self) { static_cast<CAsyncRpcSessionThread*>(self)->Loop(); }

void CAsyncRpcSessionThread::Loop() {
  try {
    for (;;) {
      // Maps the waiter's number back to EThreadEvents: 4 becomes 2, NewRequest, and 5 becomes 3,
      // NewResponse. A result below 2 would wrap to a huge unsigned value and end in the default
      // branch.
      const std::uint64_t event = m_waiter->Wait() - kDispatchWaiterOwnEvents;
      switch (event) {
        case dispatch::Stop:
          return;
        case dispatch::Error:
          ProcessSessionError();
          return;
        case dispatch::NewRequest:
          ProcessNewRequest();
          break;
        case dispatch::NewResponse:
          ProcessNewResponse();
          break;
        default:
          throw MakeInvalidEnumValue(static_cast<std::uint32_t>(event), "nfs::EThreadEvents");
      }
    }
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Async rpc session thread failed", e);
    // The port must be failed before ProcessSessionError runs, since that method reads the error
    // back from it and throws when none is stored. One request or reply that cannot be processed,
    // such as a reply with an unknown XID, therefore ends the whole session.
    m_context->completion_port->set_failed_with_msg("Async rpc session thread failed", e);
    // The pending calls must hear of it even when this was the only
    // dispatch thread: no other would serve the error event.
    try {
      ProcessSessionError();
    } catch (const std::exception& again) {
      logging::channels::nfs().error_exc("Async rpc session thread failed", again);
    }
  }
}

void CAsyncRpcSessionThread::ProcessNewRequest() {
  try {
    std::shared_ptr<CRpcRequestContext> context;
    // An empty queue is no error: several dispatch threads serve the same queue, and another one
    // may have taken the call.
    if (!m_context->context_queue->TryPop(context)) return;
    const std::shared_ptr<CRpcRequest>& request = context->GetRequest();
    request->Complete(m_context->xid_generator->Next());
    // The map key is read back from the completed message, so it is the number the message itself
    // carries.
    const std::uint32_t xid = request->GetData()->ReadUIntAt(kCallXidOffset);
    // The call is filed before it is pushed to the sender; otherwise a fast reply could reach
    // PopByXid before the entry exists and fail the session as a stray.
    m_context->context_map->InsertUnlessFailed(xid, context);
    LogCallEvent(kEvRequestBase, *request, m_context->local_port, xid, request->GetData()->GetSize());
    // A failed map means cancelled queues: the push throws and the call is
    // not sent.
    m_context->request_queue->Push(request);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to process new request", e);
  }
}

void CAsyncRpcSessionThread::ProcessNewResponse() {
  try {
    std::shared_ptr<CRpcResponse> response;
    if (!m_context->response_queue->TryPop(response)) return;
    const std::uint32_t xid = response->GetXid();
    const std::shared_ptr<CRpcRequestContext> context = m_context->context_map->PopByXid(xid);
    context->Complete(response);
    LogCallEvent(kEvResponseBase, *context->GetRequest(), m_context->local_port, xid,
                 response->GetReader()->GetData().size());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to process new response", e);
  }
}

// The queue is failed before the map. A call that another thread has already popped from the queue
// is still covered: it is either in the map when FailAll runs or is failed by InsertUnlessFailed.
void CAsyncRpcSessionThread::ProcessSessionError() {
  try {
    const std::shared_ptr<exc::exc_base_t> failure = m_context->completion_port->get_exception();
    if (!failure) throw exc::runtime_exc_t("Async rpc session failed without a stored error");
    m_context->context_queue->Fail(*failure);
    m_context->context_map->FailAll(*failure);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to process async rpc session error", e);
  }
}

// Exceptions are logged and kept here, so that they do not travel up into the dispatch thread that
// runs the callback.
void CAsyncRpcCallback::OnResponse(const std::shared_ptr<CRpcResponse>& response) {
  try {
    {
      // The response is stored before the event is set, so a woken caller finds it, and the lock
      // is released first, so that the caller does not run straight into it.
      std::lock_guard<std::mutex> guard(m_lock);
      m_response = response;
    }
    m_event->set();
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Failed to complete async RPC callback", e);
  }
}

void CAsyncRpcCallback::OnError(const std::exception& error) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_error = exc::clone_exception(error);
  }
  m_event->set();
}

// Returns quietly while no error is stored, which is also the case before the call has ended;
// callers wait for the event first.
void CAsyncRpcCallback::Check() const {
  std::shared_ptr<exc::exc_base_t> error;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    error = m_error;
  }
  if (!error) return;
  // The trace line goes to a clone, so the stored error stays as it was and a second Check does
  // not show the line twice.
  const std::shared_ptr<exc::exc_base_t> copy = error->clone();
  copy->add_trace_msg("Failed to check async RPC callback");
  copy->rethrow();
}

// Null until OnResponse has run, so also after a call that ended in OnError.
std::shared_ptr<CRpcResponse> CAsyncRpcCallback::GetResponse() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_response;
}

// The context is built from m_connection, not from the parameter, which has been moved from by
// then; m_connection must stay declared before m_context.
CAsyncRpcSession::CAsyncRpcSession(SNfsConnection connection, std::shared_ptr<synch::completion_port_t> completionPort)
    : m_connection(std::move(connection)),
      m_context(std::make_shared<CAsyncRpcSessionCtx>(m_connection, std::move(completionPort))) {
  const std::uint32_t count = DispatchThreadCount();
  // If creating a thread throws, the session's destructor does not run. The members are then
  // destroyed in reverse order: m_threads joins the threads already started, then the context
  // cancels its queues.
  for (std::uint32_t index = 0; index < count; ++index)
    m_threads.push_back(std::make_shared<CAsyncRpcSessionThread>(m_context, index));
  logging::channels::nfs().info(
      util::str_format("Async NFS session initialized. Local port [%1].", m_connection.local_port));
}

CAsyncRpcSession::~CAsyncRpcSession() {
  LogLocalPortEvent(kEvStopping, m_connection.local_port);
  // An exception leaving a destructor would terminate the process, so a failed stop is only
  // logged.
  try {
    Stop();
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Failed to stop async rpc session", e);
  }
  LogLocalPortEvent(kEvStopped, m_connection.local_port);
}

void CAsyncRpcSession::Stop() {
  // A session that had failed tells what failed it, also to the calls no
  // dispatch thread failed before it was stopped. Taken first: the stop
  // itself shuts the socket down, which the receiver may report.
  const std::shared_ptr<exc::exc_base_t> failure = m_context->completion_port->get_exception();
  // Joining the dispatch threads first means that none of them takes calls from the queue or the
  // map while the steps below shut the session down.
  m_threads.clear();
  // Each queue is cancelled before its user is stopped, so that the sender is not left waiting for
  // a request that will not come.
  m_context->request_queue->Cancel();
  m_context->sender->Stop();
  m_context->response_queue->Cancel();
  m_context->receiver->Stop();
  const exc::runtime_exc_t stopped("Async rpc session stopped");
  const std::exception& reason = failure ? static_cast<const std::exception&>(*failure) : stopped;
  // Covers calls still queued without a number; the next line covers those that were waiting for a
  // reply.
  m_context->context_queue->Fail(reason);
  m_context->context_map->FailAll(reason);
}

void CAsyncRpcSession::SendRequestContext(const std::shared_ptr<CRpcRequestContext>& context) {
  m_context->context_queue->Push(context);
}

bool CAsyncRpcSession::IsAlive() const { return !m_context->completion_port->is_failed(); }

std::string CAsyncRpcSession::GetDescription() const { return m_connection.GetDescription(); }

// Asks for both ports, mounts to get the root handle, connects to the NFS port and then tests the
// session with NULL, LOOKUP and FSINFO. rootHandle is an output that is written as soon as the
// mount succeeds, so it may be changed even when a later step throws.
std::shared_ptr<IRpcSession> CAsyncRpcSessionFactory::Create(const std::string& host, const std::string& mountPath,
                                                             std::vector<std::uint8_t>& rootHandle,
                                                             const std::shared_ptr<synch::completion_port_t>& port) {
  SNfsConnection connection;
  try {
    if (perf::IsPerfEventEnabled(kEvConnecting)) perf::LogPerfEvent(kEvConnecting, perf::CPerfEventArg(host));
    const std::shared_ptr<INfsPortMapper> mapper = CreateNfsPortMapperWithRetries(host);
    const std::uint16_t mountPort = mapper->GetMount3TcpPort();
    const std::uint16_t nfsPort = mapper->GetNfs3Port();
    try {
      rootHandle = MountNfsDatastoreWithRetries(host, mountPort, mountPath);
    } catch (const std::exception& e) {
      RethrowNamingDefaultPort(*mapper, ENfsPortService::Mount3, host, mountPort, e);
    }
    try {
      connection = MakeNfsConnectionParams(host, nfsPort).ConnectWithRetries();
    } catch (const std::exception& e) {
      RethrowNamingDefaultPort(*mapper, ENfsPortService::Nfs3, host, nfsPort, e);
    }
    if (perf::IsPerfEventEnabled(kEvConnected))
      perf::LogPerfEvent(kEvConnected, perf::CPerfEventArg(std::int32_t{connection.local_port}),
                         perf::CPerfEventArg(util::str_format("localhost:%1 <--> %2:%3", connection.local_port, host,
                                                              nfsPort)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Faild to create nfs connection to share %1%2", host, mountPath, e);
  }
  auto session = std::make_shared<CAsyncRpcSession>(std::move(connection), port);
  try {
    // The checks go through the new session itself, so they also exercise its dispatch threads,
    // sender and receiver.
    Nfs3Null(session);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to perform nfs handshake", e);
  }
  try {
    // Looking up "." in the root handle leads back to the root directory, which shows whether the
    // server grants access to it.
    const LOOKUP3res root = Nfs3Lookup(session, rootHandle, ".");
    if (root.status != kNfs3Ok)
      throw CNfsExc("Failed to check permission for root dir. Root dir handle: [%1]", Nfs3HandleToText(rootHandle),
                    root.status);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to perform nfs lookup", e);
  }
  SNfsRootInfo info;
  try {
    const FSINFO3res fsInfo = Nfs3GetFsInfo(session, rootHandle);
    info.wtpref = fsInfo.wtpref;
    info.rtpref = fsInfo.rtpref;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get fs info", e);
  }
  // Stored only after every check has passed, so a failed attempt leaves no entry from this call
  // in the cache.
  CNfsLibCtx::Instance()->GetRootFsInfoCache()->SetRootInfo(CNfsViPath(host, mountPath, std::string(), kNfsPrefixNfs3),
                                                            info);
  return session;
}

}  // namespace nfs
