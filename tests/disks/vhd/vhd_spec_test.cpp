// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/guid.h"
#include "disks/vhd/vhd_spec.h"
#include "io/cnt/blocks_bit_mask.h"
#include "tests/support/exception_text.h"

namespace {

using namespace disklib::vhd;

// Two values are too wide on purpose: the time stamp 4294967297 is 2^32 + 1 and the cylinder count
// 65537 is 2^16 + 1, so both come back as 1 when cut to 32 and 16 bits. An empty block size leaves
// the dynDiskDetails element out.
std::string SpecXml(const std::string& isFixed, const std::string& capacity, const std::string& blockSize) {
  return "<vhdSpec isFixed=\"" + isFixed + "\" id=\"{11223344-5566-7788-99aa-bbccddeeff00}\" capacity=\"" + capacity +
         "\" timeStamp=\"4294967297\"><geometry cyl=\"65537\" heads=\"16\" sectorsPerTrack=\"63\"/>" +
         (blockSize.empty() ? "" : "<dynDiskDetails blockSize=\"" + blockSize + "\"/>") + "</vhdSpec>";
}

// The text of a fixed spec has no dynDiskDetails element, so its block size has to come back from
// the constant and not from the text.
TEST(VhdSpecText, SaveThenLoadGivesTheSameSpec) {
  for (const bool fixed : {true, false}) {
    SVhdSpec spec;
    spec.isFixed = fixed;
    // A whole number of sectors (20971520), so the rounding at load leaves it as it is.
    spec.capacity = 10737418240ull;
    spec.geometry = {20805, 16, 63};
    spec.blockSize = fixed ? kVhdFixedBlockSize : 524288;
    spec.id = util::guid_t::create_new();
    // The top bit is set, so a reader limited to signed 32-bit values would not bring it back.
    spec.timeStamp = 0xFEDCBA98;
    const std::string text = SaveVhdSpec(spec);
    // Compares two truth values: the element must be missing for a fixed spec and present for a
    // dynamic one.
    EXPECT_EQ(text.find("dynDiskDetails") == std::string::npos, fixed) << text;
    const SVhdSpec back = LoadVhdSpec(text);
    EXPECT_EQ(back.isFixed, spec.isFixed);
    EXPECT_EQ(back.capacity, spec.capacity);
    EXPECT_EQ(back.geometry.cylinders, 20805);
    EXPECT_EQ(back.geometry.heads, 16);
    EXPECT_EQ(back.geometry.sectorsPerTrack, 63);
    EXPECT_EQ(back.blockSize, spec.blockSize);
    EXPECT_EQ(back.id, spec.id);
    EXPECT_EQ(back.timeStamp, spec.timeStamp);
  }
}

// "false" in any letter case and "0" make a dynamic spec; the other texts in the table, "yes"
// among them, make a fixed one. The fixed rows carry block size 768, which a dynamic spec would be
// refused for.
TEST(VhdSpecText, IsFixedValuesAndWhatAFixedSpecIgnores) {
  struct row_t {
    std::string value;
    bool fixed;
  };
  const std::vector<row_t> rows = {{"true", true},  {"TRUE", true}, {"tRuE", true}, {"false", false},
                                   {"FaLsE", false}, {"0", false},  {"1", true},    {"yes", true}};
  for (const auto& row : rows) {
    // The fixed spec's block size is 2 MiB whatever the text holds.
    const SVhdSpec spec = LoadVhdSpec(SpecXml(row.value, "1000", row.fixed ? "768" : "1048576"));
    EXPECT_EQ(spec.isFixed, row.fixed) << row.value;
    // 1000 bytes are rounded up to two sectors.
    EXPECT_EQ(spec.capacity, 1024u);
    EXPECT_EQ(spec.blockSize, row.fixed ? kVhdFixedBlockSize : 1048576u) << row.value;
    EXPECT_EQ(spec.timeStamp, 1u) << "truncated to 32 bits";
    EXPECT_EQ(spec.geometry.cylinders, 1) << "truncated to 16 bits";
  }
  // A fixed spec loads without the dynDiskDetails element too.
  EXPECT_NO_THROW(LoadVhdSpec(SpecXml("true", "512", "")));
  const std::string missing =
      testsupport::what_of([] { LoadVhdSpec("<vhdSpec capacity=\"1\"><geometry/></vhdSpec>"); });
  // The text must hold both the cause and the outer message that quotes the XML.
  EXPECT_NE(missing.find("Value of the XML attribute 'isFixed' is not defined."), std::string::npos) << missing;
  EXPECT_NE(missing.find("Failed to de-serialize VHD disk backup metadata ('<vhdSpec"), std::string::npos) << missing;
}

// A dynamic block size that no image could carry is refused when the
// text is read, not when an image is made from it.
TEST(VhdSpecText, DynamicBlockSizeMustBeAPowerOfTwoOfSectors) {
  struct row_t {
    std::string blockSize;
    std::string expected;  // empty: accepted
  };
  // 4294967296 is a power of two and is refused all the same: it is 2^32, whose low 32 bits are 0.
  // The message quotes the number as the text gave it, the sign of "-1" included. 512, a single
  // sector, is accepted.
  const std::vector<row_t> rows = {
      {"0", "Invalid block size: '0'. Block size is not power of 2."},
      {"-1", "Invalid block size: '-1'. Block size is not power of 2."},
      {"768", "Invalid block size: '768'. Block size is not power of 2."},
      {"4294967296", "Invalid block size: '4294967296'. Block size is not power of 2."},
      {"2097152", ""},
      {"512", ""},
  };
  for (const auto& row : rows) {
    const std::string xml = SpecXml("false", "1048576", row.blockSize);
    const std::string text = testsupport::what_of([&] { LoadVhdSpec(xml); });
    if (row.expected.empty()) {
      EXPECT_EQ(text, testsupport::kNoException) << row.blockSize;
      continue;
    }
    EXPECT_NE(text.find(row.expected), std::string::npos) << text;
    // The outer message quotes the whole XML, so a failed restore shows what it was given.
    EXPECT_NE(text.find("Failed to de-serialize VHD disk backup metadata ('" + xml + "')."), std::string::npos) << text;
  }
}

// A capacity in the last sector below 2^64 wrapped to 0 when rounded up to a
// whole sector: the restore would have shaped a disk of no bytes.
TEST(VhdSpecText, CapacityIsRoundedUpOrRefused) {
  // 2^64 - 512 is the largest multiple of 512 that fits in 64 bits and stays as it is. The next
  // line's 2^64 - 1023 lies one byte above a sector boundary and is rounded up to that same value.
  EXPECT_EQ(LoadVhdSpec(SpecXml("false", "18446744073709551104", "2097152")).capacity, 18446744073709551104ull);
  EXPECT_EQ(LoadVhdSpec(SpecXml("false", "18446744073709550593", "2097152")).capacity, 18446744073709551104ull);
  // 2^64 - 511 is the first capacity whose rounding would pass 64 bits, and 2^64 - 1 is the last.
  for (const std::string capacity : {"18446744073709551105", "18446744073709551615"}) {
    const std::string text = testsupport::what_of([&] { LoadVhdSpec(SpecXml("false", capacity, "2097152")); });
    EXPECT_NE(text.find("Invalid capacity: '" + capacity + "'. It cannot be rounded up to whole sectors."),
              std::string::npos)
        << text;
  }
}

TEST(VhdScheme, TextForm) {
  detail::vhd_scheme_t scheme;
  scheme.spec.isFixed = false;
  scheme.spec.timeStamp = 7;
  scheme.spec.id = util::guid_t("{11223344-5566-7788-99aa-bbccddeeff00}");
  scheme.spec.capacity = 1048576;
  scheme.spec.geometry = {30, 4, 17};
  scheme.spec.blockSize = 2097152;
  // Behind the version come the fixed flag, time stamp, id, capacity, cylinders, heads, sectors
  // per track and block size, in this order.
  const std::string head = "{v7.0}:{0,7,{11223344-5566-7788-99aa-bbccddeeff00},1048576,30,4,17,2097152}";
  EXPECT_EQ(scheme.ToString(), head + ":0");
  scheme.runs = {{0, 16}, {32, 4}};
  // The number of runs comes first, then start and length of each; without runs the count 0 stands
  // alone.
  EXPECT_EQ(scheme.ToString(), head + ":2:0:16:32:4");
}

TEST(VhdScheme, MergeRunsJoinsOverlappingAndTouchingRuns) {
  using runs_t = std::vector<detail::vhd_scheme_t::run_t>;
  struct row_t {
    runs_t have, input, expected;
  };
  // Runs are start and length. {0, 10} and {5, 10} overlap and give {0, 15}; {0, 10} and {10, 5}
  // just touch and give the same. {0, 2} and {3, 1} stay apart, because block 2 lies between them.
  const std::vector<row_t> rows = {
      {{{0, 10}, {20, 10}}, {{5, 10}}, {{0, 15}, {20, 10}}},
      {{{0, 10}}, {{10, 5}}, {{0, 15}}},
      {{{10, 5}}, {{0, 2}, {3, 1}}, {{0, 2}, {3, 1}, {10, 5}}},
      {{{0, 2}}, {{5, 1}, {8, 2}}, {{0, 2}, {5, 1}, {8, 2}}},
      {{}, {{1, 1}}, {{1, 1}}},
      // A run widened over the next one is not joined with it.
      {{{0, 5}, {8, 2}}, {{3, 10}}, {{0, 13}, {8, 2}}},
  };
  for (const auto& row : rows) {
    detail::vhd_scheme_t scheme;
    scheme.runs = row.have;
    scheme.MergeRuns(row.input);
    EXPECT_EQ(scheme.runs, row.expected);
  }
}

TEST(VhdScheme, RunsFromMatrix) {
  detail::vhd_scheme_t scheme;
  scheme.spec.blockSize = 1024;
  auto matrix = std::make_shared<cnt::CBlocksBitMask>(4 * 1024, 1024, false);
  matrix->SetBit(0, true);
  matrix->SetBit(1, true);
  matrix->SetBit(3, true);
  // The run already there must stay in front: the matrix's runs are appended, not put in its
  // place. Bits 0, 1 and 3 give {0, 2} and {3, 1}.
  scheme.runs = {{9, 9}};
  scheme.SetRunsFromMatrix(matrix);
  EXPECT_EQ(scheme.runs, (std::vector<detail::vhd_scheme_t::run_t>{{9, 9}, {0, 2}, {3, 1}}));
  // Run numbers count blocks, so a matrix with another block size than the spec's would give wrong
  // positions and is refused.
  scheme.spec.blockSize = 2048;
  EXPECT_EQ(testsupport::first_msg_of([&] { scheme.SetRunsFromMatrix(matrix); }),
            "Size of the standard block for allocation matrix (1024) differs from standard block size for VHD (2048).");
}

TEST(VhdSectorMask, BitsRunMostSignificantFirstInLittleEndianWords) {
  detail::vs_unit_vhd_io_t mask(40);
  mask.Set(0);
  mask.Set(8);
  mask.Set(39);
  // Word 0 is the number of bits; the mask follows it. Bit 0 is 0x80 of byte 0 and bit 8 is 0x80
  // of byte 1, which read as a little-endian word give 0x8080. Bit 39 is the lowest bit of byte 4,
  // the first byte of the next word.
  EXPECT_EQ(mask.Raw()[0], 40u);
  EXPECT_EQ(mask.Raw()[1], 0x00008080u);
  EXPECT_EQ(mask.Raw()[2], 0x00000001u);
  EXPECT_TRUE(mask.IsSet(8));
  EXPECT_FALSE(mask.IsSet(9));
}

}  // namespace
