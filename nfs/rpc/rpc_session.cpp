// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/rpc_session.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "core/util/process_env.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "net/net_exceptions.h"
#include "net/socket_ip.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_errors.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_queues.h"

namespace nfs {
namespace {

constexpr std::uint32_t kLastFragment = 0x80000000u;

// The socket's waits take whole seconds: a time-out below one second would
// turn into no limit at all.
std::uint64_t TimeoutSeconds(std::uint32_t milliseconds) {
  return std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(milliseconds) + 999) / 1000);
}

std::uint32_t ReceiveTimeoutMs() {
  const std::uint64_t ms = static_cast<std::uint64_t>(GetNfsOptions().NfsRecvTimeoutSec) * 1000;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(kLongestWaitMs)));
}

}  // namespace

SReplyDeadline SReplyDeadline::FromNow() {
  const std::uint64_t timeout = std::max<std::uint64_t>(1, GetNfsOptions().NfsRecvTimeoutSec);
  const std::uint64_t seconds = std::min<std::uint64_t>(timeout * kReplyDeadlineReceiveTimeouts, kLongestWaitMs / 1000);
  return SReplyDeadline{reply_clock_t::now() + std::chrono::seconds(seconds), seconds};
}

void ReceiveRpcBytes(api::CSocketIP& socket, std::uint8_t* buffer, std::size_t size, std::uint64_t waitSeconds,
                     const SReplyDeadline& deadline) {
  std::size_t done = 0;
  const auto late = [&] {
    exc::runtime_exc_t error("The RPC reply did not come whole within %1 seconds: %2 of %3 bytes had arrived.",
                             deadline.seconds, done, size);
    MarkPeerRefusal(error);
    return error;
  };
  waitSeconds = std::max<std::uint64_t>(1, waitSeconds);
  while (done < size) {
    const auto now = reply_clock_t::now();
    if (now >= deadline.at) throw late();
    api::CSocketIP::streamsize_t count = 0;
    if (socket.NonBlockingRecv(buffer + done, size - done, count)) {
      done += static_cast<std::size_t>(count);
      continue;
    }
    // Nothing pending: wait for the next byte, no longer than the deadline leaves.
    const std::int64_t left = std::chrono::ceil<std::chrono::seconds>(deadline.at - now).count();
    const std::uint64_t wait =
        std::min<std::uint64_t>(waitSeconds, static_cast<std::uint64_t>(std::max<std::int64_t>(1, left)));
    try {
      socket.Recv(buffer + done, 1, wait);
    } catch (const exc::socket_timeout_exc_t&) {
      // A wait the deadline cut short is no silence of a whole time-out.
      if (wait < waitSeconds && reply_clock_t::now() >= deadline.at) throw late();
      throw;
    }
    ++done;
  }
}

std::string SNfsConnection::GetDescription() const {
  return util::str_format("Host: %1:%2, Local port: %3", host, port, local_port);
}

SNfsConnectionParams MakeNfsConnectionParams(const std::string& host, std::uint16_t port) {
  const SNfsOptions& options = GetNfsOptions();
  return SNfsConnectionParams{host, port, util::checked_cast<std::uint16_t>(options.NfsClientMinPort),
                              util::checked_cast<std::uint16_t>(options.NfsClientMaxPort)};
}

std::uint32_t FirstLocalPortOfRetry(std::uint16_t min, std::uint16_t max, std::int32_t random) {
  const std::int32_t d = static_cast<std::int32_t>(max) / 2 - static_cast<std::int32_t>(min);
  if (d == 0 || max < min) return min;
  std::int32_t offset = random % d;
  if (offset < 0) offset = -offset;
  const std::int32_t size = static_cast<std::int32_t>(max) - static_cast<std::int32_t>(min) + 1;
  if (offset >= size) offset %= size;
  return static_cast<std::uint32_t>(min) + static_cast<std::uint32_t>(offset);
}

SNfsConnection SNfsConnectionParams::ConnectFrom(std::uint32_t firstLocalPort) const {
  std::uint16_t localPort = 0;
  const std::uint16_t first = firstLocalPort > 0xFFFF ? max_local_port : static_cast<std::uint16_t>(firstLocalPort);
  auto socket = api::CSocketIP::ConnectFromPortRange(host, port, first, max_local_port, localPort);
  socket->SetAbortiveClose();
  socket->SetNoDelay(false);
  return SNfsConnection{std::move(socket), localPort, host, port};
}

SNfsConnection SNfsConnectionParams::Connect() const {
  logging::trace_fail_t scope(
      logging::channels::nfs(),
      util::str_format("Creating connection to nfs server. Host: [%1:%2]. Local port range: [%3-%4]", host, port,
                       min_local_port, max_local_port));
  SNfsConnection connection = ConnectFrom(min_local_port);
  scope.finish_ok();
  return connection;
}

SNfsConnection SNfsConnectionParams::ConnectWithRetries() const {
  logging::trace_fail_t scope(
      logging::channels::nfs(),
      util::str_format("Creating connection to nfs server with retries. Host: [%1:%2]. Local port range: [%3-%4]",
                       host, port, min_local_port, max_local_port));
  const SNfsOptions& options = GetNfsOptions();
  const std::uint32_t count = options.NfsConnectRetryCount;
  const std::uint64_t maxDelaySeconds = options.NfsConnectRetryMaxTimeoutSec;
  std::shared_ptr<exc::exc_base_t> last;
  for (std::uint32_t attempt = 0; attempt < count; ++attempt) {
    const std::uint32_t first =
        attempt == 0 ? min_local_port : FirstLocalPortOfRetry(min_local_port, max_local_port, util::SeededRandom());
    try {
      SNfsConnection connection = ConnectFrom(first);
      scope.finish_ok();
      return connection;
    } catch (const std::exception& e) {
      if (!api::IsConnectRefusedOrTimedOut(e)) throw;
      last = exc::clone_exception(e);
    }
    const std::uint64_t delaySeconds = std::min<std::uint64_t>(attempt, maxDelaySeconds);
    logging::channels::nfs().info(
        util::str_format("Next retry [%1/%2] in [%3] sec", attempt, count, delaySeconds));
    if (delaySeconds != 0) util::sleep_ms(static_cast<std::int32_t>(std::min<std::uint64_t>(delaySeconds * 1000, 0x7FFFFFFF)));
  }
  if (last) last->rethrow();
  throw exc::runtime_exc_t("Failed to create NFS connection after exhausting all retry attempts. Host: [%1:%2]", host,
                           port);
}

void IRpcSession::SendRequest(const std::shared_ptr<CRpcRequest>& request,
                              const std::shared_ptr<IRpcCallback>& callback) {
  SendRequestContext(std::make_shared<CRpcRequestContext>(request, callback));
}

std::string IRpcSession::GetMachineName() const { return util::GetLocalHostName(); }

CRpcSession::CRpcSession(SNfsConnection connection, std::shared_ptr<synch::completion_port_t> completionPort)
    : m_connection(std::move(connection)),
      m_completionPort(completionPort ? std::move(completionPort) : std::make_shared<synch::completion_port_t>()),
      m_xidGenerator(std::make_shared<CXidGenerator>(GetNfsOptions().GetInitialXid(m_connection.local_port))),
      m_receiveTimeoutMs(ReceiveTimeoutMs()) {}

CRpcSession::~CRpcSession() = default;

std::shared_ptr<CRpcSession> CRpcSession::Create(const SNfsConnection& connection) {
  return std::make_shared<CRpcSession>(connection, nullptr);
}

std::shared_ptr<CRpcResponse> CRpcSession::SendAndRecv(const std::shared_ptr<CRpcRequest>& request) {
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    const SReplyDeadline deadline = SReplyDeadline::FromNow();
    {
      logging::trace_fail_t scope(logging::channels::nfs(), "Sending RPC request");
      request->Complete(m_xidGenerator->Next());
      const std::shared_ptr<CXDRData>& data = request->GetData();
      m_connection.socket->Send(data->GetData(), static_cast<std::size_t>(data->GetSize()),
                                TimeoutSeconds(m_receiveTimeoutMs));
      scope.finish_ok();
    }
    const std::uint32_t expected = request->GetData()->ReadUIntAt(kCallXidOffset);
    std::shared_ptr<CRpcResponse> response = ReceiveResponse(deadline);
    if (response->GetXid() != expected)
      throw exc::runtime_exc_t("Failed to perform SendAndRecv. Expected XID: [%1], Received XID: [%2]", expected,
                               response->GetXid());
    return response;
  } catch (const std::exception& e) {
    logging::channels::nfs().error_exc("Failed to process NFS request", e);
    m_completionPort->set_failed(e);
    exc::rethrow_with_trace("Failed to process nfs request", e);
  }
}

std::shared_ptr<CRpcResponse> CRpcSession::ReceiveResponse(const SReplyDeadline& deadline) {
  logging::trace_fail_t scope(logging::channels::nfs(), "Receiving RPC request");
  std::uint8_t markBytes[4];
  ReceiveData(markBytes, sizeof(markBytes), deadline);
  const std::uint32_t mark = static_cast<std::uint32_t>(markBytes[0]) << 24 |
                             static_cast<std::uint32_t>(markBytes[1]) << 16 |
                             static_cast<std::uint32_t>(markBytes[2]) << 8 | markBytes[3];
  if ((mark & kLastFragment) == 0) throw exc::runtime_exc_t("Partial packet not implemented.");
  const std::uint32_t length = mark & ~kLastFragment;
  if (length > kMaxRpcRecordSize)
    throw exc::runtime_exc_t("The RPC reply announces a record of %1 bytes, more than the %2 bytes a reply may hold.",
                             length, kMaxRpcRecordSize);
  std::vector<std::uint8_t> record(length, std::uint8_t{0});
  ReceiveData(record.data(), record.size(), deadline);
  auto response = std::make_shared<CRpcResponse>(std::make_shared<CXDRReader>(std::move(record)));
  scope.finish_ok();
  return response;
}

void CRpcSession::ReceiveData(std::uint8_t* buffer, std::size_t size, const SReplyDeadline& deadline) {
  try {
    try {
      ReceiveRpcBytes(*m_connection.socket, buffer, size, TimeoutSeconds(m_receiveTimeoutMs), deadline);
    } catch (const exc::socket_timeout_exc_t&) {
      throw exc::runtime_exc_t("Wait RPC data failed");
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to receive rpc data, excepted data size: [%1]", size, e);
  }
}

void CRpcSession::SendRequestContext(const std::shared_ptr<CRpcRequestContext>& context) {
  std::shared_ptr<CRpcResponse> response;
  try {
    response = SendAndRecv(context->GetRequest());
  } catch (const std::exception& e) {
    context->Fail(e);
    return;
  }
  context->Complete(response);
}

bool CRpcSession::IsAlive() const { return !m_completionPort->is_failed(); }

std::string CRpcSession::GetDescription() const { return m_connection.GetDescription(); }

}  // namespace nfs
