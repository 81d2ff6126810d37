// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/le_coding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/exception_text.h"

namespace {

// The two bytes of each value differ, so a swapped store cannot go unnoticed, and 0xFEDC also has
// its top bit set.
enum class kind_t : std::uint16_t { first = 0x0102, last = 0xFEDC };

// Values against the bytes they must lie as, written out by hand, read from
// an odd offset so no path may rely on alignment.
TEST(LeCoding, LoadsAndStoresTheWrittenDownBytes) {
  // The guard byte 0xEE puts the payload at offset 1. Only the top byte 0x81 has its high bit set,
  // which makes the signed 64-bit load below negative.
  const std::array<std::uint8_t, 9> image = {0xEE, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81};
  const std::uint8_t* at = image.data() + 1;

  EXPECT_EQ(util::load_le<std::uint8_t>(at), 0x08u);
  EXPECT_EQ(util::load_le<std::uint16_t>(at), 0x0708u);
  EXPECT_EQ(util::load_le<std::uint32_t>(at), 0x05060708u);
  EXPECT_EQ(util::load_le<std::uint64_t>(at), 0x8102030405060708ull);
  EXPECT_EQ(util::load_le<std::int64_t>(at), static_cast<std::int64_t>(0x8102030405060708ull));
  // Offset 5 covers 04 03 02 81, which gives 0x81020304, a negative number in 32 bits.
  EXPECT_EQ(util::load_le<std::int32_t>(image.data() + 5), static_cast<std::int32_t>(0x81020304u));
  EXPECT_EQ(util::load_le<kind_t>(at), static_cast<kind_t>(0x0708));

  std::array<std::uint8_t, 9> written{};
  // The guard is set by hand, so comparing the whole arrays also shows that the store leaves the
  // byte before its target alone.
  written[0] = 0xEE;
  util::store_le<std::uint64_t>(written.data() + 1, 0x8102030405060708ull);
  EXPECT_EQ(written, image);

  std::array<std::uint8_t, 4> small{};
  // -2 is 0xFFFE in two's complement and so lies as FE FF; the enum value 0xFEDC lies as DC FE.
  util::store_le<std::int16_t>(small.data(), -2);
  util::store_le(small.data() + 2, kind_t::last);
  EXPECT_EQ(small, (std::array<std::uint8_t, 4>{0xFE, 0xFF, 0xDC, 0xFE}));
}

TEST(LeCoding, AppendGrowsByTheWidthOfTheValue) {
  // The byte already in the vector must survive: 1 + 4 + 1 + 2 makes the eight bytes expected.
  std::vector<std::uint8_t> out = {0xAA};
  util::append_le<std::uint32_t>(out, 0x11223344u);
  util::append_le<std::uint8_t>(out, 0x55);
  util::append_le(out, kind_t::first);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xAA, 0x44, 0x33, 0x22, 0x11, 0x55, 0x02, 0x01}));
}

TEST(LeReader, ReadsFieldsInOrderAndHandsOutBytesInPlace) {
  // The fields start at offsets 0, 1, 3 and 7, and the closing 0x09 is at 10.
  const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x09};
  util::le_reader_t reader(bytes);
  EXPECT_EQ(reader.read<std::uint8_t>(), 1u);
  EXPECT_EQ(reader.read<std::uint16_t>(), 2u);
  EXPECT_EQ(reader.read<std::uint32_t>(), 3u);
  const auto text = reader.take_span(2);
  // Comparing addresses rather than contents shows that the span points into the source vector, so
  // it is valid only as long as the vector is.
  EXPECT_EQ(text.data(), bytes.data() + 7);
  EXPECT_EQ(text.size(), 2u);
  reader.skip(1);
  EXPECT_EQ(reader.position(), 10u);
  std::uint8_t last = 0;
  reader.read_bytes(&last, 1);
  EXPECT_EQ(last, 9u);
  EXPECT_EQ(reader.remaining(), 0u);
}

// Each read past the end fails with the short-read text, counting what was
// left, and does not move the position, so a caller may report where it stopped.
TEST(LeReader, ReadPastTheEndFailsAndKeepsThePosition) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03};
  // The loop skips one of the three bytes first, hence two left in the text.
  const std::string shortOfFour =
      "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).";
  struct case_t {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the reader comes in as an
    // argument.
    void (*read)(util::le_reader_t&);
    std::string text;
  };
  // The huge count is 2^64 - 1. Added to position 1 it would wrap to 0 and look like a valid end,
  // so the check has to compare with what remains.
  const case_t cases[] = {
      {"u32", [](util::le_reader_t& r) { r.read<std::uint32_t>(); }, shortOfFour},
      {"bytes",
       [](util::le_reader_t& r) {
         std::uint8_t target[4];
         r.read_bytes(target, 4);
       },
       shortOfFour},
      {"span", [](util::le_reader_t& r) { r.take_span(4); }, shortOfFour},
      {"skip", [](util::le_reader_t& r) { r.skip(4); }, shortOfFour},
      {"huge count", [](util::le_reader_t& r) { r.skip(~std::uint64_t{0}); },
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected "
       "(18446744073709551615)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    util::le_reader_t reader(bytes.data(), bytes.size());
    reader.skip(1);
    EXPECT_EQ(testsupport::first_msg_of([&] { c.read(reader); }), c.text);
    EXPECT_EQ(reader.position(), 1u);
    // A good read after the failure shows that bytes 02 03 are still to come.
    EXPECT_EQ(reader.read<std::uint16_t>(), 0x0302u);
  }
}

TEST(LeReader, EmptyRangeAllowsZeroLengthReadsOnly) {
  util::le_reader_t reader(nullptr, 0);
  reader.skip(0);
  EXPECT_TRUE(reader.take_span(0).empty());
  // One byte is already too many here; only the fact of a failure counts, not its text.
  EXPECT_NE(testsupport::first_msg_of([&] { reader.read<std::uint8_t>(); }), testsupport::kNoException);
}

}  // namespace
