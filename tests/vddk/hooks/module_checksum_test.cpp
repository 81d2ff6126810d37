// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/module_checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/exception_text.h"

namespace disklib::hook {
namespace {

// The first bytes of a PE image, as the layout gives them: "MZ", e_lfanew
// at 0x3C, then "PE\0\0", the 20-byte file header (SizeOfOptionalHeader at
// +16) and the optional header (CheckSum at +64).
std::vector<std::uint8_t> PeHeaders(std::uint32_t lfanew, std::uint16_t optional_size, std::uint32_t checksum) {
  std::vector<std::uint8_t> image(0x400, 0);
  image[0] = 'M';
  image[1] = 'Z';
  std::memcpy(&image[0x3C], &lfanew, 4);
  if (lfanew != 0) {
    std::memcpy(&image[lfanew], "PE\0\0", 4);
    std::memcpy(&image[lfanew + 4 + 16], &optional_size, 2);
    std::memcpy(&image[lfanew + 4 + 20 + 64], &checksum, 4);
  }
  return image;
}

TEST(ModuleCheckSum, IsReadFromTheOptionalHeader) {
  EXPECT_EQ(GetModuleCheckSum(PeHeaders(0x80, 240, 0x269B78).data()), 0x269B78u);
  EXPECT_EQ(GetModuleCheckSum(PeHeaders(0x108, 65, 0x7CA7F).data()), 0x7CA7Fu);
}

TEST(ModuleCheckSum, AHeaderWithoutTheFieldIsRefused) {
  EXPECT_EQ(testsupport::first_msg_of([] { GetModuleCheckSum(PeHeaders(0, 240, 1).data()); }),
            "PE header is missing.");
  EXPECT_EQ(testsupport::first_msg_of([] { GetModuleCheckSum(PeHeaders(0x80, 64, 1).data()); }),
            "Invalid size of the optional header: '64'.");
  EXPECT_EQ(testsupport::first_msg_of([] { GetModuleCheckSum(PeHeaders(0x80, 0, 1).data()); }),
            "Invalid size of the optional header: '0'.");
}

// The first bytes of an image file are all a reader has: a header whose
// e_lfanew points past them is refused before a byte past them is read.
TEST(ModuleCheckSum, TheFirstBytesOfAFileHoldTheWholeHeaderOrAreRefused) {
  const std::vector<std::uint8_t> image = PeHeaders(0x80, 240, 0x269B78);
  EXPECT_EQ(GetModuleCheckSum(image.data(), 0x80 + 4 + 20 + 64 + 4), 0x269B78u);
  for (const std::size_t size : {std::size_t{0}, std::size_t{0x3F}, std::size_t{0x80}, std::size_t{0x80 + 4 + 20 + 64 + 3}}) {
    // Exactly `size` bytes of their own, so that a read past them is seen.
    const std::vector<std::uint8_t> head(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(testsupport::first_msg_of([&] { GetModuleCheckSum(head.data(), head.size()); }),
              "The PE header of an image lies beyond its first " + std::to_string(size) + " bytes.")
        << size;
  }
  std::vector<std::uint8_t> distant(0x40, 0);
  const std::uint32_t lfanew = 0xFFFFFFF0;
  std::memcpy(&distant[0x3C], &lfanew, 4);
  EXPECT_EQ(testsupport::first_msg_of([&] { GetModuleCheckSum(distant.data(), distant.size()); }),
            "The PE header of an image lies beyond its first 64 bytes.");
}

}  // namespace
}  // namespace disklib::hook
