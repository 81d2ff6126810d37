// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/pod/args_container.h"
#include "core/util/guid.h"

namespace io {
class io_dev_t;
}

namespace stglib::pod {

// A local object a service-side program lets the remote side call; its id is its address.
class IPodStub {
 public:
  virtual ~IPodStub() = default;
  // `value` comes unchanged from whoever routes the call.
  virtual void Invoke(const protocol::args_ptr_t& args, const protocol::args_ptr_t& result, std::uint64_t value) = 0;
  virtual std::string GetClassName() const = 0;
};

// The storage library context's stubs, by id. No lock: one thread at a time.
class CPodStubsCollection {
 public:
  // Replaces a stub registered under the same id.
  void RegisterObject(const std::shared_ptr<IPodStub>& stub);
  // "Cannot find stub POD object in collection while checking. ObjId = %1".
  void CheckObject(std::uint64_t objId) const;
  // "Cannot find stub POD object in collection while deleting. ObjId = %1".
  void DeleteObject(std::uint64_t objId);
  // Routes by "ObjId" and "ClassName": "Cannot find stub object in collection.", "Class names do
  // not match: %1 != %2" (requested first).
  void InvokeObject(const protocol::args_ptr_t& args, const protocol::args_ptr_t& result, std::uint64_t value);

 private:
  std::map<std::uint64_t, std::shared_ptr<IPodStub>> m_stubs;
};

// Data connections waiting to be claimed, by GUID; created empty.
class CBatchDataConnections {
 public:
  std::mutex& GetMutex() { return m_mutex; }
  std::condition_variable& GetCondition() { return m_condition; }
  // Guarded by the mutex.
  std::map<util::guid_t, std::shared_ptr<io::io_dev_t>>& GetConnections() { return m_connections; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::map<util::guid_t, std::shared_ptr<io::io_dev_t>> m_connections;
};

}  // namespace stglib::pod
