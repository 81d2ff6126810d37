// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fs/fs_operations.h"

namespace io {
class CNetworkTrottlingCtx;
}

namespace fslib {

// What the caller hands to the back-end the factory makes.
struct fs_operations_params_t {
  // The memory back-end logs its file creations when set.
  bool memoryLogging = false;
  // For the S3 back-end; may be empty.
  std::shared_ptr<io::CNetworkTrottlingCtx> throttling;
  // The path the factory was called with (after the prefix table), for
  // back-ends whose path-less queries answer for it.
  std::string path;
};

// The back-ends the factory makes fresh per call (the blob back-end is the
// registered object itself and is not among them).
enum class fs_backend_t {
  flr,
  null,
  vihttp,
  nfc,
  vddk,
  memory,
  ddboost,
  storeonce,
  nfs,
  nfs3,
  nfs41,
  multi,
  s3,
  glacier,
  host
};

// Makes one back-end; null means the back-end is not in this build.
using fs_backend_maker_t = std::function<fs_operations_ptr_t(const fs_operations_params_t&)>;

// Replaces the maker of a back-end and returns the previous one; an empty
// maker restores the built-in one. Back-ends that come with later parts
// of the system (NFC, S3, Glacier, the null, VDDK, multi-path and datastore
// HTTP back-ends) register here; until they do, their paths fail with
// "<name> file system is not available in this build.".
// Registration must not overlap factory calls.
fs_backend_maker_t SetFsBackendMaker(fs_backend_t backend, fs_backend_maker_t maker);

// The back-end for a path, after the runtime context's path prefix table:
// takes the throttling context, sets the memory logging flag and calls
// CreateFsOperations(path, params, false). The entry the system uses.
fs_operations_ptr_t GetFsOperations(const std::string& path, std::shared_ptr<io::CNetworkTrottlingCtx> throttling);

// A path that the prefix table rewrites is served by the back-end of the
// rewritten path wrapped in the relative-path decorator. Then, first match:
//   "FlrFS://" (any case)                  file-level-restore view
//   "NullFs://" (any case, nine characters) null sink
//   Windows only: "TapeFs://" (exact)      "TapeFs not supported."
//   "viHttp://" (any case, nine characters) vSphere datastore over HTTP
//   "tdatafs://", "tdatafs:\\" (exact)     "TapeDataFs not supported."
//   "nfc://" (any case)                    NFC
//   "vddk://" (any case)                   a VDDK disk read as a file
//   "MemFs://" (any case)                  memory
//   "ddboost://" (any case)                DD Boost storage units
//   "storeonce://" (any case)              StoreOnce
//   "nfs://", "nfs3://", "nfs41://" (any case) NFS: XML form, share-root URL, version 4.1
//   "multi://" (any case)                  a multi-path disk read as a file
//   registered blob prefix (exact)         the registered object itself
//   "AmazonS3RestApiFs://" (any case)      S3
//   "AmazonGlacierRestApiFs://" (any case) Glacier
//   anything else                          host
// "Non prefix paths are disabled." for an unresolved path the table left
// unchanged while the runtime context refuses such paths.
fs_operations_ptr_t CreateFsOperations(const std::string& path, const fs_operations_params_t& params, bool resolved);

bool IsFlrFsPath(const std::string& path);
bool IsNullFsPath(const std::string& path);
bool IsViHttpFsPath(const std::string& path);
bool IsVddkFsPath(const std::string& path);
bool IsMultiPathFsPath(const std::string& path);
bool IsTapeDataFsPath(const std::string& path);
bool IsNfcFsPath(const std::string& path);
bool IsDDBoostFsPath(const std::string& path);
bool IsStoreOnceFsPath(const std::string& path);
bool IsNfsFsPath(const std::string& path);
bool IsNfs3FsPath(const std::string& path);
bool IsNfs41FsPath(const std::string& path);
bool IsAmazonS3FsPath(const std::string& path);
bool IsAmazonGlacierFsPath(const std::string& path);

namespace detail {
// The makers of the back-ends linked into this build (path_factory_backends.cpp);
// null for one that is not.
fs_backend_maker_t BuiltInFsBackendMaker(fs_backend_t backend);
// The blob file system registered under the path's prefix; null when none
// is (the Windows build has no blob back-end and never finds one).
fs_operations_ptr_t FindRegisteredBlobFs(const std::string& path);
// The host back-end as this build hands it out: in the Windows build behind
// the wrapper that gives every path the long-path form.
fs_operations_ptr_t WrapHostFs(fs_operations_ptr_t host);
// Refuses the paths of back-ends this build only knows to refuse: in the
// Windows build "TapeFs://" (exact case), "TapeFs not supported.".
void RefuseUnsupportedPrefix(const std::string& path);
}  // namespace detail

}  // namespace fslib
