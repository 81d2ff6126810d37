#pragma once

#include <memory>

#include "StgLib/stglib/stg_factory.h"
#include "StgLib/stglib/stg_open_ticket.h"
#include "StgLib/stglib/stg_path.h"

// The storage factory the context has registered for a storage path, and the raw storage file
// through it: all the storage formats need of the factories, so that they need not reach the open
// routines above them.
namespace stglib {

using throttling_ptr_t = std::shared_ptr<io::CRepositoryThrottlingCtx>;

// The factory registered for the path's effective platform word ("storeonce" becomes
// "fakestoreonce" with FakeStoreOnce). A path on another extent fails: there is no remote factory
// in this build.
std::shared_ptr<IStgFactory> GetStgFactory(const SStgOpenOptions& options, const CStgPath& path);
std::shared_ptr<IStgFactory> GetStgFactoryForPath(const throttling_ptr_t& throttling, const CStgPath& path);

// The raw storage file, asynchronous with AsyncUnbuffered.
std::shared_ptr<shared::IStgFile> OpenStgFileForRawRead(const SStgOpenOptions& options, const CStgPath& path);

}  // namespace stglib
