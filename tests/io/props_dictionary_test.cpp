// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/cnt/props_dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/util/byte_text.h"
#include "tests/core/io/test_devices.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/fixture_oracle.h"

namespace {

using cnt::CPropsDictionary;
using test::bytes;
using bin_t = CPropsDictionary::bin_t;

using testsupport::first_msg_of;
using testsupport::what_of;

// Copies the blob by its iterators, so zero bytes inside it survive and two blobs can be compared
// as strings.
std::string blob_text(const CPropsDictionary& bag) {
  const auto blob = bag.SerializeToBlob();
  return std::string(blob->begin(), blob->end());
}

// Built from iterators for the same reason: the test data is full of zero bytes.
std::shared_ptr<bin_t> blob_of(const std::string& data) { return std::make_shared<bin_t>(data.begin(), data.end()); }

std::shared_ptr<CPropsDictionary> load(const std::string& data) { return CPropsDictionary::Deserialize(blob_of(data)); }

// Maps each stored spelling to its kind code. A name held under two kinds shows up twice only if
// the spellings differ.
std::map<std::string, std::uint32_t> names_of(const CPropsDictionary& bag) {
  std::map<std::string, std::uint32_t> names;
  bag.GetNamesAndTypes(names);
  return names;
}

// Writes the lowest byte first, as the blob format does: 5000 is 0x1388 and becomes 88 13 00 00.
// The top byte needs no mask, because the shift leaves only eight bits.
std::string le32(std::uint32_t v) {
  return bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v >> 16 & 0xFF),
                static_cast<int>(v >> 24)});
}

TEST(PropsDictionary, EmptyBagAndTheWrittenExampleMatchTheRecordTable) {
  CPropsDictionary empty;
  EXPECT_EQ(blob_text(empty), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  // An empty blob, a lone end marker and a null pointer all load as an empty bag.
  EXPECT_TRUE(names_of(*load("")).empty());
  EXPECT_TRUE(names_of(*load(bytes({0xFF, 0xFF, 0xFF, 0xFF}))).empty());
  EXPECT_TRUE(names_of(*CPropsDictionary::Deserialize(nullptr)).empty());

  CPropsDictionary bag;
  // Set before the bool but written after it: records are grouped by kind, not kept in the order
  // of the calls. Each record is the kind, the name length, the name and the value, and even a
  // bool takes four bytes.
  bag.SetInt("i", -2);
  bag.SetBool("b", true);
  EXPECT_EQ(blob_text(bag), bytes({0x06, 0,    0,    0,   0x01, 0, 0, 0, 0x62, 0x01, 0,    0,    0,     // bool b = true
                                   0x01, 0,    0,    0,   0x01, 0, 0, 0, 0x69, 0xFE, 0xFF, 0xFF, 0xFF,  // int i = -2
                                   0xFF, 0xFF, 0xFF, 0xFF}));
}

// Random bags against an encoder written separately from the record table,
// which also applies the name-merging rules on its own.
TEST(PropsDictionary, RandomBagsEqualTheIndependentEncoderByteForByte) {
  // A fixed seed gives the same numbers on every run, so a mismatch can be reproduced.
  std::mt19937_64 random(20240611);
  // Spellings that differ only in case force merges. The signs [ and _ lie between Z and a in
  // ASCII, so their place in the order depends on whether names are folded to upper or lower case.
  const std::vector<std::string> names = {"a", "A",        "b",        "B",  "Size",     "SIZE", "size", "_x",
                                          "[", "itemType", "ItemType", "zz", "\xC3\xA9", "\xFF", "",     "a\x01"};
  const char* const kinds[] = {"bool", "int", "u64", "mbs", "wcs", "bin"};
  // The length runs from 0 to max inclusive, so empty values occur too, and the bytes take any
  // value including zero.
  auto random_bytes = [&](std::size_t max) {
    std::string out(random() % (max + 1), '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
  };
  // Each bag becomes one line of JSON, a list of kind, name and value in the order of the calls,
  // so the encoder has to work out merging and grouping for itself.
  std::ostringstream input;
  std::vector<std::string> blobs;
  for (int bagIndex = 0; bagIndex < 150; ++bagIndex) {
    CPropsDictionary bag;
    input << '[';
    const int ops = static_cast<int>(random() % 12);
    for (int op = 0; op < ops; ++op) {
      const std::string kind = kinds[random() % 6];
      // About one name in four is random bytes; the others come from the short list, where repeats
      // and case clashes are common.
      const std::string name = random() % 4 == 0 ? random_bytes(5) : names[random() % names.size()];
      // Names go over as hex because they may hold bytes that are not valid JSON text.
      input << (op ? "," : "") << "[\"" << kind << "\",\"" << util::bytes_to_hex(name.data(), name.size()) << "\",";
      if (kind == "bool") {
        const bool v = random() % 2;
        bag.SetBool(name, v);
        input << (v ? "true" : "false");
      } else if (kind == "int") {
        // Keeps the low 32 bits of the random number, so negative values turn up as well.
        const auto v = static_cast<std::int32_t>(random());
        bag.SetInt(name, v);
        input << v;
      } else if (kind == "u64") {
        const std::uint64_t v = random();
        bag.SetUInt64(name, v);
        input << v;
      } else if (kind == "mbs") {
        const std::string v = random_bytes(20);
        bag.SetMbs(name, v);
        input << '"' << util::bytes_to_hex(v.data(), v.size()) << '"';
      } else if (kind == "wcs") {
        std::wstring v;
        input << '[';
        const std::size_t length = random() % 8;
        for (std::size_t i = 0; i < length; ++i) {
          // Every width of the 16-bit form, and codes above 16 bits, which keep their low half.
          const std::uint32_t ranges[] = {0x80, 0x800, 0x10000, 0x110000};
          // The limit is drawn first among four sizes. A single draw up to 0x110000 would hardly
          // ever give one- or two-byte characters.
          auto code = static_cast<std::uint32_t>(random() % ranges[random() % 4]);
#ifdef _WIN32
          // The Windows build's wide strings are UTF-16 units, where a surrogate
          // is half of a character: its text conversion writes a lone one as U+FFFD.
          if ((code & 0xF800) == 0xD800) code = 0xFFFD;
#endif
          v.push_back(static_cast<wchar_t>(code));
          // The full code is sent, even where the written form keeps only 16 bits, so the encoder
          // has to drop the upper half itself.
          input << (i ? "," : "") << code;
        }
        input << ']';
        bag.SetWcs(name, v);
      } else {
        const std::string v = random_bytes(30);
        bag.SetBin(name, blob_of(v));
        input << '"' << util::bytes_to_hex(v.data(), v.size()) << '"';
      }
      input << ']';
    }
    input << "]\n";
    // Serialised once all the calls are made, so each blob shows the bag's final state, with
    // overwritten values gone.
    const auto blob = bag.SerializeToBlob();
    blobs.push_back(util::bytes_to_hex(blob->data(), blob->size()));
  }
  std::string lines;
  for (const std::string& blob : blobs) lines += blob + "\n";
  // All bags go to the encoder in one run, and its output must equal the collected lines, one hex
  // blob per bag.
  testsupport::expect_fixture_writes("io", "props_bag_encoder.py", "", input.str(), lines);
}

TEST(PropsDictionary, NamesMergeIgnoringCaseAndKeepTheirFirstSpelling) {
  CPropsDictionary bag;
  bag.SetInt("Size", 1);
  bag.SetInt("SIZE", 2);
  EXPECT_EQ(bag.GetInt("size"), 2);
  // The second call replaced the value but not the spelling, so a bag may write a name differently
  // from the latest caller.
  EXPECT_EQ(names_of(bag), (std::map<std::string, std::uint32_t>{{"Size", 1}}));

  // One name under two kinds: a record in each kind's group.
  bag.SetMbs("size", "x");
  // Merging works within one kind. The string group had no such name yet, so it keeps "size" while
  // the integer group keeps "Size".
  EXPECT_EQ(names_of(bag), (std::map<std::string, std::uint32_t>{{"Size", 1}, {"size", 3}}));
  bag.SetMbs("SIZE", "y");
  EXPECT_EQ(names_of(bag), (std::map<std::string, std::uint32_t>{{"Size", 1}, {"size", 3}}));
  EXPECT_EQ(bag.GetMbs("Size"), "y");

  // Removed under every kind, in any case; the other names stay.
  bag.SetBool("other", true);
  bag.Remove("sIZe");
  // Removing a name that is not there is no error.
  bag.Remove("absent");
  EXPECT_EQ(names_of(bag), (std::map<std::string, std::uint32_t>{{"other", 6}}));

  // Within a kind, records are ordered ignoring case. By plain byte value B (0x42) would come
  // before a (0x61); here a comes first, although it was set last.
  CPropsDictionary order;
  order.SetMbs("B", "2");
  order.SetMbs("a", "1");
  EXPECT_EQ(blob_text(order),
            le32(3) + le32(1) + "a" + le32(1) + "1" + le32(3) + le32(1) + "B" + le32(1) + "2" + le32(0xFFFFFFFF));
}

TEST(PropsDictionary, TypedAccessReportsAbsentNamesByKind) {
  CPropsDictionary bag;
  // Each getter names its own kind in the error, so the text shows which type was asked for as
  // well as which name.
  EXPECT_EQ(first_msg_of([&] { bag.GetBool("x"); }), "Value of the boolean property 'x' is not defined.");
  EXPECT_EQ(first_msg_of([&] { bag.GetInt("x"); }), "Value of the integer property 'x' is not defined.");
  EXPECT_EQ(first_msg_of([&] { bag.GetUInt64("x"); }), "Value of the UInt64 property 'x' is not defined.");
  EXPECT_EQ(first_msg_of([&] { bag.GetMbs("x"); }), "Value of the string property 'x' is not defined.");
  EXPECT_EQ(first_msg_of([&] { bag.GetWcs("x"); }), "Value of the unicode string property 'x' is not defined.");
  EXPECT_EQ(first_msg_of([&] { bag.GetBin("x"); }), "Value of the binary property 'x' is not defined.");

  // On a miss the Try form returns false and leaves the caller's variable alone, so a default put
  // there beforehand survives.
  std::int32_t i = 7;
  EXPECT_FALSE(bag.TryGetInt("x", i));
  EXPECT_EQ(i, 7);
  auto shared = blob_of("abc");
  bag.SetBin("bin", shared);
  EXPECT_EQ(bag.GetBin("BIN"), shared);  // shared, not copied
  // TryGetBin differs from GetBin: the caller ends up with equal bytes in a separate object, so
  // changing them does not touch the bag's value.
  auto target = blob_of("zzzzzz");
  EXPECT_TRUE(bag.TryGetBin("bin", target));
  EXPECT_EQ(*target, *shared);
  EXPECT_NE(target, shared);
}

TEST(PropsDictionary, ValueTextsOfEveryKind) {
  CPropsDictionary bag;
  bag.SetInt("i", -5);
  // The largest 64-bit value would print as -1 if it passed through a signed type.
  bag.SetUInt64("u", 18446744073709551615ULL);
  bag.SetMbs("m", "text");
  bag.SetWcs("w", L"wide");
  bag.SetBin("b", blob_of(bytes({0x00, 0x0A, 0xFF})));
  bag.SetBin("e", blob_of(""));
  bag.SetBool("t", true);
  EXPECT_EQ(bag.GetValueText(1, "i"), "-5");
  EXPECT_EQ(bag.GetValueText(2, "u"), "18446744073709551615");
  EXPECT_EQ(bag.GetValueText(3, "m"), "text");
  EXPECT_EQ(bag.GetValueText(4, "w"), "wide");
  // Bytes are shown as two lower-case hex digits separated by spaces, so 0x0A keeps its leading
  // zero.
  EXPECT_EQ(bag.GetValueText(5, "b"), "00 0a ff");
  EXPECT_EQ(bag.GetValueText(5, "e"), "");
  EXPECT_EQ(bag.GetValueText(6, "t"), "true");
  // An unknown kind gives a descriptive text, whereas a known kind with a missing name throws, as
  // the next check shows.
  EXPECT_EQ(bag.GetValueText(9, "x"), "Value of the property 'x' is unknown (type: '9'). ");
  EXPECT_EQ(first_msg_of([&] { bag.GetValueText(1, "missing"); }),
            "Value of the integer property 'missing' is not defined.");
  EXPECT_EQ(CPropsDictionary::GetTypeName(5), "bin");
  // A code without a name is returned as its decimal digits.
  EXPECT_EQ(CPropsDictionary::GetTypeName(77), "77");
}

TEST(PropsDictionary, LogPropertiesAlignsNameAndKind) {
  CPropsDictionary bag;
  bag.SetMbs("itemType", "vm");
  bag.SetUInt64("averyverylongname", 3);
  log_capture_t capture;
  bag.LogProperties();
  const std::string text = capture.text();
  // The kind is padded on the left to five places, so mbs gets two spaces. The six letters of
  // uint64 do not fit that width and are written uncut.
  EXPECT_NE(text.find("  itemType:  mbs:vm\n"), std::string::npos) << text;
  EXPECT_NE(text.find("averyverylongname:uint64:3\n"), std::string::npos) << text;
}

TEST(PropsDictionary, ReadingSkipsUnknownKindsAndKeepsWideCharacters) {
  // A record of an unknown kind: only its kind and name are here, and the next record follows at
  // once. The reader skips no value bytes for it, since it cannot know their length.
  const std::string tag7 = le32(7) + le32(3) + "old";
  const std::string ok = le32(1) + le32(1) + "n" + le32(42);
  // Reading stops at the end marker, so whatever follows is never parsed.
  auto bag = load(tag7 + ok + le32(0xFFFFFFFF) + "trailing bytes are ignored");
  EXPECT_EQ(names_of(*bag), (std::map<std::string, std::uint32_t>{{"n", 1}}));
  EXPECT_EQ(bag->GetInt("n"), 42);

  CPropsDictionary wide;
  // One character for each width of the UTF-8 form: U+20AC takes the three bytes E2 82 AC, U+07FF
  // the two bytes DF BF, and U+0041 the single byte 41.
  wide.SetWcs("w", L"\x20AC\x07FF\x0041");
  const std::string blob = blob_text(wide);
  EXPECT_NE(blob.find("\xE2\x82\xAC\xDF\xBF\x41"), std::string::npos);
  EXPECT_EQ(load(blob)->GetWcs("w"), L"\x20AC\x07FF\x0041");
  // The stored value here is 2, so a bool is not read by comparing it with 1.
  EXPECT_TRUE(load(le32(6) + le32(1) + "b" + le32(2) + le32(0xFFFFFFFF))->GetBool("b"));
}

TEST(PropsDictionary, DamagedBlobsFailWithThePropertyAndTheBag) {
  // No end marker.
  EXPECT_EQ(first_msg_of([] { load(le32(1) + le32(1) + "n" + le32(42)); }),
            "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).");
#ifdef _WIN32
  // The Windows build's wide strings are UTF-16: a four-byte sequence is a
  // surrogate pair, and a cut one fails with the system's text.
  EXPECT_EQ(load(le32(4) + le32(1) + "w" + le32(4) + "\xF0\x9F\x98\x80" + le32(0xFFFFFFFF))->GetWcs("w"),
            L"\xD83D\xDE00");
  // Claims and supplies only three bytes of the four-byte sequence, so the pair cannot be
  // completed.
  const std::string text = what_of([] { load(le32(4) + le32(1) + "w" + le32(3) + "\xF0\x9F\x98"); });
#else
  // A four-byte UTF-8 sequence in a wide string.
  const std::string text = what_of([] { load(le32(4) + le32(1) + "w" + le32(4) + "\xF0\x9F\x98\x80"); });
  // This blob has no end marker either, but the conversion error comes first because the value is
  // converted as its record is read.
  EXPECT_NE(text.find("Multibyte UTF8 string cannot be converted to unicode string."), std::string::npos);
#endif
  // The errors are nested: the cause is wrapped in a message naming the property and its kind, and
  // that in one for the whole bag.
  EXPECT_NE(text.find("Failed to load property 'w'. Type: 'unicode string'."), std::string::npos);
  EXPECT_NE(text.find("Failed to load properties bag from serialization stream."), std::string::npos);
}

TEST(PropsDictionary, HugeLengthsFailBeforeAllocating) {
  // A binary value of 4 GiB - 1 in a blob of a few bytes.
  const std::string bin = what_of([] { load(le32(5) + le32(1) + "b" + le32(0xFFFFFFFF) + "xy"); });
  // The count of received bytes is what was left after the length field, here the two bytes of
  // "xy".
  EXPECT_NE(bin.find("Failed to retrieve value from the binary stream: received less bytes (2) than expected "
                     "(4294967295)."),
            std::string::npos);
  EXPECT_NE(bin.find("Failed to load property 'b'. Type: 'binary'."), std::string::npos);
  // A name of 4 GiB - 1.
  EXPECT_EQ(first_msg_of([] { load(le32(3) + le32(0xFFFFFFF0) + "abc"); }),
            "Failed to retrieve string from the IO device: received less bytes (3) than expected (4294967280).");
  // A narrow string value.
  EXPECT_EQ(first_msg_of([] { load(le32(3) + le32(1) + "s" + le32(0x7FFFFFFF)); }),
            "Failed to retrieve string from the IO device: received less bytes (0) than expected (2147483647).");
  // Over a stream that cannot tell its length, memory grows only as bytes arrive.
  auto device = std::make_shared<test::scripted_dev_t>(le32(5) + le32(1) + "b" + le32(0xFFFFFFFF) + "xy");
  // Passed to DeserializeStream directly, since Deserialize starts from a blob whose size is
  // known.
  io::binary_stream_tt stream(device);
  // The text matches the one for a blob in memory, so callers see the same error whichever way the
  // data arrives.
  EXPECT_EQ(first_msg_of([&] { CPropsDictionary::DeserializeStream(stream); }),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4294967295).");
}

TEST(PropsDictionary, FailedBlobIsLoggedWithItsHeadOnly) {
  // The value claims 5000 bytes but only 4999 follow, so loading fails at the very end. The total
  // is 4 + 4 + 1 + 4 + 4999 = 5012 bytes, the number the log must show.
  const std::string damaged = le32(3) + le32(1) + "s" + le32(5000) + std::string(5000 - 1, 'A');
  {
    log_capture_t capture;
    // The helper returns this marker text when nothing was thrown, so the check only asks that
    // loading fails.
    EXPECT_NE(first_msg_of([&] { load(damaged); }), "<no exception>");
    const std::string text = capture.text();
    // Uses the class's own limit, so the expected head follows if that constant changes.
    const std::string head = util::bytes_to_hex_spaced(damaged.data(), CPropsDictionary::kMaxLoggedBlobBytes);
    EXPECT_NE(text.find("Failed to de-serialize properties collection (" + head + " ... (5012 bytes in total))."),
              std::string::npos);
    // At three characters per byte the whole blob would take about 15000 characters, so staying
    // under 2000 shows that it is not logged in full anywhere.
    EXPECT_LT(text.size(), 2000u);
  }
  // The record announces a name of one byte and then ends. Its eight bytes are below the limit, so
  // they are logged whole, without dots or a total.
  const std::string small = le32(3) + le32(1);
  log_capture_t capture;
  EXPECT_NE(first_msg_of([&] { load(small); }), "<no exception>");
  EXPECT_NE(capture.text().find("Failed to de-serialize properties collection (03 00 00 00 01 00 00 00)."),
            std::string::npos);
}

}  // namespace
