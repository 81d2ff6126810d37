// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include "StgLib/stglib/stg_factory.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/stg_path.h"

// The storage factory the context has registered for a storage path, and the raw storage file
// through it: all the storage formats need of the factories, so that they need not reach the open
// routines above them.
namespace stglib {

namespace pod {
class CPodInvoker;
}

using throttling_ptr_t = std::shared_ptr<io::CRepositoryThrottlingCtx>;

// Makes the factory of a storage on another extent over the call channel to that extent, for that
// path. The floor that defines the remote factory installs it (InstallRuntimeObjects).
using remote_stg_factory_maker_t =
    std::function<std::shared_ptr<IStgFactory>(const std::shared_ptr<pod::CPodInvoker>&, const CStgPath&)>;
// Process-wide; an empty maker uninstalls. Any thread may install.
void InstallRemoteStgFactoryMaker(remote_stg_factory_maker_t maker);

// The factory registered for the path's effective platform word ("storeonce" becomes
// "fakestoreonce" with FakeStoreOnce). A path on another extent gets a new remote factory on every
// call, over the channel the context's remote extent connector gives; without a connector it fails.
std::shared_ptr<IStgFactory> GetStgFactory(const SStgOpenOptions& options, const CStgPath& path);
std::shared_ptr<IStgFactory> GetStgFactoryForPath(const throttling_ptr_t& throttling, const CStgPath& path);

// The raw storage file, asynchronous with AsyncUnbuffered.
std::shared_ptr<io::stg::IStgExtent> OpenStgFileForRawRead(const SStgOpenOptions& options, const CStgPath& path);

}  // namespace stglib
