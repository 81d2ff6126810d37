// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/extfs/ext_fs.h"

namespace stglib::shared {

// The external FIB file system of a storage on the host: replicated files
// named by an absolute host path, or by a path relative to the folder that
// holds the storage file. Identities that the storage library context's
// external file handler serves go to the handler instead, and its disks are
// handed out through the external disk adapter. Every operation but GetCaps
// needs an initialised context. Both members are fixed at construction, so
// any thread may call.
class CHtExtFs : public IExtFsFactory {
 public:
  // The folder of the storage file and whether the storage was opened read-only.
  CHtExtFs(std::string rootFolder, bool readOnly);

  // Failures pass unchanged.
  bool IsFileExist(const CExtFibIdentity& path) override;
  // Empty when nothing exists at the path.
  std::shared_ptr<IExtFile> OpenExistingFile(const CExtFibIdentity& path, EReadOnlyConstraint constraint) override;
  // Reserves `size` bytes; an existing file is opened, whatever the read-only flag.
  std::shared_ptr<IExtFile> CreateNewFile(const CExtFibIdentity& path, std::uint64_t size) override;
  // Supported, for every identity.
  std::shared_ptr<SExtFibCaps> GetCaps(const CExtFibIdentity& path) override;
  void DeleteFile(const CExtFibIdentity& path) override;

  const std::string& GetRootFolder() const { return m_rootFolder; }
  bool IsReadOnly() const { return m_readOnly; }
  // The absolute path of the identity, else its relative path joined to the root folder.
  std::string ResolveHostPath(const CExtFibIdentity& path) const;

 private:
  std::string m_rootFolder;
  bool m_readOnly;
};

}  // namespace stglib::shared
