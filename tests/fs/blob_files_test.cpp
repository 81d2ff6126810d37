// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/util/crc.h"
#include "core/util/file_info.h"
#include "fs/blob/blob_creater.h"
#include "fs/blob/blob_file.h"
#include "fs/blob/blob_record.h"
#include "fs/blob/blobfs_connection.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::blobfs::blob_record_kind_t;
using fslib::blobfs::BlobCreater;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::what_of;
using testsupport::write_file;

// Checks the blob format from both ends. A BlobCreater gathers records in memory and tells its
// connection of each finished blob; the files are then read back with ReadBlobFile and
// ParseBlobRecords, compared with bytes put together by hand, or given to a separate Python
// decoder. The last blob is written only when the collector is destroyed, so the tests close its
// scope before they look at the folder. Damaged files and records have to fail with the expected
// texts.
class recording_connection_t : public fslib::blobfs::CBlobFsConnnection {
 public:
  explicit recording_connection_t(const std::string& folder) : CBlobFsConnnection(folder, "second", "third") {}
  void OnBlobCreated(const std::string& blobName) override {
    // The file must be complete when the connection hears of it.
    struct stat info {};
    EXPECT_EQ(::stat((GetFolder() + "/" + blobName).c_str(), &info), 0) << blobName;
    created.push_back(blobName);
  }
  std::vector<std::string> created;
};

// Unpacks the file down to the plain record bytes. Errors of ReadBlobFile pass through, which the
// tests with damaged files rely on.
std::string Blob(const std::string& path) {
  const auto bytes = fslib::blobfs::ReadBlobFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The three helpers copy a value's bytes as they lie in memory, which gives the layout's
// little-endian order on a little-endian host.
std::string Le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Le16(std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string Le64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

TEST(BlobRecordsTest, RecordsMatchTheWrittenDownLayoutAndNamesAreCarriedOncePerBlob) {
  temp_dir_t dir;
  auto connection = std::make_shared<recording_connection_t>(dir.path());
  {
    BlobCreater creater(connection);
    creater.AddCreateDir("d", 0);
    creater.AddCreateFile("d/f", true);
    creater.AddData("d/f", 0, "abc", 3);
    creater.AddData("d/f", 3, "de", 2);
    creater.Rotate();
    creater.AddData("d/f", 5, "x", 1);
  }
  ASSERT_EQ(connection->created, (std::vector<std::string>{"blobfs0", "blobfs1"}));

  // A record is a 4-byte size that counts the whole record, a 4-byte kind, a 2-byte name length,
  // the name and the payload. Directory "d" takes 10 + 1 and one flag byte, which is 12; "abc"
  // takes 10, no name, 8 for the offset, 4 for the length and 3 of data, which is 25. Name length
  // 0 stands for the name of the record before.
  const std::string first = Le32(12) + Le32(1) + Le16(1) + "d" + std::string(1, '\0') +  //
                            Le32(14) + Le32(2) + Le16(3) + "d/f" + std::string(1, '\1') + Le32(25) + Le32(3) + Le16(0) +
                            Le64(0) + Le32(3) + "abc" + Le32(24) + Le32(3) + Le16(0) + Le64(3) + Le32(2) + "de";
  // The size is 10 + 3 + 8 + 4 + 1 = 26. Offset 5 is a position in d/f, so a new blob does not
  // start it over.
  EXPECT_EQ(Blob(dir / "blobfs0"), first);
  // A new blob names its first record again.
  EXPECT_EQ(Blob(dir / "blobfs1"), Le32(26) + Le32(3) + Le16(3) + "d/f" + Le64(5) + Le32(1) + "x");

  const std::string file = read_file(dir / "blobfs0");
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(file.substr(0, 4), Le32(0xF800000F));
  // The checksum is CRC-32C over the unpacked records, not over the LZ4 block, and the length
  // after it is the unpacked one too.
  EXPECT_EQ(file.substr(4, 4), Le32(util::crc32c_update(0, first.data(), first.size())));
  EXPECT_EQ(file.substr(8, 4), Le32(static_cast<std::uint32_t>(first.size())));
}

// A writer and a reader that share a mistake would agree with each other; a decoder written apart
// from both shows it.
TEST(BlobRecordsTest, IndependentLz4AndCrc32cDecoderReadsTheBlobAndItsRecords) {
  temp_dir_t dir;
  auto connection = std::make_shared<recording_connection_t>(dir.path());
  util::file_info_t info;
  info.name.set("f");
  info.size.set(5);
  {
    BlobCreater creater(connection);
    creater.AddCreateDir("d", 0);
    creater.AddCreateFile("d/f", false);
    creater.AddData("d/f", 0, "hello", 5);
    creater.AddMetadata(info, "d/f");
    // A write of no bytes still leaves a record. Its name differs from the one before, so it is
    // written out, while the two records above show "-".
    creater.AddData("d/g", 7, "", 0);
  }
  io::mem_dev_tt<cnt::array_t<char>> serialised;
  info.Serialize(serialised);
  std::string metaHex;
  for (char c : *serialised.get_buffer()) {
    char two[3];
    // Without the cast a byte such as 0x80 would be sign-extended where char is signed, and the
    // buffer would keep the "ff" of "ffffff80".
    std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(c));
    metaHex += two;
  }
  const std::string listing = testsupport::run_python_fixture("blob_decode.py", read_file(dir / "blobfs0"));
  EXPECT_EQ(listing,
            "1 d flag=0\n"
            "2 d/f flag=0\n"
            "3 - offset=0 length=5 crc32=3610a686\n"
            "4 - meta=" +
                metaHex +
                "\n"
                "3 d/g offset=7 length=0 crc32=00000000\n");
}

// The data is cut into 30 + 30 + 10 MiB, each piece in a blob of its own. The start offset is not
// 0, so positions counted from the buffer instead of the file would fail.
TEST(BlobRecordsTest, SeventyMebibyteWriteBecomesThreeDataRecordsAtThirtyMebibyteSteps) {
  temp_dir_t dir;
  auto connection = std::make_shared<recording_connection_t>(dir.path());
  constexpr std::uint64_t kMiB = 1024 * 1024;
  constexpr std::uint64_t kOffset = 4096;
  std::vector<char> data(70 * kMiB);
  // Compressible, but every 4 KiB differs, so a misplaced chunk shows in its CRC.
  for (std::size_t i = 0; i < data.size(); i += 4096) std::memcpy(&data[i], &i, sizeof(i));
  {
    BlobCreater creater(connection);
    creater.AddData("big", kOffset, data.data(), data.size());
    // Two blobs are complete before the collector goes.
    EXPECT_EQ(connection->created.size(), 2u);
  }
  ASSERT_EQ(connection->created, (std::vector<std::string>{"blobfs0", "blobfs1", "blobfs2"}));

  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> records;  // name, offset, length
  for (const auto& name : connection->created) {
    const auto bytes = fslib::blobfs::ReadBlobFile(dir / name);
    const auto parsed = fslib::blobfs::ParseBlobRecords(std::string_view(bytes.data(), bytes.size()));
    for (const auto& r : parsed) {
      ASSERT_EQ(r.kind, blob_record_kind_t::data);
      // Taking off the start offset turns a file position into a buffer index: the second record,
      // at 4096 + 31457280, is compared from index 31457280.
      EXPECT_EQ(std::memcmp(r.data.data(), data.data() + (r.fileOffset - kOffset), r.data.size()), 0);
      records.emplace_back(std::string(r.name), r.fileOffset, r.data.size());
    }
  }
  using record_t = std::tuple<std::string, std::uint64_t, std::uint64_t>;
  EXPECT_EQ(records, (std::vector<record_t>{{"big", kOffset, 31457280},
                                            {"big", kOffset + 31457280, 31457280},
                                            {"big", kOffset + 62914560, 10485760}}));
  // The last blob through the outside decoder as well.
  char crc[16];
  // The decoder prints CRC-32, not the CRC-32C of the blob header, so the other function is needed
  // here. The last piece starts 60 MiB into the buffer.
  std::snprintf(crc, sizeof(crc), "%08x",
                static_cast<unsigned>(util::crc32_update(0, data.data() + 60 * kMiB, 10 * kMiB)));
  EXPECT_EQ(testsupport::run_python_fixture("blob_decode.py", read_file(dir / "blobfs2")),
            "3 big offset=" + std::to_string(kOffset + 62914560) + " length=10485760 crc32=" + crc + "\n");
}

TEST(BlobRecordsTest, CollectorWithoutRecordsWritesNoFile) {
  temp_dir_t dir;
  auto connection = std::make_shared<recording_connection_t>(dir.path());
  { BlobCreater creater(connection); }
  EXPECT_TRUE(connection->created.empty());
  EXPECT_FALSE(testsupport::exists(dir / "blobfs0"));
}

TEST(BlobConnectionTest, NamesRunFromPrefixAndCounter) {
  recording_connection_t connection("/x");
  EXPECT_EQ(connection.GetPrefix(), "blobfs://");
  EXPECT_EQ(connection.GetSecondText(), "second");
  EXPECT_EQ(connection.NextBlobName(), "blobfs0");
  EXPECT_EQ(connection.NextBlobName(), "blobfs1");
}

TEST(BlobFileTest, RewritingAnExistingLongerFileLeavesNoStaleTail) {
  temp_dir_t dir;
  // The header holds only the unpacked length, so the block is taken to run to the end of the
  // file. Bytes left over from the 1 MiB of "z" would count as part of it.
  write_file(dir / "blob", std::string(1 << 20, 'z'));
  const std::string record = Le32(12) + Le32(1) + Le16(1) + "d" + std::string(1, '\0');
  fslib::blobfs::WriteBlobFile(cnt::array_t<char>(record.begin(), record.end()), dir / "blob");
  EXPECT_EQ(Blob(dir / "blob"), record);
  // The file is exactly header plus block, so an outside decoder agrees.
  EXPECT_LT(read_file(dir / "blob").size(), 64u);
  EXPECT_EQ(testsupport::run_python_fixture("blob_decode.py", read_file(dir / "blob")), "1 d flag=0\n");
}

// A blob file built here from the layout: flags, CRC, length, then an LZ4
// block of literals only (token 0x30 = 3 literals, no match), "abc".
std::string HandBuiltBlob(std::uint32_t flags, std::uint32_t crc, std::uint32_t length, const std::string& block) {
  return Le32(flags) + Le32(crc) + Le32(length) + block;
}

TEST(BlobFileTest, ReaderChecksHeaderLengthAndCrc) {
  const std::string abc = "abc";
  const std::uint32_t crc = util::crc32c_update(0, abc.data(), 3);
  const std::string literals = std::string(1, '\x30') + abc;
  struct case_t {
    const char* what;
    std::string file;
    std::string result;  // the bytes, or the start of the error text
    bool ok;
  };
  // Bit 27 of the flags turns the CRC check on: 0xF8 in the top byte has it, 0xF0 and 0xF7 have
  // not, so their wrong CRCs pass. With length 4 the block is unpacked and yields only 3 bytes;
  // 0x7FFFFFFF is refused by another check with its own text. In the truncated block the token
  // still promises 3 literals where one is left, so the decompression result is negative.
  const std::vector<case_t> cases = {
      {"valid", HandBuiltBlob(0xF800000F, crc, 3, literals), "abc", true},
      {"crc bit clear skips the check", HandBuiltBlob(0xF000000F, 0x12345678, 3, literals), "abc", true},
      {"other bits 24-27 are accepted", HandBuiltBlob(0xF700000F, 0, 3, literals), "abc", true},
      {"lowest byte differs", HandBuiltBlob(0xF800000E, crc, 3, literals),
       "Failed to decompress LZ4 block: incorrect block header.", false},
      {"bad crc", HandBuiltBlob(0xF800000F, 0x0000abcd, 3, literals),
       "Failed to decompress LZ4 block: Bad crc (original crc: 0000abcd, current crc: ", false},
      {"length longer than the block", HandBuiltBlob(0xF800000F, crc, 4, literals),
       "Failed to decompress LZ4 block: Incorrect decompression result or length (result: '", false},
      {"length beyond what the block can hold", HandBuiltBlob(0xF800000F, crc, 0x7FFFFFFF, literals), "Blob file [",
       false},
      {"shorter than the header", std::string(11, '\0'), "Blob file [", false},
      {"truncated block", HandBuiltBlob(0xF800000F, crc, 3, literals.substr(0, 2)),
       "Failed to decompress LZ4 block: Incorrect decompression result or length (result: '-", false},
  };
  temp_dir_t dir;
  for (const auto& c : cases) {
    write_file(dir / "blob", c.file);
    if (c.ok) {
      EXPECT_EQ(Blob(dir / "blob"), c.result) << c.what;
    } else {
      const std::string text = what_of([&] { Blob(dir / "blob"); });
      EXPECT_EQ(text.rfind(c.result, 0), 0u) << c.what << ": " << text;
    }
  }
}

TEST(BlobFileTest, BadCrcTextPadsTheStoredValueOnly) {
  temp_dir_t dir;
  const std::string abc = "abc";
  const std::uint32_t crc = util::crc32c_update(0, abc.data(), 3);
  write_file(dir / "blob", HandBuiltBlob(0xF800000F, 0xab, 3, std::string(1, '\x30') + abc));
  char computed[16];
  // The computed CRC appears without leading zeros, hence %x, while the stored 0xab is padded to
  // 000000ab.
  std::snprintf(computed, sizeof(computed), "%x", crc);
  EXPECT_EQ(
      what_of([&] { Blob(dir / "blob"); }).substr(0, 200),
      std::string("Failed to decompress LZ4 block: Bad crc (original crc: 000000ab, current crc: ") + computed + ").");
}

TEST(BlobRecordParserTest, DamagedRecordsAreRefusedWithPositionAndField) {
  const std::string good = Le32(12) + Le32(1) + Le16(1) + "d" + std::string(1, '\0');
  struct case_t {
    const char* what;
    std::string blob;
    const char* text;
  };
  // Name "d" makes 10 + 1 = 11 bytes the least possible size, so a size of 10 is refused. In the
  // data row the size 25 is right, 11 + 8 + 4 + 2, and only the inner length 5 disagrees with the
  // 2 bytes present.
  const std::vector<case_t> cases = {
      {"short header", good + "abc", "Blob record at [12]: header needs 10 bytes, 3 left"},
      {"size past the end", Le32(100) + Le32(1) + Le16(1) + "d" + std::string(1, '\0'),
       "Blob record at [0]: record size 100 exceeds the 12 bytes left"},
      {"size below name", Le32(10) + Le32(1) + Le16(1) + "d" + std::string(1, '\0'),
       "Blob record at [0]: record size 10 is smaller than its header and name (11 bytes)"},
      {"unknown kind", Le32(11) + Le32(9) + Le16(1) + "d", "Blob record at [0]: unknown kind 9"},
      {"data length mismatch", Le32(25) + Le32(3) + Le16(1) + "d" + Le64(0) + Le32(5) + "ab",
       "Blob record at [0]: data length 5 does not match the 2 bytes of the record"},
      {"metadata length mismatch", Le32(16) + Le32(4) + Le16(1) + "d" + Le32(9) + "x",
       "Blob record at [0]: metadata length 9 does not match the 1 bytes of the record"},
  };
  for (const auto& c : cases) EXPECT_EQ(what_of([&] { fslib::blobfs::ParseBlobRecords(c.blob); }), c.text) << c.what;

  const std::string two = good + Le32(25) + Le32(3) + Le16(0) + Le64(9) + Le32(3) + "xyz";
  const auto records = fslib::blobfs::ParseBlobRecords(two);
  ASSERT_EQ(records.size(), 2u);
  // The second record has name length 0 and takes over "d"; carriesName tells this apart from a
  // name written out.
  EXPECT_EQ(records[1].name, "d");
  EXPECT_FALSE(records[1].carriesName);
  EXPECT_EQ(records[1].fileOffset, 9u);
  EXPECT_EQ(records[1].data, "xyz");
}

TEST(BlobRecordsTest, EmptyNameAfterAnotherNameStartsANewBlobSoItCannotBeMistakenForIt) {
  temp_dir_t dir;
  auto connection = std::make_shared<recording_connection_t>(dir.path());
  {
    BlobCreater creater(connection);
    creater.AddCreateFile("a", false);
    // After "a", name length 0 would read as "a" again, so the empty name cannot go into the same
    // blob. At the start of a blob there is no earlier name, and length 0 reads as the empty one.
    // The third call repeats that name and can stay in the blob.
    creater.AddCreateFile("", true);
    creater.AddCreateFile("", false);
  }
  ASSERT_EQ(connection->created, (std::vector<std::string>{"blobfs0", "blobfs1"}));
  EXPECT_EQ(Blob(dir / "blobfs1"),
            Le32(11) + Le32(2) + Le16(0) + std::string(1, '\1') + Le32(11) + Le32(2) + Le16(0) + std::string(1, '\0'));
  const auto bytes = fslib::blobfs::ReadBlobFile(dir / "blobfs1");
  const auto records = fslib::blobfs::ParseBlobRecords(std::string_view(bytes.data(), bytes.size()));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "");
}

TEST(BlobRecordsTest, OverlongNameIsRefusedBeforeAnythingIsAppended) {
  temp_dir_t dir;
  auto connection = std::make_shared<recording_connection_t>(dir.path());
  BlobCreater creater(connection);
  // The name length field has 2 bytes and ends at 65535, so 70000 does not fit. The size of 0
  // below shows that the name is checked before the header is appended; half a record would spoil
  // those after it.
  EXPECT_NE(what_of([&] { creater.AddCreateDir(std::string(70000, 'n'), 0); }).find("too long"), std::string::npos);
  EXPECT_EQ(creater.GetBlobSize(), 0u);
}

}  // namespace
