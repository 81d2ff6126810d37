// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"

#include <optional>

#include "StgLib/stglib/shared/extfs/ext_disk_adapter.h"
#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ht_ext_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "logging/channels.h"

namespace stglib::shared {

namespace {

// The installed handler when it serves the identity, else empty. Fails
// while the context has installed none.
std::shared_ptr<IExtFileHandler> serving_handler(const CExtFibIdentity& path) {
  // An empty result covers two cases, a context installed with an empty handler and a handler that
  // declines the identity. Callers treat both alike and fall back to the host path.
  std::shared_ptr<IExtFileHandler> handler = InstalledExtFileHandler();
  if (handler && handler->CanHandle(path)) return handler;
  return nullptr;
}

}  // namespace

CHtExtFs::CHtExtFs(std::string rootFolder, bool readOnly) : m_rootFolder(std::move(rootFolder)), m_readOnly(readOnly) {}

// The relative path is looked up only when there is no absolute one, so at most one of the two
// optionals is filled. When both stay empty, ResolveExtFileHostPath raises the error for an
// identity without a path.
std::string CHtExtFs::ResolveHostPath(const CExtFibIdentity& path) const {
  std::optional<std::string> absolute;
  std::optional<std::string> relative;
  std::string text;
  if (path.GetAbsPath(text)) {
    absolute = text;
  } else if (path.GetRelativePath(text)) {
    relative = text;
  }
  return ResolveExtFileHostPath(m_rootFolder, absolute, relative);
}

bool CHtExtFs::IsFileExist(const CExtFibIdentity& path) {
  // The handler is asked first in each operation that touches a file, so an identity it serves is
  // never turned into a host path here.
  if (const auto handler = serving_handler(path)) return handler->IsFileExist(m_rootFolder, path);
  return util::fs_exists(ResolveHostPath(path));
}

std::shared_ptr<IExtFile> CHtExtFs::OpenExistingFile(const CExtFibIdentity& path, EReadOnlyConstraint constraint) {
  // Declared outside the try block so that the catch block can name it. It is still empty in the
  // message when the failure comes from a handler or from a step before the path is resolved.
  std::string resolved;
  try {
    const auto handler = serving_handler(path);
    // Settled before the handler or the disk is asked, so read-write access to a read-only storage
    // is refused with an exception even when the file does not exist. The handler gets the
    // resolved flag and not the constraint.
    const bool readOnly = ResolveReadOnlyConstraint(m_readOnly, constraint);
    if (handler) {
      std::shared_ptr<io::disk::disk_t> disk = handler->OpenExisting(m_rootFolder, path, readOnly);
      // An empty disk means that the file is absent, and it is passed on as an empty result, the
      // same answer the host branch gives, instead of being wrapped in an adapter.
      if (!disk) return nullptr;
      return std::make_shared<CExtDiskAdapter>(std::move(disk));
    }
    resolved = ResolveHostPath(path);
    // This test keeps a missing file an ordinary empty result: neither open call below is reached,
    // so nothing is thrown or logged for it.
    if (!util::fs_exists(resolved)) return nullptr;
    if (readOnly) {
      auto file = std::make_shared<CHtExtFile>(hostio::OpenRead(resolved));
      logging::channels::stg().info(
          util::str_format("Replicated file [%1] was opened for read-only access.", resolved));
      return file;
    }
    auto file = std::make_shared<CHtExtFile>(hostio::OpenAlways(resolved));
    logging::channels::stg().info(util::str_format("Replicate file [%1] was opened for r/w access.", resolved));
    return file;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open existing external file. Path specification: [%1]. Resolved path: [%2].",
                            path.ToString(), resolved, e);
  }
}

std::shared_ptr<IExtFile> CHtExtFs::CreateNewFile(const CExtFibIdentity& path, std::uint64_t size) {
  std::string resolved;
  try {
    if (const auto handler = serving_handler(path)) {
      std::shared_ptr<io::disk::disk_t> disk = handler->CreateNew(m_rootFolder, path, size);
      // Unlike in OpenExistingFile, an empty disk is a failure here, since the caller asked for a
      // file to be made and has no absent case to handle. The catch block adds the path
      // specification to this short message.
      if (!disk) throw exc::runtime_exc_t("nullptr");
      return std::make_shared<CExtDiskAdapter>(std::move(disk));
    }
    resolved = ResolveHostPath(path);
    // An existing replica is reopened as it stands: cutting it to the new size would lose the data
    // of a file that is being resumed. A shorter one only grows to the size asked for.
    if (util::fs_exists(resolved)) {
      // With 4096 bytes asked for, a 1024-byte replica grows to 4096 while an 8192-byte one stays
      // at 8192, so the caller may get a file longer than it asked for and should take the length
      // from GetSize.
      io::host_file_ptr_t file = hostio::OpenAlways(resolved);
      if (hostio::SizeOf(*file) < size) hostio::SetSize(*file, size);
      return std::make_shared<CHtExtFile>(std::move(file));
    }
    return std::make_shared<CHtExtFile>(hostio::CreateNew(resolved, size));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new external file. Path specification: [%1]. Resolved path: [%2].",
                            path.ToString(), resolved, e);
  }
}

std::shared_ptr<SExtFibCaps> CHtExtFs::GetCaps(const CExtFibIdentity&) {
  // A new object is made for each call, so a caller that changes its copy does not affect others.
  // The identity is ignored and no handler is consulted, which is why this works without an
  // installed context.
  auto caps = std::make_shared<SExtFibCaps>();
  caps->supported = true;
  return caps;
}

void CHtExtFs::DeleteFile(const CExtFibIdentity& path) {
  std::string resolved;
  try {
    if (const auto handler = serving_handler(path)) {
      handler->Delete(m_rootFolder, path);
      // Returning here keeps the host removal below from running for an identity that belongs to
      // the handler.
      return;
    }
    resolved = ResolveHostPath(path);
    util::fs_remove(resolved);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to delete external file. Path specification: [%1]. Resolved path: [%2].",
                            path.ToString(), resolved, e);
  }
}

}  // namespace stglib::shared
