// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace stglib::obj_stg {

// The name of an object or a directory of an object storage: the directories from the root
// down and the last element. An empty name names a directory by its list alone (or the root).
struct SObjPath {
  std::vector<std::string> directories;
  std::string name;
};

// "/" before every directory and before the name: /a/b/c, /c, /a/b/ for an empty name, "/" for
// the root. Elements are written as they are, without escaping.
std::string ObjPathToString(const SObjPath& path);

// The path of the entry `childName` inside the directory `path` names; an empty name adds no
// empty directory.
SObjPath MakeChildObjPath(const SObjPath& path, const std::string& childName);

}  // namespace stglib::obj_stg
