// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"

#include <memory>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_fib_path.h"

namespace stglib::shared {

namespace {

// The protocol name set here is the key by which both getters below find the location again, so
// the two sides must use the same constant.
ext_fib_path_ptr_t new_relative_path(const std::string& path) {
  auto location = std::make_shared<SExtFibPath>();
  location->protocol = CExtFibIdentity::kRelativePathName;
  location->SetStringProperty(SExtFibPath::EPropRelativePath, path);
  return location;
}

}  // namespace

void SetRelativePath(CExtFibIdentity& identity, const std::string& path) { identity.SetPath(new_relative_path(path)); }

void SetRelativePath(CExtFibIdentity& identity, const std::string& path,
                     const std::map<std::string, std::string>& options) {
  const ext_fib_path_ptr_t location = new_relative_path(path);
  // Options are applied while the location is still known only to this function. An unknown option
  // throws before SetPath runs, so the identity keeps the location it had.
  location->ApplyOptions(options);
  identity.SetPath(location);
}

bool GetRelativePath(const CExtFibIdentity& identity, std::string& path) {
  const ext_fib_path_ptr_t location = identity.GetPath(CExtFibIdentity::kRelativePathName);
  if (!location) return false;
  // CExtFibIdentity::SetRelativePath keeps the path as the location's value (property 0);
  // identities stored that way are read as well.
  if (!location->TryGetStringProperty(SExtFibPath::EPropRelativePath, path) &&
      !location->TryGetStringProperty(SExtFibPath::EPropValue, path))
    path = location->GetStringProperty(SExtFibPath::EPropRelativePath);
  return true;
}

bool GetRelativePathDiskFormat(const CExtFibIdentity& identity, std::string& diskFormat) {
  const ext_fib_path_ptr_t location = identity.GetPath(CExtFibIdentity::kRelativePathName);
  // False stands for both a missing location and a location without a disk format; the caller
  // cannot tell them apart.
  return location && location->TryGetStringProperty(SExtFibPath::EPropDiskFormat, diskFormat);
}

}  // namespace stglib::shared
