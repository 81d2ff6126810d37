// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_listing.h"

namespace stglib::shared {

// One listed data block of a storage item: its address, digest, key-set id, sizes, the archived
// flag and, for an archived block, its archive block version id.
using SDataBlockFingerprint = SDataBlockListingRec;

// Lists the data blocks of one storage item (FIB, patch or increment) with their fingerprints,
// batch by batch under a cursor the caller owns: StartDataBlocksListing once, then
// ListNextDataBlocks until it returns false. One listing at a time per provider.
class IStgItemFingerprintProvider {
 public:
  virtual ~IStgItemFingerprintProvider() = default;

  // The batch size must be at least 1; returns the start cursor.
  virtual std::uint64_t StartDataBlocksListing(std::size_t maxRecsToList) = 0;
  // Empties the vector, then appends the next records of blocks that are not sparse. False only
  // when the cursor has reached the end and this call listed nothing.
  virtual bool ListNextDataBlocks(std::uint64_t& cursorPos, std::vector<SDataBlockFingerprint>& blocks) = 0;
};

}  // namespace stglib::shared
