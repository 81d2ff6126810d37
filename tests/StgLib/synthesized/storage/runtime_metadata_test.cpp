// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/synthesized/storage/real_data_cursor.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "core/io/mem_stream.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized::storage {
namespace runtime_metadata_test {

// Checks the metadata of a synthesized storage in memory: its byte stream, lookups in its real
// data records, the cursor over those records, a single external file link and the text dump.
// Streams come from the Python fixture builder as well as from Store, so the C++ layout is held
// against an independent one. device_over turns such bytes into a rewound device for loading, and
// stored gives back what Store wrote. In the error tests the first line of an exception's text is
// the innermost cause, and the outer context follows it.
std::shared_ptr<io::mem_dev_tt<>> device_over(const std::string& bytes) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  if (!bytes.empty()) device->Write(bytes.data(), bytes.size());
  // Loading reads from the device's current position, so the device goes back to the start after
  // the bytes are written.
  device->seek(0);
  return device;
}

// Stores into a fresh device and copies its whole buffer, so a comparison sees each byte that
// Store wrote, including unexpected ones at the end.
std::string stored(const CRuntimeMetadata& metadata) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  metadata.Store(device);
  return std::string(device->get_buffer()->begin(), device->get_buffer()->end());
}

// The whole what() of a load of the bytes.
std::string load_text(const std::string& bytes) {
  // A new metadata object takes each load, so nothing from an earlier damaged stream can affect
  // the next.
  return testsupport::what_of([&] { CRuntimeMetadata().Load(device_over(bytes)); });
}

TEST(SynthesizedRuntimeMetadata, StreamIsWrittenAsTheLayoutSaysAndReadsBack) {
  CRuntimeMetadata metadata;
  // Empty metadata is not an empty stream. The real half takes a 4-byte start cookie, an 8-byte
  // record count and a 4-byte tail, 16 in all; the synthetic half takes its two cookies, a 4-byte
  // link count and an 8-byte page count, 20 in all.
  EXPECT_EQ(stored(metadata).size(), 36u);
  EXPECT_EQ(stored(metadata), synthtest::build(R"([{"stream": {}}])"));

  auto real = metadata.GetRealDataMeta();
  // Arguments are virtual offset, file offset and size, whereas the stream holds virtual offset,
  // size and file offset. Records are also stored by virtual offset, so the one at 0 comes first
  // in the expected bytes though it was added second.
  real->AddRecord(4096, 70000, 100);
  real->AddRecord(0, 69632, 10);
  real->AddRecord(4096, 1, 1);  // same virtual offset: the first one stays
  auto synthetic = metadata.GetSyntheticDataMeta();
  // An id is the link's position in order of first request. A repeated path gets its old id back,
  // and paths are compared with case, so x.ksf and X.ksf are two links.
  EXPECT_EQ(synthetic->GetExternalFileId("HostFS:///x.ksf"), 0u);
  EXPECT_EQ(synthetic->GetExternalFileId("HostFS:///X.ksf"), 1u);
  EXPECT_EQ(synthetic->GetExternalFileId("HostFS:///x.ksf"), 0u);
  // The CRC is passed last here but stored third, after the entry count. 0x01020304 is the
  // 16909060 in the expected page, a value whose four bytes differ so that a wrong byte order
  // shows.
  synthetic->AppendPage(200704, 4096, 10, 5000, 0x01020304);
  const std::string expected = synthtest::build(
      R"([{"stream": {"real": [[0, 10, 69632], [4096, 100, 70000]],
                      "links": [[0, "HostFS:///x.ksf"], [1, "HostFS:///X.ksf"]],
                      "pages": [[200704, 4096, 16909060, 10, 5000]]}}])");
  EXPECT_TRUE(testsupport::same_bytes(stored(metadata), expected));

  CRuntimeMetadata loaded;
  // Load stops after the tail of the synthetic half, so the bytes of a larger block may follow the
  // stream without harm.
  loaded.Load(device_over(expected + "trailing bytes are not read"));
  EXPECT_TRUE(testsupport::same_bytes(stored(loaded), expected));
  EXPECT_EQ(loaded.GetSyntheticDataMeta()->GetExternalFilePath(1), "HostFS:///X.ksf");
  EXPECT_EQ(loaded.GetSyntheticDataMeta()->GetExternalFilesCount(), 2u);
  // The total is the sum of the record sizes, 10 + 100. The dropped duplicate of size 1 does not
  // count.
  EXPECT_EQ(loaded.GetRealDataMeta()->GetTotalDataSize(), 110u);
  EXPECT_EQ(testsupport::first_msg_of([&] { loaded.GetSyntheticDataMeta()->GetExternalFilePath(2); }),
            "Invalid external file ID. File ID: [2].");
}

// Each case damages one place in a valid stream and expects two things: the cause on the first
// line, and the context naming the half that was being read. The four cookies stand in stream
// order as real start, real tail, synthetic start and synthetic tail, so a case replaces one and
// keeps the others valid.
TEST(SynthesizedRuntimeMetadata, DamagedStreamsAreRefusedWithTheirReason) {
  struct case_t {
    const char* name;
    std::string bytes;
    // Null where the wording of the cause is not pinned; the two context messages are still
    // required.
    const char* first;
    const char* half;
  };
  // The cases below cut and patch this stream by position. Bytes 4 to 11 are the real record
  // count, and 12 bytes (page count and tail) follow the link's path, so dropping 13 leaves one of
  // the two bytes of "ab".
  const std::string good = synthtest::build(R"([{"stream": {"real": [[0, 10, 69632]], "links": [[0, "ab"]]}}])");
  const case_t cases[] = {
      {"real start", synthtest::build(R"([{"stream": {"cookies": [1, 3970458656, 324508624, 230192433]}}])"),
       "Metadata stream is corrupt: invalid start cookie.", "Failed to unserialize real data meta."},
      {"real tail", synthtest::build(R"([{"stream": {"cookies": [38177486, 0, 324508624, 230192433]}}])"),
       "Metadata stream is corrupt: invalid tail.", "Failed to unserialize real data meta."},
      {"synthetic start", synthtest::build(R"([{"stream": {"cookies": [38177486, 3970458656, 7, 230192433]}}])"),
       "Metadata stream is corrupt: invalid start cookie.", "Failed to unserialize synthetic data meta."},
      {"synthetic tail", synthtest::build(R"([{"stream": {"cookies": [38177486, 3970458656, 324508624, 5]}}])"),
       "Metadata stream is corrupt: invalid tail.", "Failed to unserialize synthetic data meta."},
      {"huge record count", good.substr(0, 4) + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + good.substr(12),
       nullptr, "Failed to unserialize real data meta."},
      {"link under another id", synthtest::build(R"([{"stream": {"links": [[0, "a"], [5, "b"]]}}])"),
       "Metadata stream is corrupt: external file link [1] carries file id [5].",
       "Failed to unserialize synthetic data meta."},
      {"record past the address space", synthtest::build(R"([{"stream": {"real": [[18446744073709551615, 2, 0]]}}])"),
       nullptr, "Failed to unserialize real data meta."},
      {"cut in a link", good.substr(0, good.size() - 13),
       "Failed to retrieve string from the IO device: received less bytes (1) than expected (2).",
       "Failed to unserialize synthetic data meta."},
      {"empty", std::string(),
       "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).",
       "Failed to unserialize real data meta."},
  };
  for (const case_t& c : cases) {
    const std::string text = load_text(c.bytes);
    if (c.first != nullptr) {
      // Text up to the first line break is the cause. With no break, find gives npos and substr
      // keeps the whole text.
      EXPECT_EQ(text.substr(0, text.find('\n')), c.first) << c.name;
    }
    EXPECT_NE(text.find(c.half), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("Failed to load synthesized storage metadata."), std::string::npos) << c.name;
  }
}

// A lookup settles on the first record, by virtual offset, that contains the start of the area,
// and the area must then fit in that one record. Areas are never joined: offset 9 with size 2
// fails though the next record begins at 10.
TEST(SynthesizedRealDataMeta, AreaQueriesTakeTheFirstContainingRecord) {
  CRealDataMeta meta;
  meta.AddRecord(0, 69632, 10);
  meta.AddRecord(10, 80000, 1);
  meta.AddRecord(100, 90000, 50);
  // The records now cover [100, 150) and [120, 220). Offset 130 with size 21 ends at 151 and is
  // refused, although the second record could hold it. Offset 150 lies past the first record's
  // exclusive end, so the second one answers, up to 150 + 70 = 220.
  meta.AddRecord(120, 95000, 100);  // overlaps the record before it
  struct case_t {
    std::uint64_t offset;
    std::uint64_t size;
    const char* error;  // nullptr: found
    std::uint64_t start;
  };
  const case_t cases[] = {
      {0, 10, nullptr, 0},
      {9, 1, nullptr, 0},
      {9, 2, "Requested area size exceeds allocated area.", 0},
      {10, 1, nullptr, 10},
      {11, 1, "No appropriate area found.", 0},
      {99, 1, "No appropriate area found.", 0},
      {130, 20, nullptr, 100},
      {130, 21, "Requested area size exceeds allocated area.", 0},
      {150, 70, nullptr, 120},
      {~std::uint64_t{0}, 1, "No appropriate area found.", 0},
  };
  for (const case_t& c : cases) {
    const std::string error = testsupport::first_msg_of([&] {
      // If FindArea throws, the check of the start does not run, so the start given in the failing
      // cases has no effect.
      const SRealDataRecord record = meta.FindArea(c.offset, c.size);
      EXPECT_EQ(record.virtualOffset, c.start) << c.offset;
    });
    EXPECT_EQ(error, c.error ? c.error : testsupport::kNoException) << c.offset << "+" << c.size;
    // HasArea returns false just when no record contains the offset. An area that starts inside a
    // record but runs past its end makes it throw, as FindArea does.
    if (c.error == nullptr || std::string(c.error) != "No appropriate area found.") {
      EXPECT_EQ(testsupport::first_msg_of([&] { EXPECT_TRUE(meta.HasArea(c.offset, c.size)); }),
                c.error ? c.error : testsupport::kNoException);
    } else {
      EXPECT_FALSE(meta.HasArea(c.offset, c.size));
    }
  }
  const SRealDataRecord record{100, 50, 0};
  // The record covers [100, 150), so 150 is the first offset past its tail and 99 the last one
  // before its start.
  EXPECT_EQ(testsupport::first_msg_of([&] { CRealDataMeta::CheckArea(record, 150, 1); }),
            "Internal error: area search malfunction (invalid area tail).");
  EXPECT_EQ(testsupport::first_msg_of([&] { CRealDataMeta::CheckArea(record, 99, 1); }),
            "Internal error: area search malfunction (invalid area start).");
}

TEST(SynthesizedRealDataCursor, WalksRecordsAndMapsOffsets) {
  auto meta = std::make_shared<CRealDataMeta>();
  // A cursor over no records is at its end from creation, and moving it then is an error, not a
  // silent no-op.
  auto empty = meta->CreateCursor();
  EXPECT_TRUE(empty->IsEnd());
  EXPECT_EQ(testsupport::first_msg_of([&] { empty->MoveNext(); }),
            "Unable to move real data cursor forward. Data end was reached.");

  meta->AddRecord(20, 8192, 10);
  meta->AddRecord(0, 4096, 10);
  auto cursor = meta->CreateCursor();
  meta.reset();  // the cursor keeps the records alive
  ASSERT_FALSE(cursor->IsEnd());
  // The distance into the area is added to its file offset: 4096 + 5 here, and 8192 + (25 - 20) =
  // 8197 for the second record. An offset before the area's start is refused, since that
  // subtraction would wrap.
  EXPECT_EQ(cursor->GetSourceOffset(5), 4101u);
  cursor->MoveNext();
  EXPECT_EQ(cursor->GetAreaStart(), 20u);
  EXPECT_EQ(cursor->GetAreaEnd(), 30u);
  EXPECT_EQ(cursor->GetSourceOffset(25), 8197u);
  EXPECT_EQ(testsupport::first_msg_of([&] { cursor->GetSourceOffset(15); }),
            "Requested real data offset is less than area offset.");
  cursor->MoveNext();
  EXPECT_TRUE(cursor->IsEnd());
}

TEST(SynthesizedExternalFileLink, RecordIsTheLayoutsTenBytes) {
  const std::string bytes = synthtest::build(R"([{"link": [7, "ab"]}])");
  // Four bytes of id and four of path length, both little-endian, then the path without a
  // terminator.
  EXPECT_EQ(bytes, std::string("\x07\0\0\0\x02\0\0\0ab", 10));
  io::mem_dev_tt<> out;
  SExternalFileLink::Serialize(SExternalFileLink{7, "ab"}, out);
  EXPECT_TRUE(testsupport::same_bytes(std::string(out.get_buffer()->begin(), out.get_buffer()->end()), bytes));

  const SExternalFileLink link = SExternalFileLink::Unserialize(*device_over(bytes));
  EXPECT_EQ(link.id, 7u);
  EXPECT_EQ(link.path, "ab");
  // Eight zero bytes are a whole record with id 0 and path length 0, so an empty path reads back
  // without error.
  EXPECT_EQ(SExternalFileLink::Unserialize(*device_over(std::string(8, '\0'))).path, "");

  const std::string text =
      testsupport::what_of([&] { SExternalFileLink::Unserialize(*device_over(bytes.substr(0, 6))); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).");
  EXPECT_NE(text.find("Failed to unserialize external file record."), std::string::npos);
}

TEST(SynthesizedRuntimeMetadata, DumpListsBothHalves) {
  CRuntimeMetadata metadata;
  metadata.GetRealDataMeta()->AddRecord(0, 69632, 10);
  metadata.GetSyntheticDataMeta()->GetExternalFileId("p");
  metadata.GetSyntheticDataMeta()->AppendPage(200704, 2, 10, 30, 99);
  std::ostringstream out;
  metadata.Dump(tstg::CDumpIndent(0), out);
  const std::string expected =
      "Real data meta: \n"
      "    Data records count: 1\n"
      "    Data records:\n"
      "        +----------------------------------------------+\n"
      "        |  Virtual offset|   Data size|     File offset|\n"
      "        +----------------------------------------------+\n"
      "        |               0|          10|           69632|\n"
      "        +----------------------------------------------+\n"
      "Synthetic data meta: \n"
      "    External files links: \n"
      "    (\n"
      "        {\n"
      "            File ID: 0\n"
      "            Absolute file path: p\n"
      "        }\n"
      "    )\n"
      "    Synthetic data pages count: 1\n"
      "    Synthetic data pages: \n";
  // Only the start of the dump is compared in full, up to the heading of the pages table. The
  // page's row is searched for separately, through its virtual end, which leaves the rest of that
  // table free to change.
  EXPECT_EQ(out.str().substr(0, expected.size()), expected);
  EXPECT_NE(out.str().find("|          200704|                     2|                 10|                 30|"),
            std::string::npos)
      << out.str();
}

}  // namespace runtime_metadata_test
}  // namespace stglib::synthesized::storage
