// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/rpc_session_factory.h"

#include "core/synch/completion_port.h"
#include "nfs/rpc/rpc_session.h"

namespace nfs {

std::shared_ptr<IRpcSession> IRpcSessionFactory::Create(const std::string& host, const std::string& mountPath,
                                                        std::vector<std::uint8_t>& rootHandle) {
  return Create(host, mountPath, rootHandle, std::make_shared<synch::completion_port_t>());
}

}  // namespace nfs
