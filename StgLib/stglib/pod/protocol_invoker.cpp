// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/protocol_invoker.h"

#include "StgLib/stglib/pod/packet.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace stglib::pod::protocol {

namespace {

std::uint64_t object_id_of(const void* object) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace

args_ptr_t CAssertCallbackInvoker::Invoke(const std::string&, const args_ptr_t&, IPodCallHandler&) {
  throw exc::runtime_exc_t("Invalid callback invocation.");
}

CProtocolInvoker::CProtocolInvoker(std::shared_ptr<io::io_dev_t> connection) : m_connection(std::move(connection)) {}

args_ptr_t CProtocolInvoker::Invoke(const std::string& command, const args_ptr_t& args, IPodCallHandler& callbacks) {
  try {
    if (!m_connection) throw exc::runtime_exc_t("Connection handle was reset.");
    std::shared_ptr<CPacket> current = CPacket::CreateRequest(command, args);
    for (;;) {
      current->Write(m_connection);
      const std::shared_ptr<CPacket> received = CPacket::ReadFrom(m_connection);
      received->ThrowIfException();
      if (!received->IsRequest()) return received->GetArgs();
      current = HandleCallback(callbacks, *received);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("POD command invocation has failed.", e);
  }
}

std::shared_ptr<CPacket> CProtocolInvoker::HandleCallback(IPodCallHandler& callbacks, const CPacket& request) {
  try {
    return CPacket::CreateReply(callbacks.Invoke(request.GetCommand(), request.GetArgs(), *this));
  } catch (const std::exception& e) {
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
  m_providers[id] = provider;
  logging::channels::stg().trace(
      util::str_format("Registering new provider object. Class: %1, ObjId = %2", provider->GetClassName(), id));
}

void CPodProvidersCollection::InvokeObject(const args_ptr_t& args, const args_ptr_t& result) {
  const std::uint64_t id = args->GetArgUInt64("ObjId");
  const std::string className = args->GetArgString("ClassName");
  const std::string methodName = args->GetArgString("MethodName");
  const auto found = m_providers.find(id);
  if (found == m_providers.end()) throw exc::runtime_exc_t("Cannot find provider object in collection.");
  const std::string providerClass = found->second->GetClassName();
  if (providerClass != className)
    throw exc::runtime_exc_t("Class names do not match: %1 != %2", className, providerClass);
  found->second->Invoke(methodName, args, result);
}

void CPodProvidersCollection::DeleteObject(const args_ptr_t& args, const args_ptr_t&) {
  const std::uint64_t id = args->GetArgUInt64("ObjId");
  if (m_providers.erase(id) == 0)
    throw exc::runtime_exc_t(
        "Cannot find provider POD object in collection in CPodProvidersCollection::DeleteObject. %1", id);
}

CProviderStub::CProviderStub() {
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
  auto result = std::make_shared<CArgsContainer>();
  found->second(args, result);
  return result;
}

}  // namespace stglib::pod::protocol
