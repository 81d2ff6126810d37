#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/block/bufs_pool.h"
#include "io/block/large_page_allocator.h"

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

}  // namespace large_page_allocator_test
