// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_vec.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "tests/StgLib/memory_stg_files.h"

// Metadata vectors for the metastore tests, over the fault-injecting storage file in memory.
namespace storetest {

using memstg::fault_stg_file_t;

// The descriptor vector's root and count kept in the blocks-store root record.
class blocks_root_hdr_t final : public stglib::tstg::IMetaVecHdr {
 public:
  explicit blocks_root_hdr_t(std::shared_ptr<stglib::tstg::CMetaRoots> roots) : m_roots(std::move(roots)) {}
  std::uint64_t GetRootPage() override { return m_roots->GetBlocksStoreHdrRec()->blocksRootPage; }
  std::uint64_t GetSize() override { return m_roots->GetBlocksStoreHdrRec()->blocksCount; }
  void SetSize(std::uint64_t size) override { m_roots->GetBlocksStoreHdrRec()->blocksCount = size; }

 private:
  std::shared_ptr<stglib::tstg::CMetaRoots> m_roots;
};

// The store's block descriptor vector (version 12), open over the blocks-store root record.
inline std::shared_ptr<stglib::tstg::IMetaVec<stglib::tstg::SStgBlockDescriptorV7>> blocks_vector(
    const std::shared_ptr<stglib::tstg::CRuntimeStore>& store) {
  return stglib::tstg::CreateMetaVec<stglib::tstg::SStgBlockDescriptorV7>(
      std::make_shared<blocks_root_hdr_t>(store->GetMetaRoots()), store->GetPagesAllocator(), 12);
}

// The store's block descriptor vector, made anew and empty.
inline std::shared_ptr<stglib::tstg::IMetaVec<stglib::tstg::SStgBlockDescriptorV7>> new_blocks_vector(
    const std::shared_ptr<stglib::tstg::CRuntimeStore>& store) {
  const auto roots = store->GetMetaRoots();
  roots->GetBlocksStoreHdrRec()->blocksRootPage =
      stglib::tstg::AllocMetaVecRoot<stglib::tstg::SStgBlockDescriptorV7>(*store->GetPagesAllocator(), 12);
  roots->GetBlocksStoreHdrRec()->blocksCount = 0;
  return blocks_vector(store);
}

// The text of what the action throws, or "no exception".
inline std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace storetest
