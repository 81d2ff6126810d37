// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace cnt {
class CPropsDictionary;
}

namespace backup {

// An object (a disk image, say) that describes itself as the item
// properties a backup stores with it, so that a restore can rebuild its shape.
class IItemWithBackupMeta {
 public:
  virtual ~IItemWithBackupMeta() = default;
  virtual std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() = 0;
};

}  // namespace backup
