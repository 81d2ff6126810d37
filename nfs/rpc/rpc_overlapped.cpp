// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/rpc_overlapped.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "core/synch/waiter.h"
#include "logging/channels.h"
#include "net/net_exceptions.h"
#include "net/socket_ip.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc/rpc_errors.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace nfs {
namespace {

// Runs the sending and the receiving thread of one connection. The sender pops a request, writes
// it and raises the shared counter; the counter's trigger wakes the receiver, which reads one
// record, queues it as a response and lowers the counter again. Each thread reports its failure to
// the shared completion port, to which the cancel adapters of both are subscribed. After a socket
// error the cancel state is what separates an ordered stop, which ends quietly, from a real
// failure.
constexpr std::uint32_t kReplyLastFragment = 0x80000000u;

// The receiver's waiter events; the lower number is served first.
// Each thread kind has its own events; the unity build sees them together.
namespace receiver {
enum EThreadEvents : std::uint32_t { Stop = 0, MessagesPending = 1 };
}
// Has to match the number of entries in EThreadEvents, since the waiter is created with this many
// events.
constexpr std::uint32_t kReceiverEvents = 2;
// The waiter numbers the caller's events from 2.
constexpr std::uint64_t kReceiverWaiterOwnEvents = 2;

// The socket waits in whole seconds; at least one, so that no time-out
// becomes an endless wait.
std::uint64_t OverlappedTimeoutSeconds() { return std::max<std::uint32_t>(1, GetNfsOptions().NfsRecvTimeoutSec); }

// The server's record the receiver will not take.
[[noreturn]] void RefuseRecord(exc::runtime_exc_t error) {
  // The mark goes on before the throw, so the trace lines added further up find it already in the
  // attributes.
  MarkPeerRefusal(error);
  throw error;
}

}  // namespace

// The trigger is set under the same lock as the count; otherwise an Increment and a Decrement
// running together could leave it at odds with the count.
void CAsyncRpcMsgCounter::Increment() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_count;
  m_pending.set_state(true);
}

void CAsyncRpcMsgCounter::Decrement() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Checked before the subtraction, because the unsigned count would wrap at 0 to a huge value and
  // keep the trigger true.
  if (m_count == 0) throw exc::runtime_exc_t("Response received when no request was pending");
  --m_count;
  m_pending.set_state(m_count > 0);
}

CEventToSinkAdapter::CEventToSinkAdapter(std::shared_ptr<api::CSocketIP> socket) : m_socket(std::move(socket)) {}

void CEventToSinkAdapter::notify(bool state) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Only the change from false to true shuts the socket down, so a second notify(true), say from
  // Stop after the port has failed, does nothing more.
  const bool rising = state && !m_state;
  m_state = state;
  if (rising && m_socket) m_socket->Shutdown();
}

bool CEventToSinkAdapter::IsSet() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state;
}

CRpcOverlappedSender::CRpcOverlappedSender(std::shared_ptr<api::CSocketIP> socket,
                                           std::shared_ptr<TSyncQueue<std::shared_ptr<CRpcRequest>>> requestQueue,
                                           std::shared_ptr<CAsyncRpcMsgCounter> counter,
                                           std::shared_ptr<synch::completion_port_t> completionPort)
    : m_socket(std::move(socket)),
      m_requestQueue(std::move(requestQueue)),
      m_counter(std::move(counter)),
      m_completionPort(std::move(completionPort)),
      m_cancel(std::make_shared<CEventToSinkAdapter>(m_socket)),
      m_timeoutSeconds(OverlappedTimeoutSeconds()) {
  m_completionPort->subscribe_failed(m_cancel);
  // Started last: the new thread uses the queue, the cancel and the time-out at once, so these
  // have to be in place.
  m_thread = std::make_unique<synch::thread_t>(&CRpcOverlappedSender::ThreadProc, this, "OverlappedRpcSend");
}

CRpcOverlappedSender::~CRpcOverlappedSender() { Stop(); }

// The cancel ends a blocked socket write but does not wake a thread waiting in Pop, which is why
// the request queue has to be cancelled as well before the join can finish.
void CRpcOverlappedSender::Stop() {
  m_cancel->notify(true);
  m_thread.reset();
}

void CRpcOverlappedSender::ThreadProc(void* self) { static_cast<CRpcOverlappedSender*>(self)->Loop(); }

void CRpcOverlappedSender::Loop() {
  try {
    std::shared_ptr<CRpcRequest> request;
    while (m_requestQueue->Pop(request)) {
      Send(*request);
      // Drops the reference before Pop blocks again, so an idle sender does not keep the last
      // request's buffer alive.
      request.reset();
    }
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Rpc overlapped sender failed", e);
    m_completionPort->set_failed_with_msg("Rpc overlapped sender failed", e);
  }
}

void CRpcOverlappedSender::Send(const CRpcRequest& request) {
  try {
    // A request popped after the cancel is dropped without being written or counted.
    if (m_cancel->IsSet()) return;
    const std::shared_ptr<CXDRData>& data = request.GetData();
    try {
      m_socket->Send(data->GetData(), static_cast<std::size_t>(data->GetSize()), m_timeoutSeconds);
    } catch (const std::exception& e) {
      // The cancel shut the socket down under the write: not counted, no failure.
      if (m_cancel->IsSet()) return;
      // The time-out is recognised by its exact first message. If that text changed in the socket
      // code, the original exception would pass through instead of "Send timed out".
      if (const auto* failure = dynamic_cast<const exc::exc_base_t*>(&e);
          failure && failure->get_first_msg() == "Timed out in socket send operation.")
        throw exc::runtime_exc_t("Send timed out");
      throw;
    }
    // Counted only after the whole request has been written. A reply that arrives before this line
    // stays in the socket, because the receiver reads only while the counter is above 0.
    m_counter->Increment();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send RPC request", e);
  }
}

CRpcOverlappedReceiver::CRpcOverlappedReceiver(
    std::shared_ptr<api::CSocketIP> socket, std::shared_ptr<TSyncQueue<std::shared_ptr<CRpcResponse>>> responseQueue,
    std::shared_ptr<CAsyncRpcMsgCounter> counter, std::shared_ptr<synch::completion_port_t> completionPort)
    : m_socket(std::move(socket)),
      m_responseQueue(std::move(responseQueue)),
      m_counter(std::move(counter)),
      m_completionPort(std::move(completionPort)),
      m_waiter(synch::CWaiter::Create(kReceiverEvents)),
      m_cancel(std::make_shared<CEventToSinkAdapter>(m_socket)),
      m_timeoutSeconds(OverlappedTimeoutSeconds()) {
  // A port failure has to reach the receiver in two ways: this event wakes it when it waits for
  // work, and the cancel subscribed below ends a read that blocks on the socket.
  m_completionPort->subscribe_failed(m_waiter->GetSignaler(receiver::Stop));
  m_counter->Pending().subscribe(m_waiter->GetSignaler(receiver::MessagesPending));
  m_completionPort->subscribe_failed(m_cancel);
  m_thread = std::make_unique<synch::thread_t>(&CRpcOverlappedReceiver::ThreadProc, this, "OverlappedRpcRecv");
}

CRpcOverlappedReceiver::~CRpcOverlappedReceiver() { Stop(); }

// Sets both signals because the thread may be blocked in the socket or in the waiter; either one
// alone could leave the join hanging.
void CRpcOverlappedReceiver::Stop() {
  m_cancel->notify(true);
  m_waiter->GetSignaler(receiver::Stop)->notify(true);
  m_thread.reset();
}

void CRpcOverlappedReceiver::ThreadProc(void* self) { static_cast<CRpcOverlappedReceiver*>(self)->Loop(); }

void CRpcOverlappedReceiver::Loop() {
  try {
    for (;;) {
      // Turns the waiter's number into the enum's: 2 becomes Stop and 3 becomes MessagesPending. A
      // result below 2 would wrap to a huge unsigned value and end in the exception below.
      const std::uint64_t event = m_waiter->Wait() - kReceiverWaiterOwnEvents;
      if (event == receiver::Stop) return;
      if (event != receiver::MessagesPending)
        throw MakeInvalidEnumValue(static_cast<std::uint32_t>(event), "nfs::EThreadEvents");
      // Reads one reply per wake-up; while further requests are unanswered the trigger stays true
      // and the next Wait brings the thread back here.
      if (!ReceiveResponse()) return;
    }
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Overlapped rpc receiver failed", e);
    m_completionPort->set_failed_with_msg("Overlapped rpc receiver failed", e);
  }
}

bool CRpcOverlappedReceiver::ReceiveResponse() {
  try {
    // Replies are read back to back, each from the moment the receiver
    // waits for it, so a server keeps a record alive no longer than this.
    const SReplyDeadline deadline = SReplyDeadline::FromNow();
    std::uint32_t length = 0;
    // The length and the body share one deadline, so time spent on the four mark bytes is taken
    // from what is left for the body.
    if (!ReadPacketLength(length, deadline)) return false;
    std::vector<std::uint8_t> buffer(length);
    if (!Receive(buffer.data(), buffer.size(), deadline)) return false;
    std::shared_ptr<CRpcResponse> response;
    try {
      response = std::make_shared<CRpcResponse>(std::make_shared<CXDRReader>(std::move(buffer)));
    } catch (exc::exc_base_t& e) {
      // Caught by non-const reference so that the mark lands on the exception in flight, which the
      // bare throw then passes on. Failures of the socket reads above do not come through here.
      MarkPeerRefusal(e);
      throw;
    }
    m_responseQueue->Push(std::move(response));
    // Lowers the count only once the reply has been queued. When it reaches 0 the trigger turns
    // false and the loop sleeps instead of starting a read with a running deadline.
    m_counter->Decrement();
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to receive rpc response", e);
  }
}

bool CRpcOverlappedReceiver::ReadPacketLength(std::uint32_t& length, const SReplyDeadline& deadline) {
  try {
    std::uint8_t bytes[4];
    if (!Receive(bytes, sizeof(bytes), deadline)) return false;
    // Assembles the big-endian mark: the bytes 80 00 00 28 give 0x80000028, which is the
    // last-fragment bit and a length of 40.
    const std::uint32_t mark = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    length = mark & ~kReplyLastFragment;
    // The length is tested before the fragment bit, so a mark of 0 is reported as a zero length
    // and not as a partial packet.
    if (length == 0) RefuseRecord(exc::runtime_exc_t("Rpc packet length can't be zero"));
    if ((mark & kReplyLastFragment) == 0) RefuseRecord(exc::runtime_exc_t("Partial packet not implemented"));
    // Refused before the buffer is made: the mark is the peer's word for up to 2 GiB.
    if (length > kMaxRpcRecordSize)
      RefuseRecord(exc::runtime_exc_t(
          "The RPC reply announces a record of %1 bytes, more than the %2 bytes a reply may hold.", length,
          kMaxRpcRecordSize));
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to receive RPC response length", e);
  }
}

bool CRpcOverlappedReceiver::Receive(std::uint8_t* buffer, std::size_t length, const SReplyDeadline& deadline) {
  try {
    try {
      ReceiveRpcBytes(*m_socket, buffer, length, m_timeoutSeconds, deadline);
      return true;
    } catch (const exc::socket_timeout_exc_t&) {
      // The cancel's shutdown can surface as any of these exceptions, so each handler asks the
      // cancel first and reports a failure only when it is not set.
      if (m_cancel->IsSet()) return false;
      throw exc::runtime_exc_t("Receive timed out");
    } catch (const api::CCloseTCPConnection&) {
      if (m_cancel->IsSet()) return false;
      // This new exception carries no refusal mark, so IsPeerRefusal is false for a connection the
      // server closed.
      throw exc::runtime_exc_t("Received 0 bytes");
    } catch (const std::exception&) {
      if (m_cancel->IsSet()) return false;
      throw;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to receive RPC frame", e);
  }
}

}  // namespace nfs
