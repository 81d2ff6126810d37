// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto/keyset_id.h"
#include "core/io/mem_stream.h"
#include "tests/support/exception_text.h"

namespace {

using crypto::CKeySetId;
using testing::HasSubstr;

using testsupport::what_of;

CKeySetId sequence_id() {
  CKeySetId::raw_t raw;
  // Byte i has both hex digits equal to i, up to 15 * 0x11 = 0xFF, so swapped or shifted bytes
  // show up in the text.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 0x11);
  return CKeySetId(raw);
}

TEST(KeySetId, HexTextBothWays) {
  const CKeySetId id = sequence_id();
  EXPECT_EQ(id.ToString(), "00112233445566778899aabbccddeeff");
  EXPECT_TRUE(CKeySetId::FromString("00112233445566778899AABBCCDDEEFF").Equals(id));
  // Only the first 32 digits count; whatever follows them is ignored.
  EXPECT_TRUE(CKeySetId::FromString("00112233445566778899aabbccddeeff0123456789").Equals(id));
  // Thirty digits fill fifteen bytes, so the failure is reported at 30, where the sixteenth pair
  // would begin.
  const std::string thirty(30, '1');
  EXPECT_EQ(what_of([&] { CKeySetId::FromString(thirty); }),
            "Cannot decode keyset id from string '" + thirty + "' at location 30.");
  // The bad character is at index 1, but the location names the start of its pair, 0.
  EXPECT_EQ(what_of([] { CKeySetId::FromString("1z112233445566778899aabbccddeeff"); }),
            "Cannot decode keyset id from string '1z112233445566778899aabbccddeeff' at location 0.");
}

TEST(KeySetId, SerialisedWithItsSize) {
  io::mem_stream_tt<> out;
  sequence_id().Serialize(out);
  const auto bytes = out.get_buffer();
  // Four bytes of little-endian size, holding 16, precede the sixteen raw bytes.
  ASSERT_EQ(bytes->size(), 20u);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), std::string("\x10\0\0\0", 4));
  io::mem_stream_tt<> in(bytes);
  EXPECT_TRUE(CKeySetId::Deserialize(in)->Equals(sequence_id()));

  // The buffer keeps its full 20 bytes and only the size field is wrong, so the size check is what
  // fails, not a short read.
  auto wrong = std::make_shared<cnt::array_t<char>>(20, '\0');
  (*wrong)[0] = 15;
  io::mem_stream_tt<> bad(wrong);
  const std::string error = what_of([&] { CKeySetId::Deserialize(bad); });
  EXPECT_THAT(error, HasSubstr("Serialized size of the SRawKeySetId is unexpected (15). Expected size: '16'."));
  EXPECT_THAT(error, HasSubstr("Failed to deserialize keyset."));
}

TEST(KeySetId, NullPointersCountAsTheNullId) {
  const auto null = CKeySetId::MakeSharedNull();
  const auto id = CKeySetId::MakeShared(sequence_id());
  EXPECT_TRUE(CKeySetId::IsNullPtr(nullptr));
  EXPECT_TRUE(CKeySetId::IsNullPtr(null));
  EXPECT_FALSE(CKeySetId::IsNullPtr(id));
  EXPECT_TRUE(CKeySetId::SharedEquals(nullptr, nullptr));
  // IsNullPtr treats a null pointer and a pointer to the null id alike, but SharedEquals and
  // SharedLess tell them apart: the null pointer sorts first, then the null id, then other ids.
  // Equality and order must agree on this.
  EXPECT_FALSE(CKeySetId::SharedEquals(nullptr, null));
  EXPECT_TRUE(CKeySetId::SharedLess(nullptr, null));
  EXPECT_FALSE(CKeySetId::SharedLess(nullptr, nullptr));
  EXPECT_TRUE(CKeySetId::SharedLess(null, id));
  EXPECT_TRUE(CKeySetId::GetOrNull(nullptr).IsNull());
  EXPECT_TRUE(CKeySetId::EqualsShared(sequence_id(), id));
}

TEST(KeySetId, BlobsMustHoldSixteenBytes) {
  const cnt::array_t<char> fifteen(15, 'a');
  EXPECT_EQ(what_of([&] { crypto::keyset_id_from_blob(fifteen); }),
            "Cannot initialize keyset id by blob: unexpected length of the blob '15' ( expected: '16').");
  // This message differs from the one above only by the missing space after the bracket; both
  // texts are pinned as they are.
  EXPECT_EQ(what_of([&] { CKeySetId::MakeSharedFromBlob(fifteen); }),
            "Cannot initialize keyset id by blob: unexpected length of the blob '15' (expected: '16').");
  // A null blob gives a null pointer instead of an exception.
  EXPECT_EQ(CKeySetId::MakeSharedFromBlobPtr(nullptr), nullptr);
  const auto blob = sequence_id().ToBlob();
  EXPECT_TRUE(CKeySetId::MakeSharedFromBlobPtr(blob)->Equals(sequence_id()));
}

TEST(KeySetId, RawFormRefusesAShortRead) {
  auto device = std::make_shared<io::mem_dev_tt<>>(std::make_shared<cnt::array_t<char>>(4, '\x7F'));
  CKeySetId id = sequence_id();
  EXPECT_EQ(what_of([&] { id.Read(*device); }),
            "Failed to retrieve value from the binary stream: received less bytes (4) than expected (16).");
  // A failed read must leave the earlier value whole, not overwritten with the four bytes
  // received.
  EXPECT_TRUE(id.Equals(sequence_id()));
  auto sink = std::make_shared<io::mem_dev_tt<>>();
  // Write stores the sixteen bytes alone, without the size field that Serialize puts in front.
  EXPECT_EQ(sequence_id().Write(*sink), 16u);
  // Writing moved the position to the end, so it has to go back before the same device is read.
  sink->seek(0);
  CKeySetId back;
  back.Read(*sink);
  EXPECT_TRUE(back.Equals(sequence_id()));
}

}  // namespace
