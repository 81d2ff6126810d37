// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace stglib::tstg {

class CFolderMeta;
class IDirElemMeta;

// What the items walk of a storage hands every folder it reaches and every
// other item it finds. Called on the walking thread only.
class IItemsVisitor {
 public:
  virtual ~IItemsVisitor() = default;

  virtual void VisitFolder(const std::string& folderPath, const std::shared_ptr<CFolderMeta>& folder) = 0;
  virtual void VisitItem(const std::string& itemPath, const std::shared_ptr<IDirElemMeta>& item) = 0;
};

}  // namespace stglib::tstg
