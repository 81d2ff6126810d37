// SPDX-License-Identifier: GPL-3.0-or-later
// Direct and cached cluster write tasks: clusters, sectors to read and fill-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "tests/support/bytes.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/disk/cache/nfc_clusterwrite_task.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"

namespace nfc_clusterwrite_task_test {

using nfc::disk::cache::nfc_cached_clusterwrite_task_t;
using nfc::disk::cache::nfc_diskregion_img_t;
using nfc::disk::cache::nfc_diskregion_imgs_memheap_t;
using nfc_test::lines_of;

// Checks the two kinds of cluster write task, which turn a byte range into whole 512-byte sectors
// for the disk. The cached kind takes a held image, names the sectors it covers only in part, and
// is completed from those sectors once they are read. The direct kind passes on the caller's own
// memory, needs nothing read, and refuses ranges that are not aligned. The order for a cached task
// is to ask for the sectors, fill each one, then take the data.
struct cached_case_t {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t firstSector;
  std::uint64_t sectors;
  std::set<std::uint64_t> toRead;
};

class NfcCachedTaskTest : public testing::TestWithParam<cached_case_t> {};

// The disk's sector n holds bytes 'A' + n; the image holds 'x'.
TEST_P(NfcCachedTaskTest, CompletesTheRegionToWholeSectorsFromWhatWasRead) {
  const auto& c = GetParam();
  auto image =
      std::make_shared<nfc_diskregion_img_t>(c.start, c.end, std::make_shared<nfc_diskregion_imgs_memheap_t>());
  const std::string held(c.end - c.start, 'x');
  image->write(c.start, held.size(), held.data());
  nfc_cached_clusterwrite_task_t task(image);
  EXPECT_EQ(task.get_cluster().GetFirstSector().GetValue(), c.firstSector);
  EXPECT_EQ(task.get_cluster().GetSectorsCount(), c.sectors);
  // The stray 999 must be gone afterwards: the task replaces the set's contents and does not add
  // to them.
  std::set<std::uint64_t> sectors{999};
  task.get_sectors_to_read(sectors);
  EXPECT_EQ(sectors, c.toRead);
  for (const std::uint64_t number : sectors) {
    io::disk::sector_data_t sector(number);
    // Each sector gets its own letter, so data placed in the wrong sector shows up in the
    // comparison.
    std::memset(sector.GetData(), 'A' + static_cast<int>(number), 512);
    task.fill_sector(sector);
  }
  // Filling widens the image itself to sector bounds, so 600 to 700 becomes 512 to 1024.
  EXPECT_EQ(image->start(), c.firstSector * 512);
  EXPECT_EQ(image->end(), (c.firstSector + c.sectors) * 512);
  std::string expected;
  for (std::uint64_t at = image->start(); at < image->end(); ++at) {
    // Inside the original range the held bytes must win over what was read; outside it the
    // sector's letter is expected.
    expected += (at >= c.start && at < c.end) ? 'x' : static_cast<char>('A' + at / 512);
  }
  EXPECT_TRUE(testsupport::same_bytes(std::string(task.get_data(), expected.size()), expected));
}

// 1000 to 1100 crosses the boundary at 1024, so both sectors are partial and both are read. 1024
// to 2048 is whole and needs none. 100 to 131072 covers 256 sectors of which the first alone is
// partial. 512 to 600 starts aligned but ends inside its sector.
INSTANTIATE_TEST_SUITE_P(Cases, NfcCachedTaskTest,
                         testing::Values(cached_case_t{600, 700, 1, 1, {1}}, cached_case_t{1000, 1100, 1, 2, {1, 2}},
                                         cached_case_t{1024, 2048, 2, 2, {}}, cached_case_t{100, 131072, 0, 256, {0}},
                                         cached_case_t{512, 600, 1, 1, {1}}));

TEST(NfcDirectTaskTest, WritesTheCallersSectorsAndRefusesUnalignedChunks) {
  // Far shorter than the size given to the task, which works as long as the task just keeps the
  // pointer and does not read through it.
  const char* data = "any";
  nfc::disk::cache::nfc_direct_clusterwrite_task_t task(1024, 131072, data);
  EXPECT_EQ(task.get_cluster().GetFirstSector().GetValue(), 2u);
  EXPECT_EQ(task.get_cluster().GetSectorsCount(), 256u);
  EXPECT_EQ(task.get_data(), data);
  // The stray entry shows that the direct task clears the set, even though it has no sectors to
  // ask for.
  std::set<std::uint64_t> sectors{1};
  task.get_sectors_to_read(sectors);
  EXPECT_TRUE(sectors.empty());

  struct bad_t {
    std::uint64_t offset;
    std::uint64_t size;
    std::vector<std::string> lines;
  };
  // One row breaks the size and the other the offset, and each has its own inner line. 1000 is not
  // a multiple of 512, and neither is 100.
  for (const bad_t& bad :
       {bad_t{512,
              1000,
              {"Specified chunk is not sector aligned.",
               "Unable to initialize non-cached disk write task. Data start offset: [512]. Data size: [1000]."}},
        bad_t{100,
              512,
              {"Chunk offset is not sector aligned.",
               "Unable to initialize non-cached disk write task. Data start offset: [100]. Data size: [512]."}}}) {
    try {
      nfc::disk::cache::nfc_direct_clusterwrite_task_t refused(bad.offset, bad.size, data);
      ADD_FAILURE() << bad.offset;
    } catch (const ::exc::runtime_exc_t& e) {
      EXPECT_EQ(lines_of(e), bad.lines);
    }
  }
  // Zero has to be refused by an exception instead of yielding a sector number.
  EXPECT_THROW(nfc::disk::cache::last_region_sector(0), ::exc::runtime_exc_t);
}

}  // namespace nfc_clusterwrite_task_test
