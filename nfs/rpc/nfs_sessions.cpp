// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/nfs_sessions.h"

#include <exception>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/rpc/async_rpc_session.h"
#include "nfs/rpc/reconnectable_rpc_session.h"

namespace nfs {

// Offers two ways to open an NFS session for a share: a plain asynchronous one, and one whose
// factory wraps the asynchronous factory. Both fill rootHandle through the factory and add host
// and path to any standard exception that passes.
std::shared_ptr<IRpcSession> CreateAsyncNfsSession(const std::string& host, const std::string& mountPath,
                                                   std::vector<std::uint8_t>& rootHandle) {
  try {
    logging::trace_fail_t scope(logging::channels::nfs(),
                                util::str_format("Creating Async NFS session. Host: %1, Mount path: %2", host, mountPath));
    CAsyncRpcSessionFactory factory;
    std::shared_ptr<IRpcSession> session = factory.Create(host, mountPath, rootHandle);
    // Reached only on success; when Create throws, the scope is destroyed unfinished, before the
    // handler below adds its line.
    scope.finish_quietly();
    return session;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create Async NFS RPC session. Host: [%1], Mount path: [%2]", host, mountPath, e);
  }
}

std::shared_ptr<IRpcSession> CreateReconnectableNfsSession(const std::string& host, const std::string& mountPath,
                                                           std::vector<std::uint8_t>& rootHandle) {
  try {
    logging::trace_fail_t scope(
        logging::channels::nfs(),
        util::str_format("Creating Reconnectable NFS session. Host: %1, Mount path: %2", host, mountPath));
    // The asynchronous factory is passed in, not a finished session, so the outer factory has the
    // means to create sessions itself.
    CReconnectableRpcSessionFactory factory(std::make_shared<CAsyncRpcSessionFactory>());
    std::shared_ptr<IRpcSession> session = factory.Create(host, mountPath, rootHandle);
    scope.finish_quietly();
    return session;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create Reconnectable NFS RPC session. Host: [%1], Mount path: [%2]", host,
                            mountPath, e);
  }
}

}  // namespace nfs
