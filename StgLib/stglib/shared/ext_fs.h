#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "StgLib/stglib/shared/read_only_constraint.h"

namespace io::disk {
class disk_t;
}

namespace stglib::shared {

class IExtFile;
struct SExtFibPath;

// What a file system of external FIBs can do for one path specification: one flag, stored with
// the summaries of external FIBs.
struct SExtFibCaps {
  bool supported = true;
};

// Tests, creates, opens and deletes the replicated files of external FIBs for the storage object
// model. Held through shared references.
class IExtFsFactory {
 public:
  virtual ~IExtFsFactory() = default;
  virtual bool IsFileExist(const SExtFibPath& path) = 0;
  // Empty when the file does not exist.
  virtual std::shared_ptr<IExtFile> OpenExistingFile(const SExtFibPath& path, EReadOnlyConstraint constraint) = 0;
  virtual std::shared_ptr<IExtFile> CreateNewFile(const SExtFibPath& path, std::uint64_t size) = 0;
  virtual std::shared_ptr<SExtFibCaps> GetCaps(const SExtFibPath& path) = 0;
  virtual void DeleteFile(const SExtFibPath& path) = 0;
};

// Serves the external FIBs that do not live on the host file system; the storage library context
// holds one when its Init is given one (this program never does). Every operation but CanHandle
// takes the root folder of the calling file system first.
class IExtFileHandler {
 public:
  virtual ~IExtFileHandler() = default;
  virtual bool CanHandle(const SExtFibPath& path) = 0;
  virtual bool IsFileExist(const std::string& rootFolder, const SExtFibPath& path) = 0;
  // Empty when there is none.
  virtual std::shared_ptr<io::disk::disk_t> OpenExisting(const std::string& rootFolder, const SExtFibPath& path,
                                                         bool readOnly) = 0;
  virtual std::shared_ptr<io::disk::disk_t> CreateNew(const std::string& rootFolder, const SExtFibPath& path,
                                                      std::uint64_t size) = 0;
  virtual void Delete(const std::string& rootFolder, const SExtFibPath& path) = 0;
};

// The folder that holds a storage file: its host path up to the last "/", empty without one.
std::string GetExtFsRootFolder(const std::string& storageHostPath);
// The host path of a replicated file: the absolute path when the specification gives one, else
// its relative path joined to the root folder; "Path to external fib is not specified." when it
// gives neither.
std::string ResolveExtFileHostPath(const std::string& rootFolder, const std::optional<std::string>& absolutePath,
                                   const std::optional<std::string>& relativePath);

}  // namespace stglib::shared
