// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/pod_invoker.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "crypto/cipher_context.h"
#include "crypto/crypto_factories.h"
#include "crypto/keyset.h"
#include "logging/channels.h"
#include "logging/extent_agent_stat.h"

namespace stglib::pod {

using protocol::args_ptr_t;
using protocol::CArgsContainer;

// Runs named commands over one connection and wraps the service's commands as methods. The
// wrappers fill an argument container and pass it through Invoke or InvokePodObject to
// InvokeWithCallbacks, which holds m_lock for the whole exchange. Key sets are encrypted with a
// key derived from m_secret before they take that path. The server session is created on first
// demand and kept until Disconnect, while data connections come from their own source and bypass
// both lock and protocol.
CPodInvoker::CPodInvoker(std::shared_ptr<io::io_dev_t> connection, const util::guid_t& id,
                         std::shared_ptr<IPodDataConnectionSource> dataConnections,
                         std::shared_ptr<IPodSrvSessionFactory> sessionFactory, SPodKeySetSecret secret,
                         SPodConnectionSecurity security)
    : m_id(id),
      m_protocol(std::move(connection)),
      m_dataConnections(std::move(dataConnections)),
      m_sessionFactory(std::move(sessionFactory)),
      m_secret(std::move(secret)),
      m_security(security) {}

CPodInvoker::~CPodInvoker() {
  // An exception leaving a destructor would end the program, so those derived from std::exception
  // stop here. This also runs after an explicit Disconnect, so the protocol's Disconnect can be
  // called twice.
  try {
    Disconnect();
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("At ~CPodInvoker.", e);
  }
}

args_ptr_t CPodInvoker::Invoke(const std::string& command, const args_ptr_t& args) {
  // Lives on the stack for the length of the call, which is as long as the handler is needed.
  protocol::CAssertCallbackInvoker refuse;
  return InvokeWithCallbacks(command, args, refuse);
}

args_ptr_t CPodInvoker::InvokeWithCallbacks(const std::string& command, const args_ptr_t& args,
                                            protocol::IPodCallHandler& callbacks) {
  std::lock_guard lock(m_lock);
  return m_protocol.Invoke(command, args, callbacks);
}

args_ptr_t CPodInvoker::InvokePodObject(const std::string& className, std::uint64_t objId,
                                        const std::string& methodName, const args_ptr_t& args,
                                        protocol::IPodCallHandler& callbacks) {
  // The container must not be null, and a caller's own argument under one of these three names is
  // overwritten. The names are set before m_lock is taken, so threads must not share one container
  // between simultaneous calls.
  args->SetArg("ObjId", objId);
  args->SetArg("ClassName", className);
  args->SetArg("MethodName", methodName);
  return InvokeWithCallbacks("InvokePodObject", args, callbacks);
}

std::uint64_t CPodInvoker::CreatePodObject(const std::string& className) {
  logging::channels::stg().trace(util::str_format("Creating stub object. Class: %1", className));
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("ClassName", className);
  return Invoke("CreatePodObject", args)->GetArgUInt64("ObjId");
}

void CPodInvoker::CheckPodObject(const std::string& className, std::uint64_t objId) {
  logging::channels::stg().trace(util::str_format("Checking stub object. Class: %1, ObjId = %2", className, objId));
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("ClassName", className);
  args->SetArg("ObjId", objId);
  // The reply is not used: returning without an exception is the positive answer.
  Invoke("CheckPodObject", args);
}

void CPodInvoker::DeletePodObject(const std::string& className, std::uint64_t objId) {
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("ObjId", objId);
  args->SetArg("ClassName", className);
  Invoke("DeletePodObject", args);
}

std::shared_ptr<IPodSrvSession> CPodInvoker::GetSrvSession() {
  // Held from the check to the assignment, so two threads cannot both create a session. Invoke
  // takes the same lock again on this thread, which works only because the mutex is recursive.
  std::lock_guard lock(m_lock);
  if (!m_session) {
    const std::int32_t port = Invoke("CreateSrvSession", std::make_shared<CArgsContainer>())->GetArgInt32("srvPort");
    if (!m_sessionFactory) throw exc::runtime_exc_t("The POD connection has no server session factory.");
    // Assigned last: if any step throws, m_session stays empty and the next call sends the command
    // again.
    m_session = m_sessionFactory->CreateSession(port);
  }
  return m_session;
}

void CPodInvoker::PushEncrypted(const std::string& command, const std::string& argName,
                                const crypto::sec_array_t& bytes) {
  // A salt the service cannot know would make the pushed bytes unreadable to it, and a salt
  // shared by every connection would give every connection the same key.
  if (m_secret.salt.empty()) throw exc::runtime_exc_t("The key-set salt of the POD connection is not set.");
  const auto cipher = crypto::CreateCipherContextForAlgorithm(crypto::enAes256Cbc, 1);
  auto salt = std::make_shared<crypto::sec_array_t>(m_secret.salt);
  {
    // The working copy of the password is wiped when it goes (sec_array_t).
    const crypto::sec_array_t password(m_secret.password);
    // The key must be in place before EncryptBuffer below is called.
    cipher->GenerateUserKey(password, std::wstring(), salt);
  }
  const auto encrypted = cipher->EncryptBuffer(std::make_shared<crypto::sec_array_t>(bytes));
  auto blob = std::make_shared<protocol::CFastBuffer>(encrypted->size());
  // The copy is skipped for an empty result because data() may then be null, which memcpy does not
  // allow even for zero bytes.
  if (!encrypted->empty()) std::memcpy(blob->GetData(), encrypted->data(), encrypted->size());
  auto args = std::make_shared<CArgsContainer>();
  args->SetBlob(argName, blob);
  // The lock is first taken here, so deriving the key and encrypting do not hold up commands of
  // other threads.
  Invoke(command, args);
}

void CPodInvoker::PushKeySet(const crypto::sec_array_t& keySet) { PushEncrypted("PushKeySet", "KeySet", keySet); }

void CPodInvoker::PushKeySets(const crypto::sec_array_t& keySets) {
  // This return also comes before the salt check, so an empty input succeeds without a salt;
  // PushKeySet has no such shortcut.
  if (keySets.empty()) return;
  PushEncrypted("PushKeySets", "KeySets", keySets);
}

std::shared_ptr<perf::CExtentAgentStatistic> CPodInvoker::GetExtentStatistic() {
  using channel_t = perf::CExtentAgentStatistic::channel_t;
  const args_ptr_t reply = Invoke("GetExtentStatistic", std::make_shared<CArgsContainer>());
  auto statistic = std::make_shared<perf::CExtentAgentStatistic>();
  // The id is this connection's own and is not taken from the reply.
  statistic->SetId(m_id);
  // Each figure read from here on is required: if one is absent or has another type, the getter
  // throws and the partly filled statistic is dropped.
  statistic->SetAllTime(reply->GetArgUInt64("AllTime"));
  statistic->SetBusyTime(channel_t::kDiskRead, reply->GetArgUInt64("ReadTime"));
  statistic->SetBusyTime(channel_t::kDiskWrite, reply->GetArgUInt64("WriteTime"));
  statistic->SetBusyTime(channel_t::kNetReceive, reply->GetArgUInt64("RecvTime"));
  statistic->SetBusyTime(channel_t::kNetSend, reply->GetArgUInt64("SendTime"));
  statistic->SetBytes(channel_t::kDiskRead, reply->GetArgUInt64("ReadSize"));
  statistic->SetBytes(channel_t::kDiskWrite, reply->GetArgUInt64("WriteSize"));
  statistic->SetBytes(channel_t::kNetReceive, reply->GetArgUInt64("RecvSize"));
  statistic->SetBytes(channel_t::kNetSend, reply->GetArgUInt64("SendSize"));
  return statistic;
}

void CPodInvoker::Disconnect() {
  // Waits for a command running on another thread, but not for one on this thread, so a callback
  // handler can get in here in the middle of its own command.
  std::lock_guard lock(m_lock);
  m_protocol.Disconnect();
  // Reached only if the protocol's Disconnect returns; when it throws, the session stays held.
  m_session.reset();
}

std::shared_ptr<io::io_dev_t> CPodInvoker::CreateDataConnection(const util::guid_t& dataId) {
  // The constructor accepts a null source, so its absence shows only here. The pointer is not
  // changed after construction, which is why reading it needs no lock.
  if (!m_dataConnections) throw exc::runtime_exc_t("The POD connection has no data connection source.");
  return m_dataConnections->CreateDataConnection(dataId);
}

}  // namespace stglib::pod
