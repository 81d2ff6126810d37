// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

#include "StgLib/stglib/tstg/cross_item_cache.h"
#include "StgLib/stglib/tstg/periodic_flush_controller.h"
#include "io/block/block_identity.h"
#include "io/block/data_block.h"

namespace stglib::tstg {

// Brings block data back into one storage's blocks store for any of its items: a block is
// stored once and the named (item id, block) paths are pointed at it. Changes become durable
// with Flush, which the caller calls when it sees fit. Serves one thread at a time.
class ICrossItemStgWriter {
 public:
  ICrossItemStgWriter() = default;
  virtual ~ICrossItemStgWriter() = default;
  ICrossItemStgWriter(const ICrossItemStgWriter&) = delete;
  ICrossItemStgWriter& operator=(const ICrossItemStgWriter&) = delete;

  virtual void RehydrateBlock(const io::block::data_block_ref_t& block, const std::vector<SInsidePath>& paths) = 0;
  virtual void Flush() = 0;
};

class CCrossItemStgWriter final : public ICrossItemStgWriter {
 public:
  // "Unexpected flush setting type: [%1]." for a flush kind above 5.
  CCrossItemStgWriter(const std::shared_ptr<CStgInternal>& internals,
                      const std::shared_ptr<shared::IStgItemsCollection>& items, const SMetaFlushSettings& flush,
                      flush_clock_t clock = SteadyClockMs);

  // The block is written with one reference per path, each path's record then takes one. A
  // record that refuses the block (another digest; an encrypted block in a record of the older
  // descriptor form) stops the operation: the paths before it keep their references, the
  // references meant for it and the paths after it are released.
  void RehydrateBlock(const io::block::data_block_ref_t& block, const std::vector<SInsidePath>& paths) override;
  void Flush() override;

 private:
  io::block::block_geometry_t m_geometry;
  CCrossItemCache m_cache;
  std::shared_ptr<CStgInternal> m_internals;
  CPeriodicFlushController m_flushController;
};

}  // namespace stglib::tstg
