// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/byte_text.h"
#include "tests/support/exception_text.h"

namespace {

using util::base64_mode_t;

struct vector_t {
  std::string plain;
  std::string encoded;
};

// RFC 4648, section 10.
const std::vector<vector_t> kRfcVectors = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

std::string Decode(const std::string& text, base64_mode_t mode) {
  // Old content shows whether the decoder replaces its output. For the empty vector this is the
  // only thing that could go wrong unseen.
  std::string out = "stale";
  util::base64_decode(text.data(), text.size(), out, mode);
  return out;
}

TEST(Base64, EncodesRfc4648Vectors) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(util::base64_encode(v.plain.data(), v.plain.size()), v.encoded) << v.plain;
    EXPECT_EQ(util::str_to_base64(v.plain), v.encoded) << v.plain;
  }
}

TEST(Base64, DecodesRfc4648VectorsInBothModes) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(Decode(v.encoded, base64_mode_t::lenient), v.plain) << v.encoded;
    EXPECT_EQ(Decode(v.encoded, base64_mode_t::strict), v.plain) << v.encoded;
    EXPECT_EQ(util::base64_to_str(v.encoded), v.plain) << v.encoded;
    // This overload takes no mode.
    util::sec_byte_vector_t secure;
    util::base64_decode(v.encoded.data(), v.encoded.size(), secure);
    EXPECT_EQ(std::string(secure.begin(), secure.end()), v.plain) << v.encoded;
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::vector<std::uint8_t> all(256);
  // Counts down from 255, so even the short prefixes hold bytes with the high bit set.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  for (std::size_t length = 0; length <= all.size(); length += 1) {
    const util::byte_vector_t input(all.begin(), all.begin() + length);
    const std::string text = util::base64_encode(input);
    // Four characters for each started group of three bytes: length 4 gives (4 + 2) / 3 * 4 = 8,
    // with integer division.
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
    ASSERT_EQ(util::base64_decode(text, base64_mode_t::strict), input) << length;
  }
  // Known bytes with the high bits set, from an independent encoder.
  const util::byte_vector_t high = {0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83};
  // The first three bytes split into the values 62, 63, 62, 63, the last two characters of the
  // alphabet, and the other three into 0, 1, 2, 3.
  EXPECT_EQ(util::base64_encode(high), "+/+/ABCD");
}

TEST(Base64, LineBreaksCountPadAndTrailingSeparator) {
  // 48 bytes give exactly 64 characters, one full line. A full line gets its separator even when
  // nothing follows, and the last argument adds another one, hence the two line breaks in the
  // second result.
  const std::vector<std::uint8_t> bytes48(48, 0);
  std::string out;
  util::base64_encode(bytes48.data(), bytes48.size(), out, 64, "\n", false);
  EXPECT_EQ(out, std::string(64, 'A') + "\n");
  util::base64_encode(bytes48.data(), bytes48.size(), out, 64, "\n", true);
  EXPECT_EQ(out, std::string(64, 'A') + "\n\n");

  // Pad characters count toward the line: "Zm9vYg==" broken every 3 characters.
  util::base64_encode("foob", 4, out, 3, "\r\n", false);
  EXPECT_EQ(out, "Zm9\r\nvYg\r\n==");
  // The short last line has no separator of its own, so here the flag makes the only difference at
  // the end.
  util::base64_encode("foob", 4, out, 3, "|", true);
  EXPECT_EQ(out, "Zm9|vYg|==|");

  // No input, no output, not even the trailing separator.
  util::base64_encode("", 0, out, 64, "\n", true);
  EXPECT_EQ(out, "");

  // The byte-vector outputs carry the same characters.
  util::byte_vector_t bytes;
  util::base64_encode("foob", 4, bytes, 3, "\r\n", false);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Zm9\r\nvYg\r\n==");
  util::sec_byte_vector_t secure;
  // Eight characters do not fill a line of 72, so the one line break comes from the flag.
  util::base64_encode("foobar", 6, secure, 72, "\n", true);
  EXPECT_EQ(std::string(secure.begin(), secure.end()), "Zm9vYmFy\n");
}

TEST(Base64, LenientDecodingStopsSilentlyAtTheFirstForeignCharacter) {
  // What is left of an unfinished group counts as far as it makes whole bytes: three characters
  // carry two bytes, two carry one, and a single one has just six bits and is dropped.
  const struct {
    std::string text;
    std::string plain;
  } cases[] = {
      {"Zm\r\n9v", "foo"},          // CR and LF inside a group are skipped
      {"Zg==Zm9v", "f"},            // "=" ends the text
      {"Zm9v YmFy", "foo"},         // a blank ends it too
      {"Zm9vY", "foo"},             // a lone leftover character adds nothing
      {"Zm9vYmE", "fooba"},         // missing padding is tolerated
      {"Zm9v\xC3\xA9YmFy", "foo"},  // bytes of a locale letter are not alphabet characters
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text, base64_mode_t::lenient), c.plain) << c.text;
  // Without a mode this form is lenient: the exclamation mark ends the text quietly.
  EXPECT_EQ(util::base64_decode(std::string("Zm9v!")), util::byte_vector_t({'f', 'o', 'o'}));
}

TEST(Base64, StrictDecodingSkipsLineBreaksOnly) {
  EXPECT_EQ(Decode("Zm9v\r\nYmFy\r\n", base64_mode_t::strict), "foobar");
  // Line breaks may fall inside a group and even between the two padding characters.
  EXPECT_EQ(Decode("Zm\n9vYg=\r\n=\n", base64_mode_t::strict), "foob");
  EXPECT_EQ(Decode("\r\n", base64_mode_t::strict), "");
}

TEST(Base64, StrictDecodingRefusesDamagedTextNamingTheOffset) {
  // Offsets count every character from zero, line breaks included, so the second sign in the last
  // case is at 5. Text that ends too early is reported at its own length. Printable characters are
  // shown as they are, others in hexadecimal. The case with a zero byte passes its length, because
  // the literal would otherwise end there.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"Zm9v YmFy", "Invalid character [ ] at offset 4 of the Base64 text."},
      {"Zm9v\tYmFy", "Invalid character [0x09] at offset 4 of the Base64 text."},
      {"Zm9v\xC3\xA9", "Invalid character [0xc3] at offset 4 of the Base64 text."},
      {"Zm9v-_", "Invalid character [-] at offset 4 of the Base64 text."},
      {std::string("Zm9v\0YmFy", 9), "Invalid character [0x00] at offset 4 of the Base64 text."},
      {"Zm9vYg", "The Base64 text ends with an incomplete group at offset 6."},
      {"Zm9vY", "The Base64 text ends with an incomplete group at offset 5."},
      {"Zm9vYg=", "Incomplete padding at offset 7 of the Base64 text."},
      {"Zm9vYg=x", "Incomplete padding at offset 7 of the Base64 text."},
      {"=Zm9", "Misplaced padding at offset 0 of the Base64 text."},
      {"Zm9vY===", "Misplaced padding at offset 5 of the Base64 text."},
      {"Zg==Zm9v", "Unexpected character after the padding at offset 4 of the Base64 text."},
      {"Zm9vYmE==", "Unexpected character after the padding at offset 8 of the Base64 text."},
      {"Zg==\n=", "Unexpected character after the padding at offset 5 of the Base64 text."},
  };
  for (const auto& c : cases) {
    std::string out;
    try {
      util::base64_decode(c.text.data(), c.text.size(), out, base64_mode_t::strict);
      // Reached only when the damaged text was decoded without an exception.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(e.get_first_msg(), c.message) << c.text;
      // Most of these texts begin with a group that decodes to foo. None of it may be left in the
      // output after the failure.
      EXPECT_TRUE(out.empty()) << c.text;
    }
  }
}

TEST(Base64, KeyMaterialIsAlwaysDecodedStrictly) {
  // Filled beforehand to show that a failure also removes what the vector held before the call.
  util::sec_byte_vector_t secure = {1, 2, 3};
  // The stray character follows two complete groups. Lenient decoding would drop it and return
  // foobar, so the exception proves the strict mode.
  const std::string text = "Zm9vYmFy!";
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { util::base64_decode(text.data(), text.size(), secure); }),
            "Invalid character [!] at offset 8 of the Base64 text.");
  EXPECT_TRUE(secure.empty());
}

}  // namespace
