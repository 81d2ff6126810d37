// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the block listings, block paths, block props, items path maps
// and statistics records that a storage service sends as blobs.
#include <cstdint>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_listing.h"
#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

using namespace stglib::shared;

// The target's reader (first byte modulo 5).
constexpr std::uint8_t kListing = 0, kPaths = 1, kProps = 2, kItemsPathMap = 3, kStat = 4;

// Builds typed records, serialises them with the shared library's own functions and stores each
// blob behind the byte that selects its reader. sample_props supplies block properties to both the
// listing and the props seeds; the fill byte makes digests differ, and the encrypted flag adds a
// key set id and switches the compressed size. No state is kept between seeds.
SDataBlockProps sample_props(std::uint8_t fill, bool encrypted) {
  SDataBlockProps props;
  const std::vector<std::uint8_t> digest(16, fill);
  props.digest.Assign(digest);
  if (encrypted) props.keySetId = *id_of(0x42);
  props.originalSize = 65536;
  // 40976 is 2561 * 16, a whole number of 16-byte cipher blocks; 31337 is not.
  props.compressedSize = encrypted ? 40976 : 31337;
  return props;
}

void data_block_listing_seeds(const seeds_t& seeds) {
  std::vector<SDataBlockListingRec> listing(3);
  for (std::uint64_t i = 0; i < listing.size(); ++i) {
    // The addresses come out as {0, 0}, {2, 1} and {4, 2}, and just the middle record is
    // encrypted.
    listing[i].address = SDataBlockAddr{i * 2, i};
    listing[i].props = sample_props(static_cast<std::uint8_t>(0x30 + i), i == 1);
  }
  // An archived block: its descriptor's leading field and archive reference in the sizes.
  listing[2].archived = 1;
  // These stores must follow the loop, which assigns props as a whole; 77 replaces the 31337 set
  // there.
  listing[2].props.originalSize = 65536;
  listing[2].props.compressedSize = 77;
  listing[2].SetArchiveBlockVersionId("3f2a9c1e-archive-block-version");
  seeds.add("listing", kListing, written([&](auto& out) { SerializeDataBlocksListing(listing, out); }));
  seeds.add("listing-empty", kListing, written([](auto& out) { SerializeDataBlocksListing({}, out); }));

  // 1ULL << 33 puts a value beyond 32 bits in the first field.
  const std::vector<SDataBlockPath> paths = {{0, 0, 0}, {5, 1, 0}, {1ULL << 33, 2, 1}};
  seeds.add("paths", kPaths, written([&](auto& out) { SerializeDataBlockPaths(paths, out); }));

  const std::vector<SDataBlockProps> props = {sample_props(0x51, false), sample_props(0x52, true)};
  seeds.add("props", kProps, written([&](auto& out) { SerializeDataBlocksProps(props, out); }));

  CItemsPathMap map;
  // The paths share folders, and disk-0.vmdk occurs under two of them, so equal names meet
  // different parents.
  AddItemPath(map, "Machines/vm1/disk-0.vmdk");
  AddItemPath(map, "Machines/vm1/config.xml");
  AddItemPath(map, "Machines/vm2/disk-0.vmdk");
  seeds.add("items-path-map", kItemsPathMap, written([&](auto& out) { SerializeItemsPathMap(map, out); }));

  SStgStat stat;
  // Both sizes need more than 32 bits: 12 GiB and 10 GiB.
  stat.totalSize = 3ULL << 32;
  stat.dataSize = 5ULL << 31;
  stat.dedupPercent = 37;
  stat.compressionPercent = 52;
  seeds.add("stat", kStat, written([&](auto& out) { WriteStgStat(stat, out); }));
}

const registration_t registration{{"data_block_listing_fuzz", data_block_listing_seeds}};

}  // namespace
}  // namespace fuzzseeds
