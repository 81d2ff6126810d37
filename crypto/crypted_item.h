// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace crypto {

class CRestoreKeySetCollection;

// An item whose content may be encrypted (a file restore stream, the block
// stream of a restore layer): it names the key sets its blocks are
// encrypted with, so that whoever reads it can unlock them first.
class ICryptedItem {
 public:
  virtual ~ICryptedItem() = default;
  // Appends the item's own key sets to `keySets` (AppendPair: the key sets
  // the blocks need to the first list, helpers to the second).
  virtual void CollectKeySets(CRestoreKeySetCollection& keySets) = 0;
};

}  // namespace crypto
