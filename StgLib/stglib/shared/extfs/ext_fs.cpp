#include "StgLib/stglib/shared/extfs/ext_fs.h"

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"

namespace stglib::shared {

std::string GetExtFsRootFolder(const std::string& storageHostPath) {
  std::string folder;
  std::string name;
  util::fs_split_path(storageHostPath, folder, name);
  return folder;
}

std::string ResolveExtFileHostPath(const std::string& rootFolder, const std::optional<std::string>& absolutePath,
                                   const std::optional<std::string>& relativePath) {
  if (absolutePath) return *absolutePath;
  if (relativePath) return util::fs_path_combine(rootFolder, *relativePath);
  throw exc::runtime_exc_t("Path to external fib is not specified.");
}

}  // namespace stglib::shared
