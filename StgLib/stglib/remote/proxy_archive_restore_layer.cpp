// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote/proxy_archive_restore_layer.h"

namespace stglib::pod {

io::block::data_block_ref_t CProxyArchiveRestoreLayer::GetBlockSource(const shared::SBlockRestoreDescriptor& descriptor,
                                                                      std::uint32_t mode) {
  if (descriptor.IsArchived())
    return m_archReader->ReadArchBlock(descriptor.GetBlockIndex(), descriptor.GetA(), descriptor.GetB(),
                                       descriptor.GetDigestBuf(), descriptor.GetKeySetId(), mode,
                                       descriptor.GetBlockVersion());
  return m_layer->GetBlockSource(descriptor, mode);
}

}  // namespace stglib::pod
