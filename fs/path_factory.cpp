// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/path_factory.h"

#include <array>

#include "core/exc/exceptions.h"
#include "core/util/str_helpers.h"
#include "fs/mem/memory_slots.h"
#include "fs/relative/relative_fs_operations.h"
#include "logging/common_lib_ctx.h"

namespace fslib {

namespace {

constexpr std::size_t kBackendCount = static_cast<std::size_t>(fs_backend_t::host) + 1;

std::array<fs_backend_maker_t, kBackendCount>& Makers() {
  static std::array<fs_backend_maker_t, kBackendCount> makers = [] {
    std::array<fs_backend_maker_t, kBackendCount> all;
    for (std::size_t i = 0; i < kBackendCount; ++i)
      all[i] = detail::BuiltInFsBackendMaker(static_cast<fs_backend_t>(i));
    return all;
  }();
  return makers;
}

const char* BackendName(fs_backend_t backend) {
  switch (backend) {
    case fs_backend_t::flr:
      return "FLR";
    case fs_backend_t::null:
      return "Null";
    case fs_backend_t::vihttp:
      return "vSphere datastore HTTP";
    case fs_backend_t::nfc:
      return "NFC";
    case fs_backend_t::vddk:
      return "VDDK";
    case fs_backend_t::memory:
      return "Memory";
    case fs_backend_t::ddboost:
      return "DDBoost";
    case fs_backend_t::storeonce:
      return "StoreOnce";
    case fs_backend_t::nfs:
      return "NFS";
    case fs_backend_t::nfs3:
      return "NFS3";
    case fs_backend_t::nfs41:
      return "NFS41";
    case fs_backend_t::multi:
      return "Multi path";
    case fs_backend_t::s3:
      return "Amazon S3";
    case fs_backend_t::glacier:
      return "Amazon Glacier";
    case fs_backend_t::host:
      return "Host";
  }
  return "Unknown";
}

fs_operations_ptr_t Make(fs_backend_t backend, const fs_operations_params_t& params, const std::string& path) {
  const auto& maker = Makers()[static_cast<std::size_t>(backend)];
  fs_operations_params_t withPath = params;
  withPath.path = path;
  fs_operations_ptr_t made = maker ? maker(withPath) : nullptr;
  if (!made) throw exc::runtime_exc_t("%1 file system is not available in this build.", BackendName(backend));
  return made;
}

// The tape-data prefixes compare with exact case.
bool StartsExactly(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

fs_operations_ptr_t CreateForPrefix(const std::string& path, const fs_operations_params_t& params) {
  if (IsFlrFsPath(path)) return Make(fs_backend_t::flr, params, path);
  if (IsNullFsPath(path)) return Make(fs_backend_t::null, params, path);
  detail::RefuseUnsupportedPrefix(path);
  if (IsViHttpFsPath(path)) return Make(fs_backend_t::vihttp, params, path);
  if (IsTapeDataFsPath(path)) throw exc::runtime_exc_t("TapeDataFs not supported.");
  if (IsNfcFsPath(path)) return Make(fs_backend_t::nfc, params, path);
  if (IsVddkFsPath(path)) return Make(fs_backend_t::vddk, params, path);
  if (IsMemFsPath(path)) return Make(fs_backend_t::memory, params, path);
  if (IsDDBoostFsPath(path)) return Make(fs_backend_t::ddboost, params, path);
  if (IsStoreOnceFsPath(path)) return Make(fs_backend_t::storeonce, params, path);
  if (IsNfsFsPath(path)) return Make(fs_backend_t::nfs, params, path);
  if (IsNfs3FsPath(path)) return Make(fs_backend_t::nfs3, params, path);
  if (IsNfs41FsPath(path)) return Make(fs_backend_t::nfs41, params, path);
  if (IsMultiPathFsPath(path)) return Make(fs_backend_t::multi, params, path);
  if (auto blob = detail::FindRegisteredBlobFs(path)) return blob;
  if (IsAmazonS3FsPath(path)) return Make(fs_backend_t::s3, params, path);
  if (IsAmazonGlacierFsPath(path)) return Make(fs_backend_t::glacier, params, path);
  return Make(fs_backend_t::host, params, path);
}

}  // namespace

fs_backend_maker_t SetFsBackendMaker(fs_backend_t backend, fs_backend_maker_t maker) {
  auto& slot = Makers()[static_cast<std::size_t>(backend)];
  fs_backend_maker_t previous = std::move(slot);
  slot = maker ? std::move(maker) : detail::BuiltInFsBackendMaker(backend);
  return previous;
}

bool IsFlrFsPath(const std::string& path) { return util::str_is_starts_with(path, "FlrFS://"); }
bool IsNullFsPath(const std::string& path) { return util::str_is_starts_with(path, "NullFs://"); }
bool IsViHttpFsPath(const std::string& path) { return util::str_is_starts_with(path, "viHttp://"); }
bool IsVddkFsPath(const std::string& path) { return util::str_is_starts_with(path, "vddk://"); }
bool IsMultiPathFsPath(const std::string& path) { return util::str_is_starts_with(path, "multi://"); }

bool IsTapeDataFsPath(const std::string& path) {
  return StartsExactly(path, "tdatafs://") || StartsExactly(path, "tdatafs:\\\\");
}

bool IsNfcFsPath(const std::string& path) { return util::str_is_starts_with(path, "nfc://"); }
bool IsDDBoostFsPath(const std::string& path) { return util::str_is_starts_with(path, "ddboost://"); }
bool IsStoreOnceFsPath(const std::string& path) { return util::str_is_starts_with(path, "storeonce://"); }
bool IsNfsFsPath(const std::string& path) { return util::str_is_starts_with(path, "nfs://"); }
bool IsNfs3FsPath(const std::string& path) { return util::str_is_starts_with(path, "nfs3://"); }
bool IsNfs41FsPath(const std::string& path) { return util::str_is_starts_with(path, "nfs41://"); }
bool IsAmazonS3FsPath(const std::string& path) { return util::str_is_starts_with(path, "AmazonS3RestApiFs://"); }
bool IsAmazonGlacierFsPath(const std::string& path) {
  return util::str_is_starts_with(path, "AmazonGlacierRestApiFs://");
}

fs_operations_ptr_t GetFsOperations(const std::string& path, std::shared_ptr<io::CNetworkTrottlingCtx> throttling) {
  fs_operations_params_t params;
  params.memoryLogging = true;
  params.throttling = std::move(throttling);
  return CreateFsOperations(path, params, false);
}

fs_operations_ptr_t CreateFsOperations(const std::string& path, const fs_operations_params_t& params, bool resolved) {
  if (!resolved) {
    const auto context = CCommonLibCtx::Instance();
    const std::string mapped = context->ResolvePath(path);
    if (mapped != path)
      return std::make_shared<relative::relative_fs_operations>(CreateFsOperations(mapped, params, true));
    if (context->AreNonPrefixPathsDisabled()) throw exc::runtime_exc_t("Non prefix paths are disabled.");
  }
  return CreateForPrefix(path, params);
}

}  // namespace fslib
