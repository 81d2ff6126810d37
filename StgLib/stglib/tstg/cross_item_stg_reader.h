// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include "StgLib/stglib/tstg/cross_item_cache.h"
#include "io/block/data_block.h"

namespace stglib::tstg {

// Reads stored blocks of any item of one storage, named by (item id, block) paths: their
// properties without their data, or the data of one of them. Paths must name stored blocks;
// sparse, reserved and archived ones are refused. Serves one thread at a time.
class ICrossItemStgReader {
 public:
  ICrossItemStgReader() = default;
  virtual ~ICrossItemStgReader() = default;
  ICrossItemStgReader(const ICrossItemStgReader&) = delete;
  ICrossItemStgReader& operator=(const ICrossItemStgReader&) = delete;

  // With delayLoad the content is read from the storage file only when it is used.
  virtual io::block::data_block_ref_t ReadBlockStoreBlock(const SInsidePath& path, bool delayLoad) = 0;
  // One element per path, in the order of the paths; nothing when any path fails.
  virtual std::vector<SBlockProps> ReadBlocksMeta(const std::vector<SInsidePath>& paths) = 0;
};

class CCrossItemStgReader final : public ICrossItemStgReader {
 public:
  CCrossItemStgReader(const std::shared_ptr<CStgInternal>& internals,
                      const std::shared_ptr<shared::IStgItemsCollection>& items);

  io::block::data_block_ref_t ReadBlockStoreBlock(const SInsidePath& path, bool delayLoad) override;
  std::vector<SBlockProps> ReadBlocksMeta(const std::vector<SInsidePath>& paths) override;

 private:
  SBlockProps ReadBlockMeta(const SInsidePath& path);

  std::shared_ptr<CStgInternal> m_internals;
  CCrossItemCache m_cache;
};

// The storage block id of a stored block of the item; a run-time error naming the location
// type for a sparse, reserved or archived one. Block-in-blob locations pass with the id all
// ones, which the blocks store refuses.
std::uint64_t GetCrossItemStorageBlockId(IDirElemArchSupport& item, std::uint64_t blockIndex);

}  // namespace stglib::tstg
