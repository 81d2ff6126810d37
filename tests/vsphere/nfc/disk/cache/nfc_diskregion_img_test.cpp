// SPDX-License-Identifier: GPL-3.0-or-later
// Region images, their preallocated areas and the memory heap.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/bytes.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"

namespace nfc_diskregion_img_test {

using nfc::disk::cache::nfc_diskregion_img_prealloc_t;
using nfc::disk::cache::nfc_diskregion_img_t;
using nfc::disk::cache::nfc_diskregion_imgs_memheap_t;
using nfc::disk::cache::region_bytes_t;
using nfc_test::lines_of;

struct area_case_t {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t areaStart;
  std::uint64_t areaEnd;
};

class NfcRegionAreaTest : public testing::TestWithParam<area_case_t> {};

TEST_P(NfcRegionAreaTest, ReachesAtLeast128KiBPastTheImageFromItsFirstSector) {
  const auto& c = GetParam();
  auto heap = std::make_shared<nfc_diskregion_imgs_memheap_t>();
  nfc_diskregion_img_t image(c.start, c.end, heap);
  EXPECT_EQ(image.get_area()->get_boundary().GetStart(), c.areaStart);
  EXPECT_EQ(image.get_area()->get_boundary().GetEof(), c.areaEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, NfcRegionAreaTest,
                         testing::Values(area_case_t{1000, 1100, 512, 512 + 512 * 512},
                                         area_case_t{0, 131072, 0, 262144}, area_case_t{0, 131073, 0, 768 * 512},
                                         area_case_t{700, 700 + 256 * 512, 512, 512 + 768 * 512}));

TEST(NfcRegionImageTest, AddressesStopAtTheAreaEndAndBoundariesStayInside) {
  auto heap = std::make_shared<nfc_diskregion_imgs_memheap_t>();
  nfc_diskregion_img_t image(1000, 1100, heap);
  const auto& area = *image.get_area();
  EXPECT_EQ(area.get_address(262656) - area.get_address(512), 262144);
  try {
    area.get_address(262657);
    ADD_FAILURE() << "past the end";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e),
              (std::vector<std::string>{
                  "Disk offset is out of the disk region. Offset: [262657]. Region boundary: [512, 262656].",
                  "Failed to compute address of memory location corresponding to disk offset. Disk "
                  "offset: [262657]."}));
  }
  try {
    image.set_boundary(511, 1100);
    ADD_FAILURE() << "moved before the area";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e),
              (std::vector<std::string>{"Out of the preallocated projection boundary.",
                                        "Boundary of the disk region projection cannot be changed. Specified boundary: "
                                        "[511,1100]."}));
  }
  EXPECT_EQ(image.start(), 1000u);
  EXPECT_THROW(image.write(262600, 100, std::string(100, 'x').data()), ::exc::runtime_exc_t);
  EXPECT_THROW(nfc_diskregion_img_t(100, 600, image.get_area()), ::exc::runtime_exc_t);
  EXPECT_THROW(nfc_diskregion_img_t(600, 100, heap), ::exc::runtime_exc_t);
  EXPECT_EQ(heap->free_blocks(), 0u);
}

TEST(NfcRegionImageTest, SplitSharesTheAreaAndRefusesItsEnd) {
  auto heap = std::make_shared<nfc_diskregion_imgs_memheap_t>();
  auto image = std::make_shared<nfc_diskregion_img_t>(1000, 1100, heap);
  const std::string bytes(100, 'b');
  image->write(1000, 100, bytes.data());
  const auto whole = image->split(1000);
  EXPECT_EQ(image->start(), 1000u);
  EXPECT_EQ(image->end(), 1000u);
  EXPECT_EQ(whole->start(), 1000u);
  EXPECT_EQ(whole->end(), 1100u);
  EXPECT_EQ(whole->get_area(), image->get_area());
  std::string back(100, '\0');
  whole->read(1000, 100, back.data());
  EXPECT_TRUE(testsupport::same_bytes(back, bytes));
  try {
    whole->split(1100);
    ADD_FAILURE() << "split at the end";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e).front(), "Out of the projection boundary.");
  }
}

TEST(NfcRegionHeapTest, TakesTheFirstBlockThatFitsAndGetsReleasedAreasBack) {
  nfc_diskregion_imgs_memheap_t heap;
  const auto small = std::make_shared<region_bytes_t>(131072);
  const auto large = std::make_shared<region_bytes_t>(393216);
  heap.give_back(small);
  heap.give_back(large);
  EXPECT_EQ(heap.take(262144), large);
  EXPECT_EQ(heap.take(1000), small);
  EXPECT_EQ(heap.free_blocks(), 0u);
  const auto fresh = heap.take(10);
  EXPECT_EQ(*fresh, region_bytes_t(10, '\0'));

  auto shared = std::make_shared<nfc_diskregion_imgs_memheap_t>();
  { nfc_diskregion_img_t image(0, 10, shared); }
  EXPECT_EQ(shared->free_blocks(), 1u);
  nfc_diskregion_img_t again(5000, 5010, shared);
  EXPECT_EQ(shared->free_blocks(), 0u);
}

}  // namespace nfc_diskregion_img_test
