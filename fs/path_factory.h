// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one entry point that turns a path text into the file-system operations
// that serve it: the text goes through the runtime context's path prefix
// table, then is tested against an ordered table of prefixes and handed to
// the first row that matches. Back-ends that live above this folder fill
// their rows at start-up; a row left empty is not in this build.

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

// The back-ends of the table's rows, in the order the rows are tested. Each
// call makes a fresh back-end, but for the blob row, which hands out the
// object registered for the path's prefix.
enum class fs_backend_t {
  flr,        // "FlrFS://"
  null,       // "NullFs://"
  tape,       // "TapeFs://" exact, Windows build only: "TapeFs not supported."
  vihttp,     // "viHttp://"
  tapedata,   // "tdatafs://" and "tdatafs:\\" exact: "TapeDataFs not supported."
  nfc,        // "nfc://"
  vddk,       // "vddk://"
  memory,     // "MemFs://"
  ddboost,    // "ddboost://"
  storeonce,  // "storeonce://"
  nfs,        // "nfs://", the XML form
  nfs3,       // "nfs3://", a share-root URL
  nfs41,      // "nfs41://", version 4.1
  multi,      // "multi://"
  blob,       // a registered blob prefix (the text up to and including "://"), exact
  s3,         // "AmazonS3RestApiFs://"
  glacier,    // "AmazonGlacierRestApiFs://"
  host,       // every other path
};

// Makes one back-end; null means the back-end is not in this build.
using fs_backend_maker_t = std::function<fs_operations_ptr_t(const fs_operations_params_t&)>;

// Replaces the maker of a back-end and returns the previous one; an empty
// maker restores the built-in one. Back-ends that come with later parts
// of the system (NFC, S3, Glacier, the NFS, DD Boost, StoreOnce, null, VDDK,
// multi-path and datastore HTTP back-ends) register here; until they do,
// their paths fail with "<name> file system is not available in this build.".
// An NFS path that no native mount maps reaches the "nfs3://" or "nfs41://"
// row only once a maker is registered for it; until then the runtime context
// refuses it. Registration must not overlap factory calls.
fs_backend_maker_t SetFsBackendMaker(fs_backend_t backend, fs_backend_maker_t maker);

// Whether the path begins with the prefix of one of the back-end's rows, by
// the row's comparison. False for the blob and host rows, which have no
// prefix of their own, and for the tape row in the Linux build.
bool IsFsBackendPath(const std::string& path, fs_backend_t backend);

// The back-end's prefix as its (first) row compares it; empty for the blob
// and host rows.
const char* FsBackendPrefix(fs_backend_t backend);

// The back-end for a path, after the runtime context's path prefix table:
// takes the throttling context, sets the memory logging flag and calls
// CreateFsOperations(path, params, false). The entry the system uses.
fs_operations_ptr_t GetFsOperations(const std::string& path, std::shared_ptr<io::CNetworkTrottlingCtx> throttling);

// A path that the prefix table rewrites is served by the back-end of the
// rewritten path wrapped in the relative-path decorator; otherwise the first
// row that matches decides. "Non prefix paths are disabled." for an
// unresolved path the table left unchanged while the runtime context refuses
// such paths.
fs_operations_ptr_t CreateFsOperations(const std::string& path, const fs_operations_params_t& params, bool resolved);

// The path through the runtime context's prefix and NFS tables, as the factory
// and the relative-path decorator map it: an NFS path that no native mount
// maps goes on unchanged when its row has a maker. The disks' openers map
// their paths the same way.
std::string ResolveFsPath(const std::string& path);
std::wstring ResolveFsPath(const std::wstring& path);

bool IsFlrFsPath(const std::string& path);
bool IsTapeDataFsPath(const std::string& path);

namespace detail {
// The makers of the back-ends linked into this build (path_factory_backends.cpp);
// null for one that is not.
fs_backend_maker_t BuiltInFsBackendMaker(fs_backend_t backend);
// The built-in makers that differ by build: in the Linux build the blob row's
// (the registered object), in the Windows build the tape row's refusal.
fs_backend_maker_t PlatformFsBackendMaker(fs_backend_t backend);
// Whether this build's table has the back-end's rows: the Linux build knows
// no tape paths, which go on down the table there.
bool HasRows(fs_backend_t backend);
// Whether a blob file system object is registered under the path's prefix (the
// Windows build has no blob back-end and never finds one).
bool IsRegisteredBlobPath(const std::string& path);
}  // namespace detail

}  // namespace fslib
