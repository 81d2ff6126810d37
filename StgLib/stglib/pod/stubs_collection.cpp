// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/stubs_collection.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace stglib::pod {

// Keeps the stubs the remote side may call in a map keyed by object address, and routes calls to
// them. The map holds shared pointers, so a registered stub stays alive and no other object can
// take its address while the entry stands. Checking, deleting and invoking all look the id up
// first and throw if it is unknown. A call must also name the stub's class before its arguments
// and result container are passed on.
void CPodStubsCollection::RegisterObject(const std::shared_ptr<IPodStub>& stub) {
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(stub.get()));
  m_stubs[id] = stub;
  logging::channels::stg().trace(
      util::str_format("Registering new stub object. Class: %1, ObjId = %2", stub->GetClassName(), id));
}

void CPodStubsCollection::CheckObject(std::uint64_t objId) const {
  const auto found = m_stubs.find(objId);
  if (found == m_stubs.end())
    throw exc::runtime_exc_t("Cannot find stub POD object in collection while checking. ObjId = %1", objId);
  logging::channels::stg().trace(
      util::str_format("Checking stub object. Class: %1. ObjId = %2", found->second->GetClassName(), objId));
}

void CPodStubsCollection::DeleteObject(std::uint64_t objId) {
  const auto found = m_stubs.find(objId);
  if (found == m_stubs.end())
    throw exc::runtime_exc_t("Cannot find stub POD object in collection while deleting. ObjId = %1", objId);
  // The trace comes before the erase, which invalidates the iterator and may destroy the stub.
  logging::channels::stg().trace(
      util::str_format("Deleting stub object. Class: %1, ObjId = %2", found->second->GetClassName(), objId));
  m_stubs.erase(found);
}

void CPodStubsCollection::InvokeObject(const protocol::args_ptr_t& args, const protocol::args_ptr_t& result,
                                       std::uint64_t value) {
  const std::uint64_t objId = args->GetArgUInt64("ObjId");
  const std::string className = args->GetArgString("ClassName");
  const auto found = m_stubs.find(objId);
  if (found == m_stubs.end()) throw exc::runtime_exc_t("Cannot find stub object in collection.");
  const std::string stubClass = found->second->GetClassName();
  // An address can be reused once its stub is deleted, so a stale id may find a newer object; the
  // class comparison refuses it if the class differs.
  if (stubClass != className) throw exc::runtime_exc_t("Class names do not match: %1 != %2", className, stubClass);
  found->second->Invoke(args, result, value);
}

}  // namespace stglib::pod
