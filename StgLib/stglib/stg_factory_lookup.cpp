#include "StgLib/stglib/stg_factory_lookup.h"

#include "StgLib/stglib/stg_lib_context.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/guid.h"

namespace stglib {

namespace {

constexpr const char* kStoreOncePlatform = "storeonce";
constexpr const char* kFakeStoreOncePlatform = "fakestoreonce";

}  // namespace

std::shared_ptr<IStgFactory> GetStgFactory(const SStgOpenOptions& options, const CStgPath& path) {
  const std::shared_ptr<CStgLibContext> context = CStgLibContext::Get();
  if (!path.IsLocal()) {
    // Without a connector no extent is known to be local: a non-null extent id cannot be reached.
    if (!context->GetPodConnector()) {
      throw exc::runtime_exc_t("Storage [%1] lies on extent %2, but no connection to remote extents is set.",
                               path.ToString(), util::guid_to_astr(path.GetExtentId()));
    }
    throw exc::runtime_exc_t("Storage [%1] lies on a remote extent, which cannot be reached in this build.",
                             path.ToString());
  }
  std::string platform = path.GetEffectivePlatform();
  if (platform == kStoreOncePlatform && (options.flags & SStgOpenOptions::kFakeStoreOnce) != 0)
    platform = kFakeStoreOncePlatform;
  return context->GetFactory(platform);
}

std::shared_ptr<IStgFactory> GetStgFactoryForPath(const throttling_ptr_t& throttling, const CStgPath& path) {
  return GetStgFactory(SStgOpenOptions(throttling, 0), path);
}

std::shared_ptr<shared::IStgFile> OpenStgFileForRawRead(const SStgOpenOptions& options, const CStgPath& path) {
  try {
    const auto factory = GetStgFactory(options, path);
    if ((options.flags & SStgOpenOptions::kAsyncUnbuffered) != 0) return factory->OpenAsyncRawExtent(path);
    return factory->OpenRawExtent(path);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open storage file [%1] for RAW access.", path.ToString(), e);
  }
}

}  // namespace stglib
