// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/pod/remote_call.h"

#include "core/exc/rethrow.h"

namespace stglib::pod {

// An exception leaving a destructor would terminate the process, so a failed delete is only
// logged. The connection is still usable here because members are destroyed after the body.
SClassInvoker::~SClassInvoker() {
  try {
    connection->DeletePodObject(className, objId);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Unable to destroy remote POD object.", e);
  }
}

protocol::args_ptr_t CallRemoteMethod(const class_invoker_ptr_t& handle, const std::string& methodName,
                                      const protocol::args_ptr_t& args) {
  protocol::CAssertCallbackInvoker refuse;
  return CallRemoteMethod(handle, methodName, args, refuse);
}

protocol::args_ptr_t CallRemoteMethod(const class_invoker_ptr_t& handle, const std::string& methodName,
                                      const protocol::args_ptr_t& args, protocol::IPodCallHandler& callbacks) {
  // Both parameters are references to the caller's variables, which a callback handler may change
  // during the call. The copies keep the container alive and the name intact for the failure
  // message; the container's contents are still shared.
  const protocol::args_ptr_t held = args;
  const std::string method = methodName;
  try {
    return handle->connection->InvokePodObject(handle->className, handle->objId, method, held, callbacks);
  } catch (const std::exception& e) {
    // No return is needed after this, since RethrowCallFailure is [[noreturn]].
    RethrowCallFailure(handle, method, e);
  }
}

void RethrowCallFailure(const class_invoker_ptr_t& handle, const std::string& methodName, const std::exception& e) {
  exc::rethrow_with_trace("Pod call failed. Class name: '%1'. Method name: %2. Object id: %3", handle->className,
                          methodName, handle->objId, e);
}

void CheckBlobEnd(const protocol::CFastBufferStream& stream, const char* name) {
  const std::uint64_t left = stream.GetRemaining();
  // If a reader takes 20 bytes of a 24-byte blob, this reports 4: the two sides disagree about the
  // layout, even though each value was read without error.
  if (left != 0)
    throw exc::runtime_exc_t("The reply blob [%1] holds %2 bytes after its last value.", std::string(name), left);
}

namespace {
constexpr std::uint64_t kMaxRemoteBlockSize = 128 * 1024 * 1024;
constexpr std::int64_t kMaxRemoteClusterAlign = 20;
}  // namespace

std::uint64_t CallForBlockSize(const class_invoker_ptr_t& handle, const char* methodName, block_size_width_t width) {
  const protocol::args_ptr_t reply = CallRemoteMethod(handle, methodName, NoArgs());
  // Both widths end up in 64 bits so that one check serves them; a u32 can also exceed the limit.
  const std::uint64_t size =
      width == block_size_width_t::u32 ? reply->GetArgUInt32("BlockSize") : reply->GetArgUInt64("BlockSize");
  // Zero is refused because the size is used as a divisor. 134217728 passes, 134217729 does not.
  if (size == 0 || size > kMaxRemoteBlockSize)
    throw exc::runtime_exc_t("The storage service answered block size [%1] to [%2] of class '%3'; allowed 1 to [%4].",
                             size, std::string(methodName), handle->className, kMaxRemoteBlockSize);
  return size;
}

std::uint8_t CheckedRemoteClusterAlign(const class_invoker_ptr_t& handle, const std::string& methodName,
                                       std::int64_t align) {
  if (align < 0 || align > kMaxRemoteClusterAlign)
    throw exc::runtime_exc_t(
        "The storage service answered cluster alignment [%1] to [%2] of class '%3'; allowed 0 to [%4].", align,
        methodName, handle->className, kMaxRemoteClusterAlign);
  // The range check must precede this narrowing: without it an answer of 256 would become 0 and
  // look valid.
  return static_cast<std::uint8_t>(align);
}

}  // namespace stglib::pod
