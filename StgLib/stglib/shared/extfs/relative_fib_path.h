// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>

namespace stglib::shared {

class CExtFibIdentity;

// The location "relativePath" of an external FIB identity: the replicated file's path relative to
// the storage (string property 12) and, when given, its disk format (string property 13).

// Replaces any location of that name (letter case aside). The only option is "diskFormat"; any
// other fails with "ExtFibPath: unknown option '%1'." and leaves the identity unchanged.
void SetRelativePath(CExtFibIdentity& identity, const std::string& path);
void SetRelativePath(CExtFibIdentity& identity, const std::string& path,
                     const std::map<std::string, std::string>& options);
// False, with `path` untouched, when the identity has no such location. The path property
// first, else the location's value (the form CExtFibIdentity::SetRelativePath writes); a location
// with neither fails.
bool GetRelativePath(const CExtFibIdentity& identity, std::string& path);
bool GetRelativePathDiskFormat(const CExtFibIdentity& identity, std::string& diskFormat);

}  // namespace stglib::shared
