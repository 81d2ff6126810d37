// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "StgLib/stglib/pod/args_container.h"
#include "StgLib/stglib/pod/pod_invoker.h"
#include "StgLib/stglib/pod/protocol_buffers.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"

namespace stglib::pod {

// Names one object the service holds (connection, id, class) and deletes it there when the last
// owner lets go. Immutable; held by one proxy (and what that proxy owns), never by two.
struct SClassInvoker {
  SClassInvoker(std::shared_ptr<CPodInvoker> connection, std::uint64_t objId, std::string className)
      : connection(std::move(connection)), objId(objId), className(std::move(className)) {}
  // Sends "DeletePodObject"; a failure is logged ("Unable to destroy remote POD object.").
  ~SClassInvoker();
  SClassInvoker(const SClassInvoker&) = delete;
  SClassInvoker& operator=(const SClassInvoker&) = delete;

  std::shared_ptr<io::io_dev_t> CreateDataConnection(const util::guid_t& dataId) const {
    return connection->CreateDataConnection(dataId);
  }

  const std::shared_ptr<CPodInvoker> connection;
  const std::uint64_t objId;
  const std::string className;
};

using class_invoker_ptr_t = std::shared_ptr<SClassInvoker>;

// One method call on the handle's object; a failure gains "Pod call failed. Class name: '%1'.
// Method name: %2. Object id: %3". Without a handler the service's callbacks are refused.
protocol::args_ptr_t CallRemoteMethod(const class_invoker_ptr_t& handle, const std::string& methodName,
                                      const protocol::args_ptr_t& args);
protocol::args_ptr_t CallRemoteMethod(const class_invoker_ptr_t& handle, const std::string& methodName,
                                      const protocol::args_ptr_t& args, protocol::IPodCallHandler& callbacks);

// Adds the call's line ("Pod call failed. ...") to a failure that belongs to that call.
[[noreturn]] void RethrowCallFailure(const class_invoker_ptr_t& handle, const std::string& methodName,
                                     const std::exception& e);

// One call whose reply `decode` turns into the result: a reply that cannot be decoded fails under
// the same line as a failed call, so the message names the call that answered it.
template <class Decode>
auto CallAndDecode(const class_invoker_ptr_t& handle, const std::string& methodName, const protocol::args_ptr_t& args,
                   Decode&& decode) {
  const protocol::args_ptr_t reply = CallRemoteMethod(handle, methodName, args);
  try {
    return decode(*reply);
  } catch (const std::exception& e) {
    RethrowCallFailure(handle, methodName, e);
  }
}

// "The reply blob [%1] holds %2 bytes after its last value." when the stream has not reached its end.
void CheckBlobEnd(const protocol::CFastBufferStream& stream, const char* name);

// Reads the reply's blob `name` with `read(stream)` and refuses bytes left after what it read:
// for blobs whose layout ends with their last value.
template <class Read>
auto ReadWholeBlob(const protocol::CArgsContainer& reply, const char* name, Read&& read) {
  protocol::CFastBufferStream stream(reply.GetBlob(name));
  if constexpr (std::is_void_v<decltype(read(stream))>) {
    read(stream);
    CheckBlobEnd(stream, name);
  } else {
    auto result = read(stream);
    CheckBlobEnd(stream, name);
    return result;
  }
}

// The width a class sends "BlockSize" in; the other width is a type error.
enum class block_size_width_t { u32, u64 };

// Block sizes and cluster alignments the service answers, refused outside what a storage can
// hold (1 byte to 128 MiB; 0 to 20): the size divides and sizes buffers, the alignment shifts.
// CallForBlockSize makes the call without arguments and reads its "BlockSize".
std::uint64_t CallForBlockSize(const class_invoker_ptr_t& handle, const char* methodName, block_size_width_t width);
std::uint8_t CheckedRemoteClusterAlign(const class_invoker_ptr_t& handle, const std::string& methodName,
                                       std::int64_t align);

// A new empty argument container, for a call without arguments or to fill.
inline protocol::args_ptr_t NoArgs() { return std::make_shared<protocol::CArgsContainer>(); }

// The value's own byte form (its `Serialize(stream)`) as a blob argument; a failure stops the
// call before anything is sent.
template <class T>
protocol::fast_buffer_ptr_t SerializeToBlob(const T& value) {
  protocol::CFastBufferStream stream;
  value.Serialize(stream);
  return stream.GetBuffer();
}

// Wraps an object id a remote call returned in a proxy of class P (constructed from the handle,
// known to the service by P::kClassName), typed as its interface I. The service confirms the
// object first, so a refused id leaves nothing to delete; once the handle exists any failure
// releases it, which deletes the remote object.
template <class I, class P>
std::shared_ptr<I> CreateExtentProxyObject(const std::shared_ptr<CPodInvoker>& connection, std::uint64_t objId) {
  const std::string className = P::kClassName;
  connection->CheckPodObject(className, objId);
  auto handle = std::make_shared<SClassInvoker>(connection, objId, className);
  logging::channels::stg().trace(
      util::str_format("Creating proxy object by stub. Class: %1, ObjId = %2", className, objId));
  std::shared_ptr<I> proxy = std::make_shared<P>(handle);
  if (!proxy) throw exc::runtime_exc_t("CreateExtentProxyObject failed: object is null.");
  return proxy;
}

}  // namespace stglib::pod
