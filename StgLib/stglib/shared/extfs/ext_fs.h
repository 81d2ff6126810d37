// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "StgLib/stglib/shared/extfs/read_only_constraint.h"

namespace io::disk {
class disk_t;
}

namespace stglib::shared {

class IExtFile;
class CExtFibIdentity;

// What a file system of external FIBs can do for one path specification: one flag, stored with
// the summaries of external FIBs.
struct SExtFibCaps {
  bool supported = true;
};

// Tests, creates, opens and deletes the replicated files of external FIBs for the storage object
// model. A replicated file is named by the external FIB's identity, the set of its paths by
// protocol. Held through shared references.
class IExtFsFactory {
 public:
  virtual ~IExtFsFactory() = default;
  virtual bool IsFileExist(const CExtFibIdentity& path) = 0;
  // Empty when the file does not exist.
  virtual std::shared_ptr<IExtFile> OpenExistingFile(const CExtFibIdentity& path, EReadOnlyConstraint constraint) = 0;
  virtual std::shared_ptr<IExtFile> CreateNewFile(const CExtFibIdentity& path, std::uint64_t size) = 0;
  virtual std::shared_ptr<SExtFibCaps> GetCaps(const CExtFibIdentity& path) = 0;
  virtual void DeleteFile(const CExtFibIdentity& path) = 0;
};

// Serves the external FIBs that do not live on the host file system; the storage library context
// holds one when its Init is given one (this program never does). Every operation but CanHandle
// takes the root folder of the calling file system first.
class IExtFileHandler {
 public:
  virtual ~IExtFileHandler() = default;
  virtual bool CanHandle(const CExtFibIdentity& path) = 0;
  virtual bool IsFileExist(const std::string& rootFolder, const CExtFibIdentity& path) = 0;
  // Empty when there is none.
  virtual std::shared_ptr<io::disk::disk_t> OpenExisting(const std::string& rootFolder, const CExtFibIdentity& path,
                                                         bool readOnly) = 0;
  virtual std::shared_ptr<io::disk::disk_t> CreateNew(const std::string& rootFolder, const CExtFibIdentity& path,
                                                      std::uint64_t size) = 0;
  virtual void Delete(const std::string& rootFolder, const CExtFibIdentity& path) = 0;
};

// The handler the host external file systems consult, installed (even when empty) by the storage
// library context's Init and removed with that context, so they need not reach the context.
// Asking while none is installed fails with "StgLib context is not initialized.". Any thread may
// ask.
void InstallExtFileHandler(std::shared_ptr<IExtFileHandler> handler);
void UninstallExtFileHandler();
std::shared_ptr<IExtFileHandler> InstalledExtFileHandler();

// The folder that holds a storage file: its host path up to the last "/", empty without one.
std::string GetExtFsRootFolder(const std::string& storageHostPath);
// The host path of a replicated file: the absolute path when the specification gives one, else
// its relative path joined to the root folder; "Path to external fib is not specified." when it
// gives neither.
std::string ResolveExtFileHostPath(const std::string& rootFolder, const std::optional<std::string>& absolutePath,
                                   const std::optional<std::string>& relativePath);

}  // namespace stglib::shared
