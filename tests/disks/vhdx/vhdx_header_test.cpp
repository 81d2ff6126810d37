// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_header.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/logging/log_capture.h"

namespace vhdx_header_test {

using namespace disklib::vhdx;
using namespace disklib::vhdx::region;
using testing::HasSubstr;
using vhdx_test::get64;
using vhdx_test::put16;
using vhdx_test::put32;
using vhdx_test::put64;

// Checks how the two header copies, at 64 KiB and 128 KiB, are chosen, rewritten and created, and
// how the log region and the file identifier are validated. The tests lay out bytes by hand in a
// memory file, load them through a partition over that file, and then look at the bytes again.
// Each hand-made change to a header must be followed by a new seal, or the load stops at the
// checksum before it reaches the rule under test.
constexpr std::size_t kFirst = 65536;
constexpr std::size_t kSecond = 131072;
constexpr std::uint64_t kMiB = 1048576;

// Only the sequence number lacks a default, so {4} describes a valid version 1 header without a
// log.
struct copy_t {
  std::uint64_t sequence;
  std::uint16_t version = 1;
  std::uint16_t logVersion = 0;
  std::uint8_t logGuidByte = 0;  // 0: all zero
  std::uint8_t marker = 0;       // the FileWriteGuid's first byte, to tell the copies apart
};

// One header copy laid out by hand.
void put_header(std::vector<std::uint8_t>& b, std::size_t at, const copy_t& c) {
  // Cleared first so that fields not set below are zero, whatever the buffer held.
  std::fill(b.begin() + at, b.begin() + at + 4096, 0);
  vhdx_test::put_ascii(b, at, "head");
  put64(b, at + 8, c.sequence);
  b[at + 16] = c.marker;
  if (c.logGuidByte) std::fill(b.begin() + at + 48, b.begin() + at + 64, c.logGuidByte);
  put16(b, at + 64, c.logVersion);
  put16(b, at + 66, c.version);
  put32(b, at + 68, 1048576);
  put64(b, at + 72, 1048576);
  // Sealing comes last because the checksum covers all the fields set above.
  vhdx_test::seal(b, at, 4096, 4);
}

// The partition is built from file, so file must stay the first member. Both use the same buffer:
// edits to file->bytes are seen by a load, and writes by the load show up there.
struct image_t {
  std::shared_ptr<vhdx_test::mem_file_t> file = vhdx_test::make_file(4 * kMiB);
  std::shared_ptr<base::CVhdxFilePartition> partition = std::make_shared<base::CVhdxFilePartition>(file);
};

TEST(VhdxHeader, TheValidCopyOfTheLargerSequenceNumberIsCurrent) {
  struct row_t {
    const char* name;
    copy_t first;
    copy_t second;
    bool zeroFirst;
    std::uint8_t currentMarker;  // 0: the load fails
    const char* error;
    bool logged;
  };
  // With equal numbers the second copy wins. A copy with a good checksum but version 2 is still
  // chosen by its larger number and then fails the load; there is no fallback to the older good
  // copy. The log version matters only when the log GUID is not zero.
  const row_t rows[] = {
      {"5 and 6", {5, 1, 0, 0, 1}, {6, 1, 0, 0, 2}, false, 2, nullptr, false},
      {"6 and 5", {6, 1, 0, 0, 1}, {5, 1, 0, 0, 2}, false, 1, nullptr, false},
      {"equal numbers", {9, 1, 0, 0, 1}, {9, 1, 0, 0, 2}, false, 2, nullptr, false},
      {"first all zero", {5, 1, 0, 0, 1}, {3, 1, 0, 0, 2}, true, 2, nullptr, true},
      {"version 2 beside a good copy", {5, 2, 0, 0, 1}, {3, 1, 0, 0, 2}, false, 0,
       "VHDX version [2] is not supported.", false},
      {"log version 1 without a log", {5, 1, 1, 0, 1}, {3, 1, 0, 0, 2}, false, 1, nullptr, false},
      {"log version 1 with a log", {5, 1, 1, 7, 1}, {3, 1, 0, 0, 2}, false, 0, "VHDX log version [1] is not supported.",
       false},
  };
  for (const auto& row : rows) {
    // Both modes must choose the same copy, but only the writable one may change the file.
    for (const bool readOnly : {true, false}) {
      image_t image;
      put_header(image.file->bytes, kFirst, row.first);
      put_header(image.file->bytes, kSecond, row.second);
      if (row.zeroFirst) std::fill(image.file->bytes.begin() + kFirst, image.file->bytes.begin() + kFirst + 4096, 0);
      const auto before = image.file->bytes;
      log_capture_t log;
      header_ptr_t header;
      std::string error = "no failure";
      try {
        header = CVhdxHeader::Load(image.partition, readOnly);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (!row.currentMarker) {
        EXPECT_THAT(error, HasSubstr(row.error)) << row.name;
        EXPECT_THAT(error, HasSubstr("Failed to load VHDX header.")) << row.name;
        // A refused header leaves the file untouched, even when it was opened for writing.
        EXPECT_EQ(image.file->bytes, before) << row.name;
        continue;
      }
      ASSERT_EQ(error, "no failure") << row.name;
      EXPECT_EQ(header->GetFileWriteGuid().bytes()[0], row.currentMarker) << row.name;
      if (row.logged) {
        EXPECT_THAT(log.text(), HasSubstr("Failed to load VHDX header at offset [65536]."));
        EXPECT_THAT(log.text(), HasSubstr("Bad CRC."));
        // The checksum is tested before the signature, so an all-zero copy is reported for its
        // checksum alone.
        EXPECT_THAT(log.text(), testing::Not(HasSubstr("Invalid header signature.")));
      }
      if (readOnly) {
        EXPECT_EQ(image.file->bytes, before) << row.name;
        continue;
      }
      // The other copy is written first, then the current one; the invalid one is repaired.
      const bool currentIsFirst = row.currentMarker == 1;
      // For "5 and 6" the second copy is current: the first is rewritten with 7, then the second
      // with 8, and the loaded header reports 8. As the current copy is replaced last, it is still
      // whole while the other is being written.
      const std::uint64_t current = currentIsFirst ? row.first.sequence : row.second.sequence;
      EXPECT_EQ(get64(image.file->bytes, currentIsFirst ? kSecond + 8 : kFirst + 8), current + 1) << row.name;
      EXPECT_EQ(get64(image.file->bytes, currentIsFirst ? kFirst + 8 : kSecond + 8), current + 2) << row.name;
      EXPECT_EQ(header->GetSequenceNumber(), current + 2) << row.name;
      for (std::size_t at : {kFirst, kSecond}) {
        std::vector<std::uint8_t> copy(image.file->bytes.begin() + at, image.file->bytes.begin() + at + 4096);
        const std::uint32_t stored = vhdx_test::get32(copy, 4);
        // The checksum was computed with its own field as zero, so the field is cleared before the
        // comparison.
        put32(copy, 4, 0);
        EXPECT_EQ(stored, vhdx_test::crc32c_bitwise(copy.data(), copy.size())) << row.name << " " << at;
        // Both copies now carry the current header's FileWriteGuid, so the content of the losing
        // copy is gone.
        EXPECT_EQ(copy[16], row.currentMarker) << row.name << " " << at;
      }
    }
  }
}

TEST(VhdxHeader, NoValidCopyFailsTheLoad) {
  image_t image;
  put_header(image.file->bytes, kSecond, {4});
  image.file->bytes[kSecond] = 'x';
  // Sealed again after the signature was damaged; otherwise the copy would fail on its checksum
  // and the signature test would not be reached.
  vhdx_test::seal(image.file->bytes, kSecond, 4096, 4);
  log_capture_t log;
  try {
    CVhdxHeader::Load(image.partition, true);
    ADD_FAILURE() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("All instances of VHDX header are not valid."));
  }
  EXPECT_THAT(log.text(), HasSubstr("Failed to load VHDX header at offset [131072]."));
  EXPECT_THAT(log.text(), HasSubstr("Invalid header signature."));
}

TEST(VhdxHeader, FormatStoresANewHeaderIntoBothCopies) {
  image_t image;
  // The nonzero filler shows that the zeros checked below were written by Format.
  std::fill(image.file->bytes.begin(), image.file->bytes.end(), 0xCC);
  const auto header = CVhdxHeader::Format(image.partition, kMiB);
  const auto& b = image.file->bytes;
  EXPECT_EQ(get64(b, kFirst + 8), 1u);
  EXPECT_EQ(get64(b, kSecond + 8), 2u);
  for (std::size_t at : {kFirst, kSecond}) {
    EXPECT_EQ(std::string(b.begin() + at, b.begin() + at + 4), "head");
    EXPECT_EQ(vhdx_test::get32(b, at + 64), 1u << 16);  // LogVersion 0, Version 1
    EXPECT_EQ(vhdx_test::get32(b, at + 68), 1048576u);
    EXPECT_EQ(get64(b, at + 72), kMiB);
    EXPECT_TRUE(std::all_of(b.begin() + at + 48, b.begin() + at + 64, [](std::uint8_t c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(b.begin() + at + 4096, b.begin() + at + 65536, [](std::uint8_t c) { return c == 0; }));
  }
  EXPECT_FALSE(header->GetDataWriteGuid().IsZero());
  // A read-only load does not advance the sequence numbers, so the current copy still has 2.
  const auto loaded = CVhdxHeader::Load(image.partition, true);
  EXPECT_EQ(loaded->GetSequenceNumber(), 2u);
  EXPECT_EQ(loaded->GetDataWriteGuid(), header->GetDataWriteGuid());
}

TEST(VhdxHeader, ALogRegionMustBeWholeMegabytesInsideTheFile) {
  struct row_t {
    std::uint64_t offset;
    std::uint32_t length;
    bool valid;
  };
  // A region at 3 MiB ends exactly at the end of the 4 MiB file and is accepted. The last offset
  // is 2^64 - 1 MiB: it is aligned, but adding the length wraps to 0, so a plain comparison of the
  // end with the file size would let it pass.
  const row_t rows[] = {{kMiB, 1048576, true},      {kMiB, 0, false},          {kMiB, 4096, false},
                        {kMiB + 4096, 1048576, false}, {0, 1048576, false},     {3 * kMiB, 1048576, true},
                        {4 * kMiB, 1048576, false},    {~0ull - 1048575, 1048576, false}};
  for (const auto& row : rows) {
    image_t image;
    put_header(image.file->bytes, kFirst, {1});
    put32(image.file->bytes, kFirst + 68, row.length);
    put64(image.file->bytes, kFirst + 72, row.offset);
    vhdx_test::seal(image.file->bytes, kFirst, 4096, 4);
    // Loading does not look at the log region, so even the bad rows load and fail only in
    // CheckLogRegion.
    const auto header = CVhdxHeader::Load(image.partition, true);
    std::string error = "no failure";
    try {
      header->CheckLogRegion(image.partition->GetSize());
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (row.valid) {
      EXPECT_EQ(error, "no failure") << row.offset << " " << row.length;
    } else {
      EXPECT_THAT(error, HasSubstr("1 Mb")) << row.offset << " " << row.length;
    }
  }
}

TEST(VhdxIdentifier, FormatWritesTheSignatureAndCreatorAndLoadChecksTheSignature) {
  image_t image;
  std::fill(image.file->bytes.begin(), image.file->bytes.end(), 0xCC);
  CVhdxIdentifier::Format(image.partition);
  const auto& b = image.file->bytes;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "vhdxfile");
  const std::string creator = "Kolva Kolvadesk";
  // The creator is stored as UTF-16 with the low byte first, so each ASCII character is followed
  // by a zero byte. Its 15 characters take 30 bytes, and the zero fill is checked from 8 + 30 on.
  for (std::size_t i = 0; i < creator.size(); ++i) {
    EXPECT_EQ(b[8 + 2 * i], static_cast<std::uint8_t>(creator[i]));
    EXPECT_EQ(b[9 + 2 * i], 0);
  }
  EXPECT_TRUE(std::all_of(b.begin() + 8 + 30, b.begin() + 65536, [](std::uint8_t c) { return c == 0; }));
  // The identifier owns the first 64 KiB only; the byte after it must keep the filler.
  EXPECT_EQ(b[65536], 0xCC);
  EXPECT_EQ(CVhdxIdentifier::Load(image.partition)->GetCreator(), u"Kolva Kolvadesk");
  image.file->bytes[3] = 'X';
  // The inner handler checks the message and throws again, so that EXPECT_THROW can check the
  // exception type as well.
  EXPECT_THROW(
      {
        try {
          CVhdxIdentifier::Load(image.partition);
        } catch (const std::exception& e) {
          EXPECT_THAT(e.what(), HasSubstr("VHDx:CVhdxIdentifier.read: Bad file identifier signature"));
          throw;
        }
      },
      exc::runtime_exc_t);
}

}  // namespace vhdx_header_test
