// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/pod/args_container.h"
#include "StgLib/stglib/pod/protocol_invoker.h"
#include "core/util/guid.h"
#include "crypto/sec_buffer.h"

namespace io {
class io_dev_t;
}
namespace perf {
class CExtentAgentStatistic;
}

namespace stglib::pod {

// Opens a further connection to the service for the data of one asynchronous reader.
class IPodDataConnectionSource {
 public:
  virtual ~IPodDataConnectionSource() = default;
  virtual std::shared_ptr<io::io_dev_t> CreateDataConnection(const util::guid_t& dataId) = 0;
};

// What the service offers on the port of "CreateSrvSession"; this side only keeps it.
class IPodSrvSession {
 public:
  virtual ~IPodSrvSession() = default;
};

class IPodSrvSessionFactory {
 public:
  virtual ~IPodSrvSessionFactory() = default;
  virtual std::shared_ptr<IPodSrvSession> CreateSession(std::int32_t port) = 0;
};

// What the opener of a connection knows of it.
struct SPodConnectionSecurity {
  // Traffic is encrypted (TLS).
  bool encrypted = false;
  // The peer proved who it is (its certificate was checked).
  bool peerVerified = false;
};

// The secrets a connection's key-set pushes are encrypted with. Both ends know the password; the
// salt is random per connection, so two connections with one password derive different keys.
struct SPodKeySetSecret {
  crypto::sec_array_t password;
  crypto::sec_array_t salt;
};

// One connection to the storage service, shared by every proxy and remote-object handle made over
// it. Each command holds the recursive lock from its request to its reply, callbacks included, so
// commands from several threads run one after the other and a callback handler may call again.
class CPodInvoker {
 public:
  static constexpr int kKeySetIterations = 10000;

  CPodInvoker(std::shared_ptr<io::io_dev_t> connection, const util::guid_t& id,
              std::shared_ptr<IPodDataConnectionSource> dataConnections,
              std::shared_ptr<IPodSrvSessionFactory> sessionFactory, SPodKeySetSecret secret,
              SPodConnectionSecurity security = {});
  // Disconnects; a failure is logged ("At ~CPodInvoker.").
  ~CPodInvoker();
  CPodInvoker(const CPodInvoker&) = delete;
  CPodInvoker& operator=(const CPodInvoker&) = delete;

  // Callbacks of the service are refused with "Invalid callback invocation.".
  protocol::args_ptr_t Invoke(const std::string& command, const protocol::args_ptr_t& args);
  protocol::args_ptr_t InvokeWithCallbacks(const std::string& command, const protocol::args_ptr_t& args,
                                           protocol::IPodCallHandler& callbacks);
  // Sets "ObjId", "ClassName" and "MethodName" into the caller's container.
  protocol::args_ptr_t InvokePodObject(const std::string& className, std::uint64_t objId, const std::string& methodName,
                                       const protocol::args_ptr_t& args, protocol::IPodCallHandler& callbacks);
  std::uint64_t CreatePodObject(const std::string& className);
  // Throws what the service answers when it does not hold the object.
  void CheckPodObject(const std::string& className, std::uint64_t objId);
  void DeletePodObject(const std::string& className, std::uint64_t objId);
  // "CreateSrvSession" only while no session is held.
  std::shared_ptr<IPodSrvSession> GetSrvSession();
  // The bytes encrypted with AES-256-CBC under a key and IV derived from the password and the
  // connection's salt (PBKDF2-HMAC-SHA1, kKeySetIterations).
  void PushKeySet(const crypto::sec_array_t& keySet);
  // Sends nothing for no bytes.
  void PushKeySets(const crypto::sec_array_t& keySets);
  std::shared_ptr<perf::CExtentAgentStatistic> GetExtentStatistic();
  // Tells the service this side is done, drops the connection and the server session.
  void Disconnect();

  const util::guid_t& GetId() const { return m_id; }
  // No lock: the data connections serve other threads.
  std::shared_ptr<io::io_dev_t> CreateDataConnection(const util::guid_t& dataId);
  const SPodConnectionSecurity& GetSecurity() const { return m_security; }

 private:
  void PushEncrypted(const std::string& command, const std::string& argName, const crypto::sec_array_t& bytes);

  const util::guid_t m_id;
  std::recursive_mutex m_lock;
  protocol::CProtocolInvoker m_protocol;
  std::shared_ptr<IPodDataConnectionSource> m_dataConnections;
  std::shared_ptr<IPodSrvSessionFactory> m_sessionFactory;
  std::shared_ptr<IPodSrvSession> m_session;
  SPodKeySetSecret m_secret;
  const SPodConnectionSecurity m_security;
};

}  // namespace stglib::pod
