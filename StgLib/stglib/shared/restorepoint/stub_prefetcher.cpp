// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/stub_prefetcher.h"

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace stglib::shared {

std::uint64_t CStubPrefetcher::AddExtent(const std::shared_ptr<IRestoreLayer>& layer) {
  // Taken before the push, the count equals the index the layer is about to get: with two layers
  // held, the new one becomes 2.
  const std::uint64_t id = m_extents.size();
  m_extents.push_back(layer);
  return id;
}

std::shared_ptr<IRestoreLayer> CStubPrefetcher::GetExtent(std::uint64_t id) {
  if (id >= m_extents.size()) throw exc::runtime_exc_t("Invalid extent id.");
  return m_extents[id];
}

// `operation` only names the calling method in the error text. With two layers registered, 0 and 1
// pass and 2 is refused.
std::shared_ptr<IRestoreLayer> CStubPrefetcher::TakeForRead(std::uint64_t id, const char* operation) const {
  if (id >= m_extents.size()) {
    throw exc::runtime_exc_t(
        "Invalid identifier of the source storage: [%1]. Initialized number of extents: [%2]. in %3", util::to_str(id),
        util::to_str(m_extents.size()), operation);
  }
  return m_extents[id];
}

io::block::data_block_ref_t CStubPrefetcher::ReadBlock(std::uint64_t id, const SBlockRestoreDescriptor& descriptor,
                                                       std::uint32_t mode) {
  // The identifier is checked before the layer is touched, so a wrong one fails with the method's
  // name instead of reading past the vector.
  const std::shared_ptr<IRestoreLayer> layer = TakeForRead(id, "ReadBlock");
  return layer->GetBlockSource(descriptor, mode);
}

void CStubPrefetcher::ReadDataInBlock(std::uint64_t id, const SDataBlockRef& ref, std::uint64_t offset,
                                      std::uint64_t count, void* buffer) {
  // Only the identifier is checked here; `offset`, `count` and `buffer` go to the layer as given,
  // so the caller must supply room for `count` bytes.
  const std::shared_ptr<IRestoreLayer> layer = TakeForRead(id, "ReadDataInBlock");
  layer->ReadDataInBlock(ref, offset, count, buffer);
}

}  // namespace stglib::shared
