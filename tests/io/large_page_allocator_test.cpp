// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/block/bufs_pool.h"
#include "io/block/large_page_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#define LARGE_PAGE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARGE_PAGE_TEST_ASAN 1
#endif
#endif
#if defined(LARGE_PAGE_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace large_page_allocator_test {

using io::block::large_page_allocator_t;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kHugePage = 2 * kMiB;

// Kilobytes of huge pages backing the mapping that holds `address` ("AnonHugePages" in smaps).
std::size_t HugePagesKbAt(const void* address) {
  const auto target = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= target && target < end;
      continue;
    }
    if (inside && line.rfind("AnonHugePages:", 0) == 0) return std::stoul(line.substr(14));
  }
  return 0;
}

bool HugePagesOnAdvice() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}

// Block buffers are a megabyte or more: they start on a huge page and come back zero-filled from
// the vector, whatever size is asked; smaller ones are ordinary allocations.
TEST(LargePageAllocator, LargeBuffersStartOnAHugePageAndHoldTheirBytes) {
  for (const std::size_t size : {kMiB, kMiB + 4096, 2 * kMiB, 4 * kMiB + 8192}) {
    SCOPED_TRACE(size);
    io::block::storage_t buffer(size);
    ASSERT_EQ(buffer.size(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kHugePage, 0u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(i * 7);
    bool equal = true;
    for (std::size_t i = 0; i < size; ++i) equal = equal && buffer[i] == static_cast<std::uint8_t>(i * 7);
    EXPECT_TRUE(equal);
  }
  io::block::storage_t small(1000, 5);
  EXPECT_EQ(small.size(), 1000u);
  EXPECT_EQ(small[999], 5);
  io::block::storage_t grown(10, 1);
  grown.resize(3 * kMiB, 2);
  EXPECT_EQ(grown[9], 1);
  EXPECT_EQ(grown[3 * kMiB - 1], 2);
}

TEST(LargePageAllocator, ALargeBufferIsBackedByHugePagesWhereTheSystemGivesThem) {
  if (!HugePagesOnAdvice()) GTEST_SKIP() << "transparent huge pages are off";
  large_page_allocator_t<std::uint8_t> allocator;
  std::uint8_t* memory = allocator.allocate(4 * kMiB);
  std::fill(memory, memory + 4 * kMiB, 1);
  const std::size_t kb = HugePagesKbAt(memory);
  allocator.deallocate(memory, 4 * kMiB);
  // The system may lack a free huge page at this moment; most runs get them all.
  if (kb == 0) GTEST_SKIP() << "no huge page was free";
  EXPECT_GE(kb, 2048u);
}

TEST(LargePageAllocator, AnImpossibleSizeIsRefused) {
  large_page_allocator_t<std::uint8_t> allocator;
  EXPECT_THROW(allocator.allocate(SIZE_MAX), std::bad_alloc);
  EXPECT_THROW(allocator.allocate(SIZE_MAX - kMiB), std::bad_alloc);
  large_page_allocator_t<std::uint64_t> wide;
  EXPECT_THROW(wide.allocate(SIZE_MAX / 4), std::bad_alloc);
}

// Whether the page holding `address` is mapped in this process. Asked of mincore, which only
// looks: test runs whose flushes return at once answer msync for any address.
bool Mapped(const void* address) {
  const auto page = reinterpret_cast<std::uintptr_t>(address) / 4096 * 4096;
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(page), 4096, &resident) == 0 || errno != ENOMEM;
}

// The mapping kept is whole huge pages from the aligned start, and all of it goes back on release:
// a length shorter than the one mapped would leak the rest of every buffer.
TEST(LargePageAllocator, ABufferIsMappedInWholeHugePagesAndGivenBackWhole) {
  large_page_allocator_t<std::uint8_t> allocator;
  for (const std::size_t size : {kMiB, kMiB + 1, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 4096}) {
    SCOPED_TRACE(size);
    const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
    std::uint8_t* memory = allocator.allocate(size);
    for (std::size_t offset = 0; offset < length; offset += 4096) ASSERT_TRUE(Mapped(memory + offset)) << offset;
    allocator.deallocate(memory, size);
    for (std::size_t offset = 0; offset < length; offset += 4096) ASSERT_FALSE(Mapped(memory + offset)) << offset;
  }
}

// The address sanitizer checks the bounds of a block buffer as it does those of any vector's
// memory: the rounding up to whole huge pages must not hide a write past the end.
TEST(LargePageAllocator, UnderTheAddressSanitizerAccessPastALargeBufferIsCaught) {
#if defined(LARGE_PAGE_TEST_ASAN)
  for (const std::size_t size : {kMiB, kMiB + 1, 2 * kMiB - 1, 3 * kMiB + 5}) {
    SCOPED_TRACE(size);
    std::uint8_t* start = nullptr;
    {
      io::block::storage_t buffer(size, 1);
      start = buffer.data();
      EXPECT_EQ(__asan_region_is_poisoned(start, size), nullptr);
      EXPECT_TRUE(__asan_address_is_poisoned(start + size));
    }
    // Given back, the pages may be mapped again by anyone and must read as ordinary memory.
    const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
    EXPECT_EQ(__asan_region_is_poisoned(start, length), nullptr);
  }
  EXPECT_DEATH(
      {
        io::block::storage_t buffer(kMiB + 10);
        volatile std::uint8_t* data = buffer.data();
        data[kMiB + 10] = 1;
      },
      "use-after-poison");
#else
  GTEST_SKIP() << "only the address sanitizer build checks bounds";
#endif
}

}  // namespace large_page_allocator_test
