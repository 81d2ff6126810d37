// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "StgLib/stglib/pod/args_container.h"

namespace io {
class io_dev_t;
}

namespace stglib::pod {

// A local object the service may call back during a call; its id is its address.
class IPodProvider {
 public:
  virtual ~IPodProvider() = default;
  virtual void Invoke(const std::string& methodName, const protocol::args_ptr_t& args,
                      const protocol::args_ptr_t& result) = 0;
  virtual std::string GetClassName() const = 0;
};

namespace protocol {

class CPacket;

// Everything that answers a command. The counterpart is the handler the callee may use to call
// the other way. Objects are destroyed through their own type.
class IPodCallHandler {
 public:
  virtual args_ptr_t Invoke(const std::string& command, const args_ptr_t& args, IPodCallHandler& counterpart) = 0;

 protected:
  ~IPodCallHandler() = default;
};

// Refuses every callback: the handler of calls that expect none.
class CAssertCallbackInvoker : public IPodCallHandler {
 public:
  virtual ~CAssertCallbackInvoker() = default;
  // Always "Invalid callback invocation.".
  args_ptr_t Invoke(const std::string& command, const args_ptr_t& args, IPodCallHandler& counterpart) override;
};

// Runs one command over a connection: sends the request, answers every request the service sends
// before its reply through the callback handler, returns the reply's arguments. Each step (our
// packet out, the service's next packet in) is bounded as a whole where the connection supports it
// (io::deadline_dev_t), a stop event of the process ends the call, and a service that keeps
// sending callbacks this side refuses ends it after kMaxRefusedCallbacksInARow. No lock of its
// own: used under the lock of its CPodInvoker.
class CProtocolInvoker : public IPodCallHandler {
 public:
  // A service answers a refused callback by ending its call, or by going on with what it can
  // do; one that asks again and again only keeps the connection busy.
  static constexpr std::uint32_t kMaxRefusedCallbacksInARow = 16;

  explicit CProtocolInvoker(std::shared_ptr<io::io_dev_t> connection);
  virtual ~CProtocolInvoker() = default;

  // Failures carry the trace line "POD command invocation has failed."; "Connection handle was
  // reset." after Disconnect. A call abandoned with a packet half sent or half read (a broken or
  // damaged packet, a time-out, a stop, a callback storm) leaves the stream at no packet boundary:
  // the connection is closed and dropped, and later calls fail as after Disconnect.
  args_ptr_t Invoke(const std::string& command, const args_ptr_t& args, IPodCallHandler& callbacks) override;
  // Sends an empty reply, which tells the waiting service this side is done, then drops the
  // connection. Nothing without a connection; a failed send keeps it.
  void Disconnect();
  const std::shared_ptr<io::io_dev_t>& GetConnection() const { return m_connection; }

 private:
  // The answer, and whether the handler refused the callback.
  std::shared_ptr<CPacket> HandleCallback(IPodCallHandler& callbacks, const CPacket& request, bool& refused);
  std::shared_ptr<CPacket> Exchange(const std::string& command, const CPacket& packet);
  void Drop() noexcept;

  std::shared_ptr<io::io_dev_t> m_connection;
};

// The local providers of one call, by address.
class CPodProvidersCollection {
 public:
  void RegisterObject(const std::shared_ptr<IPodProvider>& provider);
  // The handler of "InvokeProvObject": routes by "ObjId", checks "ClassName", calls "MethodName".
  void InvokeObject(const args_ptr_t& args, const args_ptr_t& result);
  // The handler of "DeleteProvObject".
  void DeleteObject(const args_ptr_t& args, const args_ptr_t& result);

 private:
  std::map<std::uint64_t, std::shared_ptr<IPodProvider>> m_providers;
};

// Serves the service's callbacks to local providers for the length of one call.
class CProviderStub : public IPodCallHandler {
 public:
  CProviderStub();
  virtual ~CProviderStub() = default;

  // "Method %1 was not found." for a command outside the table.
  args_ptr_t Invoke(const std::string& command, const args_ptr_t& args, IPodCallHandler& counterpart) override;
  void RegisterObject(const std::shared_ptr<IPodProvider>& provider) { m_providers.RegisterObject(provider); }

 private:
  using method_t = std::function<void(const args_ptr_t&, const args_ptr_t&)>;

  CPodProvidersCollection m_providers;
  std::map<std::string, method_t> m_methods;
};

}  // namespace protocol
}  // namespace stglib::pod
