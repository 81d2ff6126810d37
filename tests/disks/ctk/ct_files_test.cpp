// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/ct_files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "io/filesys/host_file_object.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/support/exception_text.h"

namespace ct_files_test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using ranges_t = std::vector<util::rangeset_t>;

// The largest 64-bit value, used both as an extreme tracked size and as the upper end of a range.
constexpr std::uint64_t kTop = ~std::uint64_t{0};

// The extra fields are appended straight after the kind, so a non-empty argument must begin with a
// comma.
std::string vct_json(const std::string& fields) { return "{\"kind\":\"vct\"" + fields + "}"; }

// Builds the reader directly instead of going through `file::open`, so the extension is not
// examined and the tests get the concrete type. The header is checked during construction, so a
// bad file throws here.
std::shared_ptr<disklib::ct::vctfile> open_vct(const std::string& path) {
  return std::make_shared<disklib::ct::vctfile>(
      std::make_shared<filesys::host_file_object_t>(util::utf8_to_wstr(path), true));
}

TEST(VctFile, TheHeaderIsCheckedWhenTheFileIsOpened) {
  struct case_t {
    const char* name;
    std::string fields;
    std::string error;  // first message; empty: opens
  };
  // The number 3735928559 is deadbeef in hexadecimal, which is how the message prints it. The
  // signature row differs from a good one only in the case of a letter, and the last row cuts the
  // file to 4000 bytes so that reading the header itself fails.
  const case_t cases[] = {
      {"a sound header", ",\"block_size\":512,\"tracked_size\":1000", ""},
      {"the checksum computed with the field zeroed", ",\"checksum\":\"zeroed\"",
       "vctfile::initialize(): Bad check sum (header crc: "},
      {"a wrong checksum", ",\"checksum\":3735928559", "vctfile::initialize(): Bad check sum (header crc: deadbeef, calculated crc: "},
      {"a wrong signature", ",\"signature\":\"KolvaVCt\"", "vctfile::initialize(): Bad file signature"},
      {"ct_state 0", ",\"ct_state\":0", "vctfile::initialize(): Bad state of VCT file (header ct_state: 0000000000000000)"},
      {"ct_state 255", ",\"ct_state\":255", "vctfile::initialize(): Bad state of VCT file (header ct_state: 00000000000000ff)"},
      {"block size 0", ",\"block_size\":0,\"tracked_size\":1000", "vctfile::initialize(): Bad block size of VCT file '"},
      {"a short header", ",\"size\":4000", "Failed to read"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::temp_dir_t dir;
    const std::string path = ctk_test::write_ctk_file(dir, "volume.vct", vct_json(c.fields));
    const std::string error = testsupport::first_msg_of([&] { open_vct(path); });
    if (c.error.empty()) {
      EXPECT_EQ(error, testsupport::kNoException);
    } else {
      // Several messages go on with a computed checksum or a path, so only their beginning is
      // fixed.
      EXPECT_THAT(error, StartsWith(c.error));
    }
    // The name is a plain character pointer, so it is turned into a string to compare the text
    // rather than the address.
    if (std::string(c.name) == "block size 0") {
      EXPECT_THAT(error, HasSubstr(path)) << "names the file";
    }
  }
  EXPECT_EQ(testsupport::first_msg_of([] { disklib::ct::vctfile(nullptr); }),
            "vctfile::vctfile(): Incorrect parameter <rawfile: {null}>");
}

TEST(VctFile, GettersReadTheHeaderFields) {
  testsupport::temp_dir_t dir;
  const std::string path = ctk_test::write_ctk_file(
      dir, "volume.vct",
      vct_json(",\"block_size\":512,\"tracked_size\":1000,\"last_changeid\":77,\"generation\":\"00112233445566778899aabbccddeeff\""));
  // This goes through the factory, which picks the reader by the extension, and so covers the path
  // that `open_vct` leaves out.
  const auto file = disklib::ct::file::open(path);
  EXPECT_EQ(file->get_size(), 1000u);
  EXPECT_EQ(file->get_block_size(), 512u);
  EXPECT_EQ(file->get_last_changeid(), 77u);
  EXPECT_EQ(file->get_min_changeid(), 0u);
  // The limits 0 and 65535 do not come from the fields written above. They match the segment that
  // `get_matrix` accepts for its arguments.
  EXPECT_EQ(file->get_max_changeid(), 65535u);
  // The hexadecimal text maps to bytes from left to right, so the first pair is byte 0 and the
  // last pair is byte 15.
  EXPECT_EQ(file->get_generation_id()[0], 0x00);
  EXPECT_EQ(file->get_generation_id()[15], 0xff);
}

TEST(VctFile, MatrixHoldsTheBlocksWhoseIdentifierLiesBetweenTheTwo) {
  testsupport::temp_dir_t dir;
  // Tracked size 2.5 blocks: three entries, the last range not clipped.
  const std::string path = ctk_test::write_ctk_file(
      dir, "v.vct", vct_json(",\"block_size\":512,\"tracked_size\":1100,\"indices\":[2,4,5,9]"));
  const auto file = open_vct(path);
  struct case_t {
    std::uint32_t from, to;
    ranges_t expected;
  };
  // Both ends are inclusive and may be given in either order: 3 and 5 select identifiers 4 and 5,
  // which are bytes 512 to 1536. A zero on either side selects the whole tracked size, clipped at
  // 1100. The fourth index, 9, lies beyond the three entries that 1100 bytes need, so 6 to 65535
  // finds nothing.
  const case_t cases[] = {
      {3, 5, {{512, 1536}}}, {5, 3, {{512, 1536}}}, {2, 2, {{0, 512}}},     {6, 65535, {}},
      {0, 7, {{0, 1100}}},   {7, 0, {{0, 1100}}},   {1, 65535, {{0, 1536}}},
  };
  for (const case_t& c : cases) EXPECT_EQ(*file->get_matrix(c.from, c.to), c.expected) << c.from << "," << c.to;
  // The message names the argument that is out of range, so each of the two is tried with the
  // other one valid.
  EXPECT_EQ(testsupport::first_msg_of([&] { file->get_matrix(1, 70000); }),
            "vctfile::get_matrix(): Incorrect parameter <to_changeid: 70000>. Should have value from segment [0; 65535].");
  EXPECT_EQ(testsupport::first_msg_of([&] { file->get_matrix(65536, 1); }),
            "vctfile::get_matrix(): Incorrect parameter <from_changeid: 65536>. Should have value from segment [0; 65535].");
}

TEST(VctFile, AMatrixLargerThanTheFileEndsInAReadError) {
  testsupport::temp_dir_t dir;
  // At 512 bytes a block this size asks for 2^55 entries, while the file holds two. Rounding up by
  // first adding 511 would wrap to 510 and give zero entries, so the matrix would come back empty
  // and no error would appear.
  const std::string path = ctk_test::write_ctk_file(
      dir, "v.vct", vct_json(",\"block_size\":512,\"tracked_size\":" + std::to_string(kTop) + ",\"indices\":[1,1]"));
  const auto file = open_vct(path);
  EXPECT_NE(testsupport::first_msg_of([&] { file->get_matrix(1, 1); }), testsupport::kNoException);
}

TEST(CtFile, OnlyTheLowerCaseVctExtensionOpens) {
  // The test creates neither of the two files, yet the error is about the extension, so that check
  // comes before the file is opened.
  EXPECT_EQ(testsupport::first_msg_of([] { disklib::ct::file::open("/tmp/volume.VCT"); }),
            "ct::file::open(): Tracking file with extension 'VCT' not supported");
  // Without a dot the whole name is taken as the extension.
  EXPECT_EQ(testsupport::first_msg_of([] { disklib::ct::file::open("volume"); }),
            "ct::file::open(): Tracking file with extension 'volume' not supported");
  // The base class is usable by itself and returns an empty matrix, not a null pointer.
  disklib::ct::file base;
  EXPECT_TRUE(base.get_matrix(1, 2)->empty());
}

TEST(CtmText, SchemeTextsGiveMergedMatrices) {
  struct case_t {
    std::string text;
    ranges_t expected;
    std::string error;
  };
  // The shared tail starts with the quote that closes the scheme text in the message, so each row
  // can put its own text in front.
  const std::string items = "' format: Incorrect number of items";
  // After the scheme come pairs of offset and length. The pairs 0:512 and 512:512 touch and merge
  // into 0 to 1024. Pairs may come unsorted, and one trailing colon is accepted. For the offset
  // 2^64 - 1 with length 2 the sum wraps to 1, and the expected range runs from 1 to that offset.
  // An offset of 2^64 does not fit 64 bits and is refused, as is a number followed by a letter.
  const case_t cases[] = {
      {"{ctm-v1}", {}, ""},
      {"{ctm-v1}:0:512:512:512", {{0, 1024}}, ""},
      {"{ctm-v1}:4096:10:0:5:", {{0, 5}, {4096, 4106}}, ""},
      {"{ctm-v1}:18446744073709551615:2", {{1, kTop}}, ""},
      {"{ctm-v1}:0", {}, "ct::manager::string_to_matrix(): Bad {ctm-v1} scheme '{ctm-v1}:0" + items},
      {"ctm:0:1", {}, "ct::manager::string_to_matrix(): Bad scheme 'ctm:0:1' format"},
      {"", {}, "ct::manager::string_to_matrix(): Bad scheme '" + items},
      {"{ctm-v1}::5", {}, "ct::manager::string_to_matrix(): Bad {ctm-v1} scheme '{ctm-v1}::5' format: Incorrect range"},
      {"{ctm-v1}:1x:5", {}, "Incorrect range '1x:5'"},
      {"{ctm-v1}:18446744073709551616:5", {}, "Incorrect range"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    // If the call throws, the comparison inside is skipped, so the expected ranges matter only in
    // rows without an error.
    const std::string error = testsupport::first_msg_of([&] {
      EXPECT_EQ(*disklib::ct::manager::string_to_matrix(c.text), c.expected);
    });
    if (c.error.empty()) {
      EXPECT_EQ(error, testsupport::kNoException);
    } else {
      EXPECT_THAT(error, HasSubstr(c.error));
    }
  }
}

TEST(CtmText, AutoRecoveryFiles) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "empty", "");
  testsupport::write_file(dir / "scheme", "{ctm-v1}:512:512");
  EXPECT_EQ(testsupport::first_msg_of([&] { disklib::ct::manager::load_matrix_from_file(dir / "none"); }),
            "Failed to load auto recovery change matrix from file '" + (dir / "none") + "': File not found");
  // An empty file is handed on as an empty scheme text and fails with the parser's message,
  // whereas a missing file has an error of its own that names the path.
  EXPECT_EQ(testsupport::first_msg_of([&] { disklib::ct::manager::load_matrix_from_file(dir / "empty"); }),
            "ct::manager::string_to_matrix(): Bad scheme '' format: Incorrect number of items");
  EXPECT_EQ(*disklib::ct::manager::load_matrix_from_file(dir / "scheme"), (ranges_t{{512, 1024}}));
}

TEST(CtpSourceFile, TheHeaderIsReadAndTheStreamStandsAtTheData) {
  testsupport::temp_dir_t dir;
  // The indices take two bytes each and start at offset 512. A data offset of 520 therefore skips
  // four of them and points at the fifth, which is the only one that is not zero.
  const std::string path = ctk_test::write_ctk_file(
      dir, "a.ctp",
      "{\"kind\":\"ctp\",\"data_offset\":520,\"block_size\":4096,\"tracked_size\":9000,\"sequence\":3,"
      "\"indices\":[0,0,0,0,7,0]}");
  const auto source = disklib::ctk::OpenCtpSourceFile(path);
  EXPECT_EQ(source.header.dataOffset, 520u);
  EXPECT_EQ(source.header.version, 1u);
  EXPECT_EQ(source.header.blockSize, 4096u);
  EXPECT_EQ(source.header.trackedSize, 9000u);
  EXPECT_EQ(source.header.sequence, 3u);
  char entry[2] = {};
  // The read follows the open with no seek in between, which proves where the stream was left. The
  // identifier is stored low byte first, so the 7 is in the first byte.
  ASSERT_TRUE(source.stream->read(entry, 2));
  EXPECT_EQ(entry[0], 7) << "the index at offset 520";
}

TEST(CtpSourceFile, AnUnusableHeaderIsRefusedNamingTheFile) {
  struct case_t {
    const char* name;
    std::string json;  // empty: no file
    std::string error;
  };
  // A file too short to hold a signature gives the same message as one with a wrong signature.
  // Most of the texts begin with the quote that closes the path in the message.
  const case_t cases[] = {
      {"4 bytes", "{\"kind\":\"ctp\",\"size\":4}", "\": missing signature"},
      {"a wrong signature", "{\"kind\":\"ctp\",\"signature\":\"CtpFile_\"}", "\": missing signature"},
      {"version 0", "{\"kind\":\"ctp\",\"version\":0}", "\": unsupported header version 0"},
      {"block size 0", "{\"kind\":\"ctp\",\"block_size\":0,\"indices\":[9]}", "\": unsupported block size 0"},
      {"no file", "", "Unable to open source CTP file \""},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::temp_dir_t dir;
    // An empty description means that nothing is written, so the path points to a file that does
    // not exist.
    const std::string path = c.json.empty() ? dir / "none.ctp" : ctk_test::write_ctk_file(dir, "a.ctp", c.json);
    const std::string error = testsupport::first_msg_of([&] { disklib::ctk::OpenCtpSourceFile(path); });
    EXPECT_THAT(error, HasSubstr(path));
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace ct_files_test
