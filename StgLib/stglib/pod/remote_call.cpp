#include "StgLib/stglib/pod/remote_call.h"

#include "core/exc/rethrow.h"

namespace stglib::pod {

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
  const protocol::args_ptr_t held = args;
  const std::string method = methodName;
  try {
    return handle->connection->InvokePodObject(handle->className, handle->objId, method, held, callbacks);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Pod call failed. Class name: '%1'. Method name: %2. Object id: %3", handle->className,
                            method, handle->objId, e);
  }
}

}  // namespace stglib::pod
