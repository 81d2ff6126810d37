/*
 * Gives restore points a default way to take a whole descriptor list, passing each pair to the
 * derived class's SetBlockDescriptor.
 */
#include "StgLib/stglib/shared/file_restore_point.h"

#include "StgLib/stglib/shared/block_restore_descriptors.h"

namespace stglib::shared {

void IFileRestorePoint::SetBlocksDescriptors(const std::shared_ptr<CBlockRestoreDescriptorsList>& descriptors) {
  if (!descriptors) return;
  // The list keeps the walk's position itself, so nothing called here may restart it.
  for (CBlockRestoreDescriptorsList::pair_ptr_t pair = descriptors->First(); pair; pair = descriptors->Next())
    SetBlockDescriptor(pair->blockIndex, pair->descriptor);
}

}  // namespace stglib::shared
