// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/obj_stg/obj_path.h"

namespace stglib::obj_stg {

std::string ObjPathToString(const SObjPath& path) {
  std::string text;
  for (const auto& directory : path.directories) {
    text += '/';
    text += directory;
  }
  text += '/';
  text += path.name;
  return text;
}

SObjPath MakeChildObjPath(const SObjPath& path, const std::string& childName) {
  SObjPath child{path.directories, childName};
  if (!path.name.empty()) child.directories.push_back(path.name);
  return child;
}

}  // namespace stglib::obj_stg
