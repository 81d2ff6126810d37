// SPDX-License-Identifier: GPL-3.0-or-later
// The host file operations over each build's file with more than one call
// can move: the Windows file moves 32-bit counts, so these go in pieces.
#include "io/file/host_file_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/support/temp_dir.h"

namespace {

using namespace io;

// Slow: 2 GiB and a little more go to disk and back in one call each.
TEST(HostFileOpsSlow, ATransferOverTwoGiBGoesWholeInOneCall) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  constexpr std::uint64_t kSize = 2 * kGiB + 4096 + 3;
  // Zeroed pages the system hands out lazily: only the marked ones and,
  // for the read, the whole buffer take memory.
  const std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
      static_cast<unsigned char*>(std::calloc(kSize, 1)), &std::free);
  ASSERT_TRUE(buffer);
  const std::uint64_t marks[] = {0, kGiB - 1, kGiB, 2 * kGiB - 1, 2 * kGiB, kSize - 1};
  for (std::size_t i = 0; i < std::size(marks); ++i) buffer.get()[marks[i]] = static_cast<unsigned char>(0xA1 + i);

  testsupport::temp_dir_t dir;
  const host_file_ptr_t file = hostfile::create_exclusive(dir / "big");
  ASSERT_TRUE(file);
  hostfile::write(*file, buffer.get(), kSize);
  EXPECT_EQ(hostfile::tell(*file), kSize);
  EXPECT_EQ(hostfile::size(*file), kSize);
  for (std::size_t i = 0; i < std::size(marks); ++i) {
    unsigned char byte = 0;
    hostfile::seek(*file, static_cast<std::int64_t>(marks[i]), 0);
    ASSERT_EQ(hostfile::read(*file, &byte, 1), 1u);
    EXPECT_EQ(byte, 0xA1 + i) << "at " << marks[i];
  }

  hostfile::seek(*file, 0, 0);
  // One byte more than the file holds: the read ends at its end.
  const std::unique_ptr<unsigned char, decltype(&std::free)> back(
      static_cast<unsigned char*>(std::calloc(kSize + 1, 1)), &std::free);
  ASSERT_TRUE(back);
  ASSERT_EQ(hostfile::read(*file, back.get(), kSize + 1), kSize);
  for (std::size_t i = 0; i < std::size(marks); ++i)
    EXPECT_EQ(back.get()[marks[i]], 0xA1 + i) << "at " << marks[i];
  EXPECT_EQ(back.get()[kGiB + 1], 0);
  EXPECT_EQ(hostfile::tell(*file), kSize);
}

}  // namespace
