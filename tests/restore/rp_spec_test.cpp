// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/rp_spec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/io/mem_stream.h"
#include "tests/logging/log_capture.h"
#include "tests/logging/log_lines.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace rp_spec_test {

using restore::CRPSpec;
using stglib::CStgItemPath;
using stglib::CStgPath;
using testing::HasSubstr;
using testsupport::what_of;

using bytes_t = std::vector<std::uint8_t>;

// The layout written down field by field: little-endian u32 counts and lengths, texts without a terminator.
void PutU32(bytes_t& bytes, std::uint32_t value) {
  // Takes the lowest byte first whatever the byte order of the machine: 0x00000101 becomes 01 01
  // 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutCounted(bytes_t& bytes, const std::string& text) {
  PutU32(bytes, static_cast<std::uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
}

io::binary_stream_tt StreamOver(const bytes_t& bytes) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  // An empty vector may give a null data pointer, so nothing is written for it and the device
  // simply stays empty.
  if (!bytes.empty()) device->Write(bytes.data(), bytes.size());
  // Writing leaves the position at the end; without going back to the start, the first read would
  // find no bytes.
  device->seek(0);
  return io::binary_stream_tt(device);
}

bytes_t Serialized(const CRPSpec& spec) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  io::binary_stream_tt stream(device);
  spec.Serialize(stream);
  return bytes_t(device->get_buffer()->begin(), device->get_buffer()->end());
}

// Takes at most `limit` bytes in all, then nothing.
class short_dev_t : public io::io_dev_t {
 public:
  explicit short_dev_t(std::uint64_t limit) : m_left(limit) {}
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  std::uint64_t Write(const void*, std::uint64_t size) override {
    // Takes what still fits and reports that number, as a device that fills up would. With 5 bytes
    // left, a write of 4 is taken whole and the next write of 4 returns 1.
    const std::uint64_t taken = std::min(size, m_left);
    m_left -= taken;
    return taken;
  }

 private:
  std::uint64_t m_left;
};

// Checks the two directions separately against bytes put together by hand. Deserialize reads those
// bytes and not the output of Serialize, so a mistake made the same way in both methods cannot
// cancel itself out.
TEST(RPSpec, BinaryFormIsTheCountTheItemPathsAndTheFlag) {
  CStgItemPath first(CStgPath("/backups/JobD2024-01-02T100000.ksi"), "vm-1/disks");
  // Options are set on one path only to show that they are not written: the expected bytes have no
  // place for them, and the path read back has none.
  first.SetOptions({{"key", "value"}});
  const CStgItemPath second(CStgPath("nfs3://server/backups/JobD2024-01-01T100000.ksf"), "");
  CRPSpec spec({first, second});
  spec.SetForceExport(true);

  bytes_t expected;
  PutU32(expected, 2);
  PutCounted(expected, "HostFS");
  PutCounted(expected, "/backups/JobD2024-01-02T100000.ksi");
  PutCounted(expected, "vm-1/disks");
  // The prefix before \"://\" is stored as the platform and left out of the path text, while the
  // first path, which has no prefix, is stored under HostFS.
  PutCounted(expected, "nfs3");
  PutCounted(expected, "server/backups/JobD2024-01-01T100000.ksf");
  PutCounted(expected, "");
  PutU32(expected, 1);
  EXPECT_TRUE(testsupport::same_bytes(Serialized(spec), expected));

  io::binary_stream_tt input = StreamOver(expected);
  const std::shared_ptr<CRPSpec> back = CRPSpec::Deserialize(input);
  ASSERT_EQ(back->GetItemPaths().size(), 2u);
  EXPECT_EQ(back->GetItemPaths()[0].GetStgPath().GetPath(), "/backups/JobD2024-01-02T100000.ksi");
  EXPECT_EQ(back->GetItemPaths()[0].GetInnerPath(), "vm-1/disks");
  EXPECT_TRUE(back->GetItemPaths()[0].GetOptions().empty()) << "options are not part of the binary form";
  EXPECT_EQ(back->GetItemPaths()[1].GetStgPath().GetPlatform(), "nfs3");
  EXPECT_EQ(back->GetItemPaths()[1].GetInnerPath(), "");
  EXPECT_TRUE(back->IsForceExport());
}

TEST(RPSpec, EmptySpecificationIsEightBytesAndOnlyOneSetsTheFlag) {
  CRPSpec empty({});
  EXPECT_FALSE(empty.IsForceExport());
  // Four bytes for the count of zero paths and four for the cleared flag.
  EXPECT_EQ(Serialized(empty), (bytes_t{0, 0, 0, 0, 0, 0, 0, 0}));

  struct flag_case_t {
    std::uint32_t stored;
    bool set;
  };
  // Only a stored value of exactly 1 sets the flag. 0x00000101 catches a reader that looks at the
  // lowest byte alone, and 2 and 0xFFFFFFFF catch one that takes any nonzero value as set.
  for (const flag_case_t c : {flag_case_t{0, false}, flag_case_t{1, true}, flag_case_t{2, false},
                              flag_case_t{0x00000101, false}, flag_case_t{0xFFFFFFFF, false}}) {
    bytes_t bytes;
    PutU32(bytes, 0);
    PutU32(bytes, c.stored);
    io::binary_stream_tt input = StreamOver(bytes);
    EXPECT_EQ(CRPSpec::Deserialize(input)->IsForceExport(), c.set) << c.stored;
  }
}

TEST(RPSpec, ShortWritesAndReadsFailWithTheSpecificationsLine) {
  CRPSpec spec({CStgItemPath(CStgPath("/b/x.ksf"), "vm")});
  spec.SetForceExport(true);
  const std::size_t size = Serialized(spec).size();
  // Cut in the count, in an item path and in the flag.
  for (const std::uint64_t limit : {std::uint64_t{2}, std::uint64_t{9}, std::uint64_t{size - 1}}) {
    io::binary_stream_tt stream(std::make_shared<short_dev_t>(limit));
    const std::string text = what_of([&] { spec.Serialize(stream); });
    EXPECT_THAT(text, HasSubstr("Failed to write value to the binary stream: written less bytes")) << limit;
    EXPECT_THAT(text, HasSubstr("Failed to serialize restore point specification.")) << limit;
  }

  const bytes_t whole = Serialized(spec);
  // Tries each proper prefix, from no bytes at all to one byte short, so a cut at a field boundary
  // has to fail just like one inside a field.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    io::binary_stream_tt input = StreamOver(bytes_t(whole.begin(), whole.begin() + cut));
    EXPECT_THAT(what_of([&] { CRPSpec::Deserialize(input); }),
                HasSubstr("Failed to de-serialize restore point specification."))
        << cut;
  }
  // Leaves two of the flag's four bytes, which fixes both numbers in the inner message.
  io::binary_stream_tt noFlag = StreamOver(bytes_t(whole.begin(), whole.end() - 2));
  EXPECT_THAT(what_of([&] { CRPSpec::Deserialize(noFlag); }),
              HasSubstr("Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."));
}

// A damaged count must not make the reader loop or allocate for items that cannot be there.
TEST(RPSpec, ACountTheBytesCannotHoldIsRefusedAtOnce) {
  bytes_t bytes;
  // The count announces 4294967295 paths, but only the four bytes of the flag follow it. The
  // message has to name the announced count, so the refusal comes from comparing it with the data
  // and not from running out of bytes while reading a path.
  PutU32(bytes, 0xFFFFFFFF);
  PutU32(bytes, 0);
  io::binary_stream_tt input = StreamOver(bytes);
  const std::string text = what_of([&] { CRPSpec::Deserialize(input); });
  EXPECT_THAT(text, HasSubstr("The record announces 4294967295 item paths"));
  EXPECT_THAT(text, HasSubstr("Failed to de-serialize restore point specification."));
}

// An empty specification still writes both braces. The first capture has its own scope so that it
// ends before the second starts and the line count below covers one call only.
TEST(RPSpec, LogWritesTheItemPathsBetweenBraces) {
  {
    log_capture_t log;
    CRPSpec({}).Log("Empty spec:");
    const std::string text = log.text();
    const auto header = text.find("Empty spec:");
    ASSERT_NE(header, std::string::npos);
    const auto open = text.find("{", header);
    // Each search starts where the last one matched, so the header, the opening brace and the
    // closing brace must come in that order.
    ASSERT_NE(open, std::string::npos);
    EXPECT_NE(text.find("}", open), std::string::npos);
  }
  log_capture_t log;
  CRPSpec({CStgItemPath(CStgPath("/b/2.ksi"), "vm"), CStgItemPath(CStgPath("/b/1.ksf"), "vm")}).Log("Spec:");
  const std::vector<std::string> lines = test::log_lines(log);
  // The header, the opening brace, two paths in the order they were given, and the closing brace.
  ASSERT_EQ(lines.size(), 5u) << log.text();
  EXPECT_THAT(lines[0], testing::EndsWith("Spec:"));
  EXPECT_THAT(lines[1], testing::EndsWith("{"));
  EXPECT_THAT(lines[2], testing::EndsWith("HostFS:///b/2.ksi[vm]"));
  EXPECT_THAT(lines[3], testing::EndsWith("HostFS:///b/1.ksf[vm]"));
  EXPECT_THAT(lines[4], testing::EndsWith("}"));
  // The item paths stand one step deeper than the braces around them.
  EXPECT_EQ(lines[1].substr(0, lines[1].size() - 1), lines[4].substr(0, lines[4].size() - 1));
  // Taking the known text off a line leaves the length of what stands before it. That part has to
  // be longer for a path than for a brace, whatever prefix the log puts on its lines.
  EXPECT_GT(lines[2].size() - std::string("HostFS:///b/2.ksi[vm]").size(), lines[1].size() - 1);
}

}  // namespace rp_spec_test
