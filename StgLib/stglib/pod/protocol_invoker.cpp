// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/protocol_invoker.h"

#include "StgLib/stglib/pod/packet.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/stop_evt_collection.h"
#include "core/util/format.h"
#include "io/closeable_dev.h"
#include "io/deadline_dev.h"
#include "logging/channels.h"

namespace stglib::pod::protocol {

namespace {

// The address identifies a provider only while the object lives; the collection's shared pointer
// keeps it from being reused by another object as long as it is registered.
std::uint64_t object_id_of(const void* object) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace

// Reached through HandleCallback, this throw becomes an exception packet for the service and
// counts as one refusal; it does not end the running call by itself.
args_ptr_t CAssertCallbackInvoker::Invoke(const std::string&, const args_ptr_t&, IPodCallHandler&) {
  throw exc::runtime_exc_t("Invalid callback invocation.");
}

CProtocolInvoker::CProtocolInvoker(std::shared_ptr<io::io_dev_t> connection) : m_connection(std::move(connection)) {}

args_ptr_t CProtocolInvoker::Invoke(const std::string& command, const args_ptr_t& args, IPodCallHandler& callbacks) {
  // Set from the first byte of the request to the last byte of the final answer: a failure in
  // between leaves the service inside this call.
  bool inCall = false;
  try {
    // Failures up to the creation of the request happen with inCall still false, so they leave the
    // connection open for later calls.
    if (!m_connection) throw exc::runtime_exc_t("Connection handle was reset.");
    synch::throw_if_stopped();
    std::shared_ptr<CPacket> current = CPacket::CreateRequest(command, args);
    std::uint32_t refusedInARow = 0;
    inCall = true;
    for (;;) {
      // The first turn sends the request, later turns send the answer to the previous callback,
      // and each reads one packet. A call with one callback therefore takes two exchanges.
      const std::shared_ptr<CPacket> received = Exchange(command, *current);
      if (!received->IsRequest()) {
        // Cleared before ThrowIfException because an exception reply is still a complete final
        // packet: the caller gets the error and the connection stays usable.
        inCall = false;
        received->ThrowIfException();
        return received->GetArgs();
      }
      bool refused = false;
      current = HandleCallback(callbacks, *received, refused);
      // One served callback resets the run, so 15 refusals, a success and 15 more refusals pass.
      // The sixteenth refusal in a row throws before its answer is sent, and the connection is
      // dropped.
      refusedInARow = refused ? refusedInARow + 1 : 0;
      if (refusedInARow >= kMaxRefusedCallbacksInARow)
        throw exc::runtime_exc_t(
            "The storage service sent [%1] callbacks in a row that could not be served during [%2]; the call is "
            "abandoned.",
            refusedInARow, command);
      synch::throw_if_stopped();
    }
  } catch (const std::exception& e) {
    if (inCall) Drop();
    exc::rethrow_with_trace("POD command invocation has failed.", e);
  }
}

std::shared_ptr<CPacket> CProtocolInvoker::Exchange(const std::string& command, const CPacket& packet) {
  // A nested call of a callback handler may have closed the connection under this one.
  if (!m_connection) throw exc::runtime_exc_t("Connection handle was reset.");
  // Null when the device has no deadline support; the exchange then runs without a bound from
  // here.
  auto* bounded = dynamic_cast<io::deadline_dev_t*>(m_connection.get());
  // The command is one of this side's own names; the device puts the bound in place of %1.
  if (bounded != nullptr)
    bounded->BeginExchange("The storage service did not complete its answer to [" + command + "] within [%1] ms.");
  // The bound ends on success and on failure alike, before any callback handler runs. The
  // handler's own time is thus not counted, and a nested call can begin an exchange of its own.
  try {
    packet.Write(m_connection);
    std::shared_ptr<CPacket> received = CPacket::ReadFrom(m_connection);
    if (bounded != nullptr) bounded->EndExchange();
    return received;
  } catch (...) {
    if (bounded != nullptr) bounded->EndExchange();
    throw;
  }
}

void CProtocolInvoker::Drop() noexcept {
  if (!m_connection) return;
  logging::channels::stg().warning(
      "The POD connection is closed: a call was abandoned inside a packet, so no later packet could be told apart.");
  // Closed explicitly because GetConnection hands out shared pointers: resetting this one alone
  // could leave the device open in another owner's hands.
  if (auto* closeable = dynamic_cast<io::closeable_dev_t*>(m_connection.get())) {
    try {
      closeable->Close();
    } catch (const std::exception& e) {
      logging::channels::stg().warning_exc("Failed to close the POD connection.", e);
    }
  }
  m_connection.reset();
}

std::shared_ptr<CPacket> CProtocolInvoker::HandleCallback(IPodCallHandler& callbacks, const CPacket& request,
                                                          bool& refused) {
  try {
    refused = false;
    // Passing *this lets the handler call the service over the same connection while its callback
    // is unanswered. If such a nested call drops the connection, the next Exchange of the outer
    // call throws.
    return CPacket::CreateReply(callbacks.Invoke(request.GetCommand(), request.GetArgs(), *this));
  } catch (const std::exception& e) {
    // Set for a failure to build the reply as well as for one in the handler.
    refused = true;
    logging::channels::stg().error_exc("POD protocol invoker has failed to handle callback request.", e);
    return CPacket::CreateException(e);
  }
}

void CProtocolInvoker::Disconnect() {
  if (!m_connection) return;
  try {
    CPacket::CreateReply(std::make_shared<CArgsContainer>())->Write(m_connection);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to disconnect POD protocol invoker.", e);
  }
  m_connection.reset();
}

void CPodProvidersCollection::RegisterObject(const std::shared_ptr<IPodProvider>& provider) {
  const std::uint64_t id = object_id_of(provider.get());
  // Registering the same object again replaces its own entry, so a single DeleteObject still
  // removes it.
  m_providers[id] = provider;
  logging::channels::stg().trace(
      util::str_format("Registering new provider object. Class: %1, ObjId = %2", provider->GetClassName(), id));
}

void CPodProvidersCollection::InvokeObject(const args_ptr_t& args, const args_ptr_t& result) {
  const std::uint64_t id = args->GetArgUInt64("ObjId");
  const std::string className = args->GetArgString("ClassName");
  const std::string methodName = args->GetArgString("MethodName");
  // The id is only looked up, never turned back into a pointer, so an unknown number ends in an
  // error and not in a memory access.
  const auto found = m_providers.find(id);
  if (found == m_providers.end()) throw exc::runtime_exc_t("Cannot find provider object in collection.");
  const std::string providerClass = found->second->GetClassName();
  if (providerClass != className)
    throw exc::runtime_exc_t("Class names do not match: %1 != %2", className, providerClass);
  found->second->Invoke(methodName, args, result);
}

void CPodProvidersCollection::DeleteObject(const args_ptr_t& args, const args_ptr_t&) {
  const std::uint64_t id = args->GetArgUInt64("ObjId");
  // Erasing releases the collection's reference, which destroys the provider if nobody else owns
  // it. A second delete of the same id throws.
  if (m_providers.erase(id) == 0)
    throw exc::runtime_exc_t(
        "Cannot find provider POD object in collection in CPodProvidersCollection::DeleteObject. %1", id);
}

CProviderStub::CProviderStub() {
  // The handlers capture this, so the table belongs to the stub that built it; handlers in a copy
  // would still reach the original's providers.
  m_methods.emplace("InvokeProvObject", [this](const args_ptr_t& args, const args_ptr_t& result) {
    m_providers.InvokeObject(args, result);
  });
  m_methods.emplace("DeleteProvObject", [this](const args_ptr_t& args, const args_ptr_t& result) {
    m_providers.DeleteObject(args, result);
  });
}

args_ptr_t CProviderStub::Invoke(const std::string& command, const args_ptr_t& args, IPodCallHandler&) {
  const auto found = m_methods.find(command);
  if (found == m_methods.end()) throw exc::runtime_exc_t("Method %1 was not found.", command);
  // Handlers fill this container in place. DeleteProvObject adds nothing, so its reply is an empty
  // container, not a null pointer.
  auto result = std::make_shared<CArgsContainer>();
  found->second(args, result);
  return result;
}

}  // namespace stglib::pod::protocol
