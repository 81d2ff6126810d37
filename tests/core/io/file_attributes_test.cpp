// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/file_attributes.h"

#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/core/io/test_devices.h"

namespace {

// Pins down the byte form of a 32-bit attribute word, its failures and its bit queries. The word
// goes through a scripted device, so exact bytes and transfer sizes can be compared. A short
// transfer must add the class's own line after the stream's text, and a failed read must leave the
// old word in place.
TEST(FileAttributes, WordTravelsAsFourLittleEndianBytes) {
  test::scripted_dev_t out;
  CFileAttributes(0x00012027).Serialize(out);
  // The length is given because the literal ends in a zero byte, which a plain C string would
  // lose.
  EXPECT_EQ(out.written, std::string("\x27\x20\x01\x00", 4));
  EXPECT_EQ(out.write_sizes, std::vector<std::uint64_t>{4});

  test::scripted_dev_t in(std::string("\x21\x00\x00\x80", 4));
  EXPECT_EQ(CFileAttributes(in).GetAttributes(), 0x80000021u);
}

TEST(FileAttributes, ShortTransfersFailWithTheStreamTextAndTheirOwnLine) {
  test::scripted_dev_t shortInput(std::string("\x01\x02", 2));
  CFileAttributes attributes(0x20);
  try {
    attributes.DeSerialize(shortInput);
    FAIL() << "no exception";
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ(e.get_plain_text(),
              "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).\n"
              "CFileAttributes::DeSerialize: Can't deserialize data.");
  }
  EXPECT_EQ(attributes.GetAttributes(), 0x20u) << "a failed read leaves the word";

  // Empty input and a limit of 3 make the device accept 3 of the 4 bytes.
  test::scripted_dev_t shortOutput({}, 3);
  try {
    attributes.Serialize(shortOutput);
    FAIL() << "no exception";
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ(e.get_plain_text(),
              "Failed to write value to the binary stream: written less bytes (3) than expected (4).\n"
              "CFileAttributes::Serialize: Can't serialize data.");
  }
}

TEST(FileAttributes, KnownBitsAndTheirTests) {
  // 0x31A7 is the sum of the eight bits in the table below; the mask drops the others.
  EXPECT_EQ(CFileAttributes(0xFFFFFFFF).ToKnownAttributes(), 0x31A7u);
  // 0x10 and 0x400 lie outside the mask, so 0x411 becomes 0x1.
  EXPECT_EQ(CFileAttributes::ToKnownAttributes(0x10 | 0x400 | 0x1), 0x1u);

  struct bit_case_t {
    std::uint32_t bit;
    bool (CFileAttributes::*test)() const;
  };
  const bit_case_t cases[] = {
      {0x1, &CFileAttributes::IsReadOnly},   {0x2, &CFileAttributes::IsHidden},
      {0x4, &CFileAttributes::IsSystem},     {0x20, &CFileAttributes::IsArchive},
      {0x80, &CFileAttributes::IsNormal},    {0x100, &CFileAttributes::IsTemporary},
      {0x1000, &CFileAttributes::IsOffline}, {0x2000, &CFileAttributes::IsNotContentIndexed},
  };
  for (const bit_case_t& c : cases) {
    CFileAttributes attributes;
    attributes.AddAttributes(c.bit);
    EXPECT_TRUE((attributes.*c.test)()) << std::hex << c.bit;
    // The complement sets every bit but the tested one, so a query looking at a wrong bit would
    // answer true.
    attributes.SetAttributes(~c.bit);
    EXPECT_FALSE((attributes.*c.test)()) << std::hex << c.bit;
  }

  CFileAttributes attributes;
  // Assignment replaces the whole word, while RemoveAttributes clears just the given bits: 0x23
  // without 0x3 is 0x20.
  attributes = 0x23;
  attributes.RemoveAttributes(0x3);
  EXPECT_EQ(attributes.GetAttributes(), 0x20u);
}

}  // namespace
