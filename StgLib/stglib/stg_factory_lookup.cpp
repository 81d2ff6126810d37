// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_factory_lookup.h"

#include <mutex>

#include "StgLib/stglib/remote_extent_connector.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/guid.h"

namespace stglib {

namespace {

// Picks the factory that serves a storage path and opens raw files through it. A local path is
// looked up in the library context by its platform word. Any other path needs a connector, a
// channel to its extent and the installed maker, which builds a factory from that channel; a
// missing link throws. The maker is shared by the whole process, so it must be installed before
// the first remote lookup.
constexpr const char* kStoreOncePlatform = "storeonce";
constexpr const char* kFakeStoreOncePlatform = "fakestoreonce";

std::mutex g_remoteMakerLock;
remote_stg_factory_maker_t g_remoteMaker;

// Returns a copy, so the maker runs outside the lock and a slow one does not hold up other
// lookups.
remote_stg_factory_maker_t InstalledRemoteMaker() {
  std::lock_guard<std::mutex> lock(g_remoteMakerLock);
  return g_remoteMaker;
}

std::shared_ptr<IStgFactory> MakeRemoteStgFactory(IRemoteExtentConnector& connector, const CStgPath& path) {
  const remote_stg_factory_maker_t maker = InstalledRemoteMaker();
  // Checked before the connector is asked, so no channel is requested when no factory could be
  // built from it.
  if (!maker)
    throw exc::runtime_exc_t("Storage [%1] lies on a remote extent, but no remote storage factory is installed.",
                             path.ToString());
  const std::shared_ptr<pod::CPodInvoker> channel = connector.GetExtentInvoker(path.GetExtentId());
  if (!channel)
    throw exc::runtime_exc_t("Storage [%1] lies on extent %2, which cannot be reached.", path.ToString(),
                             util::guid_to_astr(path.GetExtentId()));
  return maker(channel, path);
}

}  // namespace

// Replaces the earlier maker; a lookup that already took its copy finishes with the old one. An
// empty maker makes later remote lookups throw.
void InstallRemoteStgFactoryMaker(remote_stg_factory_maker_t maker) {
  std::lock_guard<std::mutex> lock(g_remoteMakerLock);
  g_remoteMaker = std::move(maker);
}

std::shared_ptr<IStgFactory> GetStgFactory(const SStgOpenOptions& options, const CStgPath& path) {
  const std::shared_ptr<CStgLibContext> context = CStgLibContext::Get();
  if (!path.IsLocal()) {
    // Without a connector no extent is known to be local: a non-null extent id cannot be reached.
    const std::shared_ptr<IRemoteExtentConnector> connector = context->GetPodConnector();
    if (!connector) {
      throw exc::runtime_exc_t("Storage [%1] lies on extent %2, but no connection to remote extents is set.",
                               path.ToString(), util::guid_to_astr(path.GetExtentId()));
    }
    return MakeRemoteStgFactory(*connector, path);
  }
  std::string platform = path.GetEffectivePlatform();
  // The flag redirects this one platform only; with any other platform word it has no effect.
  if (platform == kStoreOncePlatform && (options.flags & SStgOpenOptions::kFakeStoreOnce) != 0)
    platform = kFakeStoreOncePlatform;
  return context->GetFactory(platform);
}

std::shared_ptr<IStgFactory> GetStgFactoryForPath(const throttling_ptr_t& throttling, const CStgPath& path) {
  // Passes no flags, so the fake platform is not substituted here.
  return GetStgFactory(SStgOpenOptions(throttling, 0), path);
}

std::shared_ptr<io::stg::IStgExtent> OpenStgFileForRawRead(const SStgOpenOptions& options, const CStgPath& path) {
  // The factory lookup is inside the try too, so its errors also gain the raw-access message with
  // the path.
  try {
    const auto factory = GetStgFactory(options, path);
    if ((options.flags & SStgOpenOptions::kAsyncUnbuffered) != 0) return factory->OpenAsyncRawExtent(path);
    return factory->OpenRawExtent(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open storage file [%1] for RAW access.", path.ToString(), e);
  }
}

}  // namespace stglib
