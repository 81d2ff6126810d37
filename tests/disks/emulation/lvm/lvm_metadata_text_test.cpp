// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/emulation/lvm/dm_config.h"
#include "disks/emulation/lvm/volume_group_meta.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using namespace disklib::lin::lvm;
using config::CDmConfig;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// Builds LVM volume group metadata in memory, writes it as configuration text and parses it back,
// comparing bytes, values and error messages. The group built by example_group goes through
// CVolumeGroupMeta::Serialize and must match the literal in kExampleText, which fixes key order,
// units and the closing zero byte. The same bytes then feed CDmConfig::Parse and
// CVolumeGroupMeta::Parse. Tables of short texts pin down the grammar, the reported positions and
// the cases that are refused. Serialize changes the group by raising its sequence number, so the
// order and number of those calls matter.
const std::string kVgId = "abcdef0123456789ABCDEFghijklmnop";
// Identifiers are given as 32 plain characters; the text shows them with hyphens in groups of
// 6-4-4-4-4-4-6, as in LVLVLV-0000-1111-2222-3333-4444-55LVLV.
const std::string kLvId = "LVLVLV0000111122223333444455LVLV";
const std::string kPvId = "PVPVPV9999888877776666555544PVPV";

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// One logical volume of 2 extents at extent 3, on a 10 MiB device with
// data from 1 MiB and 4 MiB extents: the group as the emulated disk builds it.
CVolumeGroupMeta example_group() {
  // The extent size is passed in bytes and written in 512-byte sectors: 4 << 20 is 4194304 bytes,
  // which gives extent_size = 8192.
  auto group = CVolumeGroupMeta::CreateNew("vg_emulated", kVgId, 4 << 20);
  auto volume = CreateLogicalVolumeMeta(kLvId, "lv_one");
  // The 3 is the place on the physical volume and ends up in stripes; the segment's own
  // start_extent is 0, because it opens the logical volume.
  AddSegmentMeta(volume, CreateLinearSegmentMeta("pv_emulated", 3, 2));
  group.AddLogicalVolume(volume);
  // Device size and data start are bytes here and sectors in the text: 10485760 / 512 = 20480 for
  // dev_size and 1048576 / 512 = 2048 for pe_start. The last argument, 2, is written unchanged as
  // pe_count.
  group.AddPhysicalVolume(CreatePhysicalVolumeMeta(kPvId, "pv_emulated", "", 10 << 20, 1 << 20, 2));
  return group;
}

// Kept as an array and not as a pointer, so that sizeof gives the length of the text plus its zero
// byte.
const char kExampleText[] =
    "vg_emulated {\n"
    "id = \"abcdef-0123-4567-89AB-CDEF-ghij-klmnop\"\n"
    "seqno = 2\n"
    "format = \"lvm2\"\n"
    "status = [\"RESIZEABLE\", \"READ\", \"WRITE\"]\n"
    "flags = []\n"
    "extent_size = 8192\n"
    "max_lv = 0\n"
    "max_pv = 0\n"
    "metadata_copies = 1\n"
    "logical_volumes {\n"
    "lv_one {\n"
    "id = \"LVLVLV-0000-1111-2222-3333-4444-55LVLV\"\n"
    "status = [\"READ\", \"WRITE\", \"VISIBLE\"]\n"
    "flags = []\n"
    "segment_count = 1\n"
    "segment {\n"
    "start_extent = 0\n"
    "extent_count = 2\n"
    "type = \"striped\"\n"
    "stripe_count = 1\n"
    "stripes = [\"pv_emulated\", 3]\n"
    "}\n"
    "}\n"
    "}\n"
    "physical_volumes {\n"
    "pv_emulated {\n"
    "id = \"PVPVPV-9999-8888-7777-6666-5555-44PVPV\"\n"
    "status = \"ALLOCATABLE\"\n"
    "flags = []\n"
    "device = \"\"\n"
    "dev_size = 20480\n"
    "pe_start = 2048\n"
    "pe_count = 2\n"
    "}\n"
    "}\n"
    "}\n"
    "contents = \"Text Format Volume Group\"\n"
    "version = 1\n"
    "description = \"\"\n";

TEST(LvmMetadataText, WritesTheEmulatedGroupLineByLineWithClosingZeroAndRaisesSeqnoPerWrite) {
  auto group = example_group();
  // The bytes are stored once, because a second Serialize call would give a different text.
  const auto bytes = group.Serialize();
  ASSERT_EQ(bytes.size(), sizeof(kExampleText));  // text and its zero byte
  // The length is passed explicitly; built from the pointer alone, the string would stop at the
  // zero byte and come out one character short.
  EXPECT_EQ(text_of(bytes), std::string(kExampleText, sizeof(kExampleText)));
  EXPECT_EQ(group.GetSeqNo(), 2);
  // The counter is raised before the text is written: the first call wrote 2 and left 2 behind,
  // the second writes 3.
  EXPECT_THAT(text_of(group.Serialize()), HasSubstr("\nseqno = 3\n"));
}

TEST(LvmMetadataText, ParsingTheWrittenTextWritesItAgainUnchanged) {
  const auto bytes = example_group().Serialize();
  // At this level the tree is plain configuration, so writing it again leaves seqno alone; only
  // the group's own Serialize raises it.
  EXPECT_EQ(CDmConfig::Parse(bytes).Serialize(), bytes);
  auto parsed = CVolumeGroupMeta::Parse(bytes);
  // Parse returns an optional, and the lines below dereference it, so an empty one has to stop the
  // test here.
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->GetGroupSection().GetKey(), "vg_emulated");
  EXPECT_EQ(parsed->GetSeqNo(), 2);
  // The one-element status array comes back as a single value.
  auto pv = parsed->GetGroupSection().GetChild("physical_volumes").GetChild("pv_emulated");
  EXPECT_EQ(pv.GetValue("status")->string, "ALLOCATABLE");
  // Values form a linked list through next; a null next shows that no second element follows.
  EXPECT_EQ(pv.GetValue("status")->next, nullptr);
  // A parsed node must point back at the section that holds it, not at a copy of that section.
  EXPECT_EQ(pv.GetChild("id").Get()->parent, pv.Get().get());
}

// Each row's call runs once for the innermost message and, if a trace is given, again for the
// whole message chain. The lambdas therefore build their objects from scratch, so that the second
// run fails in the same way as the first.
TEST(LvmMetadataText, BuildersRefuseWhatTheTextCannotHold) {
  struct row_t {
    const char* name;
    std::function<void()> call;
    const char* first;
    // Text of the outer message added while the exception passes up; nullptr skips that check.
    const char* trace;
  } rows[] = {
      {"extent 4 MiB + 1", [] { CVolumeGroupMeta::CreateNew("vg", kVgId, (4 << 20) + 1); },
       "Invalid physical extent size [4194305].", "Failed to create new volume group metadata."},
      {"identifier of 31 characters", [] { CVolumeGroupMeta::CreateNew("vg", kVgId.substr(1), 4 << 20); },
       "Invalid LVM identifier", "Failed to create new volume group metadata."},
      {"pe_start off a sector",
       [] {
         auto pv = CreatePhysicalVolumeMeta(kPvId, "pv", "", 10 << 20, 1 << 20, 2);
         // 1048577 is 2048 * 512 + 1, one byte past a sector boundary, and pe_start is written in
         // whole sectors, so the odd byte would have no place.
         SetPeStart(pv, 1048577);
       },
       "Physical extent start offset must be aligned to sector.", "Failed to set PE start offset: [1048577]."},
      {"second segment",
       [] {
         auto lv = CreateLogicalVolumeMeta(kLvId, "lv");
         AddSegmentMeta(lv, CreateLinearSegmentMeta("pv", 0, 1));
         // Both segments would use the key "segment" in the same section, and a section holds a
         // child name only once. The different extents of the two segments do not matter.
         AddSegmentMeta(lv, CreateLinearSegmentMeta("pv", 1, 1));
       },
       "Child with name [segment] already exists.", "Failed to add segment metadata into logical volume [lv]."},
      {"second volume of one name",
       [] {
         auto group = CVolumeGroupMeta::CreateNew("vg", kVgId, 4 << 20);
         group.AddLogicalVolume(CreateLogicalVolumeMeta(kLvId, "lv"));
         // The clash is found by name within the group's logical volumes, and the message names
         // both the volume and the group.
         group.AddLogicalVolume(CreateLogicalVolumeMeta(kLvId, "lv"));
       },
       "Child with name [lv] already exists.", "Failed to add logical volume [lv] metadata to volume group [vg]."},
      {"missing value", [] { CVolumeGroupMeta::CreateNew("vg", kVgId, 512).GetGroupSection().GetInt("nothing"); },
       "No child with name [nothing] was found.", nullptr},
  };
  for (const auto& row : rows) {
    EXPECT_THAT(first_msg_of(row.call), HasSubstr(row.first)) << row.name;
    if (row.trace) {
      EXPECT_THAT(what_of(row.call), HasSubstr(row.trace)) << row.name;
    }
  }
}

TEST(LvmMetadataText, SettersKeepTheLinePlaceAndEmptySectionsWriteNothing) {
  CDmConfig config;
  // The root handle works on the tree inside config, so changes made through it show up when
  // config is serialized.
  auto root = config.Root();
  root.SetInt("a", 1);
  root.AddChild("empty");
  root.SetStringArray("b", {"x", "y"});
  // Pairs are flattened into one array of alternating name and number: {"pv", 7}, {"pw", 9}
  // becomes ["pv", 7, "pw", 9].
  root.SetStripes("c", {{"pv", 7}, {"pw", 9}});
  root.SetStringArray("a", {"only"});  // rewritten in place
  root.SetInt("b", 4);                 // an array becomes one value again
  // Key a still comes first although it was set again after b and c, and the child section "empty"
  // leaves no trace in the text.
  EXPECT_EQ(text_of(config.Serialize()), std::string("a = \"only\"\nb = 4\nc = [\"pv\", 7, \"pw\", 9]\n") + '\0');
}

TEST(LvmMetadataText, TokensAndGrammar) {
  struct row_t {
    const char* name;
    // A std::string and not a C string, because one row carries a zero byte in the middle and
    // needs its explicit length of 10.
    std::string text;
    const char* error;    // nullptr: parses
    const char* written;  // what the parsed tree writes (without the zero byte)
  } rows[] = {
      {"integer", "key = 5", nullptr, "key = 5\n"},
      {"negative and positive", "a = -5 b = +7", nullptr, "a = -5\nb = 7\n"},
      {"floating", "f = 1.5 g = .25", nullptr, "f = 1.5\ng = 0.25\n"},
      {"second dot ends a number", "f = 1.5.2", "Unexpected token at position: [10]. Line: [1].", nullptr},
      {"comments and blank lines count lines", "# head\n\na = 1 # tail\n\n  b = 2\n", nullptr, "a = 1\nb = 2\n"},
      {"double quotes and escapes", "s = \"a\\\"b\\\\c\"", nullptr, "s = \"a\"b\\c\"\n"},
      {"single quotes keep backslashes", "s = 'a\\b\"c'", nullptr, "s = \"a\\b\"c\"\n"},
      {"optional commas", "l = [1, \"x\" 'y', 2,]", nullptr, "l = [1, \"x\", \"y\", 2]\n"},
      {"a number is one only after = [ or ,", "l = [1 2]", "Parse error at byte 8 (line 1): expected a value", nullptr},
      {"empty array", "e = [ ]", nullptr, "e = []\n"},
      {"nested sections", "vg {\nlv { x = 1 }\n}", nullptr, "vg {\nlv {\nx = 1\n}\n}\n"},
      {"a number in key place is an identifier", "5x = 1", nullptr, "5x = 1\n"},
      {"brackets belong to an identifier", "a[1] = 2", nullptr, "a[1] = 2\n"},
      {"zero byte ends the text", std::string("a = 1\0b = ", 10), nullptr, "a = 1\n"},
      {"key 5", "key 5", "Unexpected token at position: [5]. Line: [1].", nullptr},
      {"key = }", "\nkey = }", "Parse error at byte 8 (line 2): expected a value", nullptr},
      {"sign alone", "key = -", "Parse error at byte 7 (line 1): expected a value", nullptr},
      {"sign alone in an array", "key = [1, +]", "Parse error at byte 11 (line 1): expected a value", nullptr},
      {"quoted key", "\"key\" = 1", "Unexpected token at position: [1]. Line: [1].", nullptr},
      {"unclosed section", "a {\nb = 1\n", "Unexpected token at position: [11]. Line: [3].", nullptr},
      {"unclosed array", "a = [1, 2", "Parse error at byte 10 (line 1): expected a value", nullptr},
      {"unterminated string", "a = \"abc", "Parse error at byte 5 (line 1): unterminated string", nullptr},
      {"lone quote at the end", "a = '", "Parse error at byte 5 (line 1): unterminated string", nullptr},
      {"integer out of range", "a = 9223372036854775808", "integer out of range", nullptr},
      {"too deep",
       [] {
         std::string s;
         // Opens 70 sections and closes none. The limit of 64 has to be reported while descending,
         // before the missing braces at the end are noticed.
         for (int i = 0; i < 70; ++i) s += "a {\n";
         return s;
       }(),
       "Sections nest deeper than 64 levels", nullptr},
  };
  for (const auto& row : rows) {
    if (row.error) {
      EXPECT_THAT(first_msg_of([&] { CDmConfig::Parse(bytes_of(row.text)); }), HasSubstr(row.error)) << row.name;
      EXPECT_THAT(what_of([&] { CDmConfig::Parse(bytes_of(row.text)); }), HasSubstr("Failed to parse DM config."))
          << row.name;
    } else {
      // Declared outside the checked statement, so that a parse that throws leaves it empty and
      // the comparison below fails under the row's name.
      std::string written;
      EXPECT_NO_THROW(written = text_of(CDmConfig::Parse(bytes_of(row.text)).Serialize())) << row.name;
      EXPECT_EQ(written, std::string(row.written) + '\0') << row.name;
    }
  }
}

// Top-level values such as version do not count as sections. Failure comes back as an empty
// optional with a log entry, not as an exception, and the log must hold both the general message
// and the particular reason.
TEST(LvmMetadataText, GroupParseNeedsExactlyOneSectionAndWarnsOtherwise) {
  struct row_t {
    const char* name;
    std::string text;
    const char* why;
  } rows[] = {
      {"no section", "contents = \"Text Format Volume Group\"\nversion = 1\n", "Volume group information was not found."},
      {"two sections", "vg1 {\na = 1\n}\nvg2 {\n}\n",
       "More than one instance of volume group information is present."},
      {"bad text", "vg {", "Unexpected token at position: [5]. Line: [1]."},
  };
  for (const auto& row : rows) {
    // Created anew for every row, so that a message logged by one row cannot satisfy the next.
    log_capture_t log;
    EXPECT_FALSE(CVolumeGroupMeta::Parse(bytes_of(row.text)).has_value()) << row.name;
    EXPECT_THAT(log.text(), HasSubstr("Failed to parse volume group metadata.")) << row.name;
    EXPECT_THAT(log.text(), HasSubstr(row.why)) << row.name;
  }
  // An empty section counts as the group.
  EXPECT_TRUE(CVolumeGroupMeta::Parse(bytes_of("vg { }\nversion = 1\n")).has_value());
}

TEST(LvmMetadataText, LongArraysAndManyValuesParseWithoutExhaustingTheStack) {
  std::string text = "a = [";
  // The last element leaves a comma before the closing bracket, which the grammar accepts.
  for (int i = 0; i < 300000; ++i) text += "1,";
  text += "]";
  auto config = CDmConfig::Parse(bytes_of(text));
  std::size_t n = 0;
  // Walks the list through raw pointers, which is sound because config owns the nodes for the
  // whole loop. Leaving the scope then frees the same chain of 300000 nodes, so its release has to
  // cope with that length as well as the parser does.
  for (auto* v = config.Root().GetValue("a").get(); v; v = v->next.get()) ++n;
  EXPECT_EQ(n, 300000u);
}

}  // namespace
