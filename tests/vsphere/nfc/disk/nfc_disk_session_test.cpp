// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC disk session: its messages against literal bytes (scripted
// connection) and its refusals; nfc_disk_session_host_test.cpp has whole
// sessions against the fake NFC host.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/rethrow.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/vsphere/nfc/disk/disk_session_bytes.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/disk/cache/nfc_caching_diskrw.h"
#include "vsphere/nfc/disk/nfc_disk_geometry.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc_disk_session_test {

using nfc_test::lines_of;
using nfc_test::scripted_connection_t;

// Checks the messages of the NFC disk session byte for byte. A scripted connection holds the
// replies in the order the session will take them, and the output it records is compared with
// blocks built by hand. The constructor already sends the open request, so the tests of reads and
// writes note the output length after opening and compare only what follows it. Further cases feed
// replies with an unusable geometry, or ask for too large a count, and check the exception. The
// geometry record and the multiwrite payload are tested directly, without a connection.
std::string user_text(const std::exception& e) { return ::exc::get_user_text(e); }

TEST(NfcDiskGeometryTest, IsZeroUntilLoadedAndTakesTheReplyFieldsAsTheyAre) {
  nfc::disk::nfc_disk_geometry_t geometry;
  EXPECT_EQ(geometry.disk_size(), 0u);
  EXPECT_EQ(geometry.bytes_per_sector() + geometry.cylinders() + geometry.heads() + geometry.sectors_per_track(), 0u);
  // The size sits at offset 4, not 8-aligned; the record refuses nothing itself.
  nfc::nfc_msg_t reply;
  // The bytes of the size all differ, so one swapped or shifted changes the value. The size takes
  // offsets 4 to 11 and the next field starts at 12. The other four values differ too, so a field
  // read from its neighbour's place fails.
  const std::string bytes = block(
      22, {{4, le(0x0807060504030201ull, 8)}, {12, le(4096, 4)}, {16, le(7, 4)}, {20, le(9, 4)}, {24, le(11, 4)}});
  // The copy has no bound of its own, so the block must be no longer than the message.
  std::memcpy(reply.data(), bytes.data(), bytes.size());
  geometry.load_from_reply(reply);
  EXPECT_EQ(geometry.disk_size(), 0x0807060504030201ull);
  EXPECT_EQ(geometry.bytes_per_sector(), 4096u);
  EXPECT_EQ(geometry.cylinders(), 7u);
  EXPECT_EQ(geometry.heads(), 9u);
  EXPECT_EQ(geometry.sectors_per_track(), 11u);
}

// One open mode with the flags its request must carry at offset 8: 8 when writable and 12 when
// read-only, so read-only adds the bit of value 4.
struct open_case_t {
  const char* name;
  bool readOnly;
  std::uint32_t flags;
};

class NfcDiskOpenBytesTest : public testing::TestWithParam<open_case_t> {};

TEST_P(NfcDiskOpenBytesTest, SendsThePathWithItsNulAndTakesTheGeometry) {
  const std::string path = "[datastore1] vm-folder/disk-0000001.vmdk";  // 40 bytes
  // The request must announce 41, these 40 characters and the NUL. This stops the test if the path
  // is edited without that number.
  ASSERT_EQ(path.size(), 40u);
  // The second block answers the type 24 message that the session sends when it ends.
  auto connection = std::make_shared<scripted_connection_t>(open_reply(disk_size) + block(24));
  log_capture_t log;
  {
    // The inner scope destroys the session before the output is compared, because the closing
    // message leaves only then.
    nfc::disk::nfc_diskrw_session_t session(path, connection, GetParam().readOnly);
    const auto& geometry = session.get_geometry();
    EXPECT_EQ(geometry.disk_size(), disk_size);
    EXPECT_EQ(geometry.bytes_per_sector(), 512u);
    EXPECT_EQ(geometry.cylinders(), 1023u);
    EXPECT_EQ(geometry.heads(), 255u);
    EXPECT_EQ(geometry.sectors_per_track(), 63u);
  }
  // Expected order: the open header, the path with its NUL, then the closing message. The NUL is
  // built as a one-character string because a plain "\0" literal would append nothing.
  EXPECT_EQ(connection->output(),
            block(21, {{4, le(41, 4)}, {8, le(GetParam().flags, 4)}}) + path + std::string(1, '\0') + block(24));
  const std::string text = log.text();
  // Each piece is searched for on its own, so other log text around it does not matter, and
  // neither does the order, which the two comparisons after the loop check in part.
  for (const std::string& line :
       std::vector<std::string>{"NFC disk geometry", "{", "VMFS path:[" + path + "].",
                                "Disk size:[" + std::to_string(disk_size) + "].", "Bytes per sector: [512].",
                                "Cylinders number: [1023].", "Heads number: [255].", "Sectors per track: [63].", "}"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_LT(text.find("{"), text.find("Sectors per track: [63]."));
  EXPECT_LT(text.find("Sectors per track: [63]."), text.rfind("}"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NfcDiskOpenBytesTest,
                         testing::Values(open_case_t{"Writable", false, 8}, open_case_t{"ReadOnly", true, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NfcDiskIoBytesTest, ReadAndWriteHeadersCarryDirectionOffsetAndCount) {
  // This is 4 GiB plus 512. Cut to 32 bits it would become 0x200, so the test also shows that the
  // offset travels in eight bytes.
  const std::uint64_t offset = 0x100000200ull;
  // After the open reply come the write's reply, the read's reply with its three bytes, and the
  // empty read's reply. The last four bytes belong to nobody and must stay.
  auto connection = std::make_shared<scripted_connection_t>(open_reply(disk_size) + block(23) + block(23) + "xyz" +
                                                            block(23) + "rest");
  nfc::disk::nfc_diskrw_session_t session("d", connection, false);
  // Where the open request ends in the output; the comparison starts here.
  const std::size_t opened = connection->output().size();
  session.write(offset, "abc", 3);
  char buffer[3] = {};
  session.read(offset, buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
  // A read of nothing sends its header, takes the reply and reads no data.
  session.read(offset, nullptr, 0);
  EXPECT_EQ(connection->remaining(), "rest");
  // The word at offset 4 is 1 for a write and 0 for a read. The session is still alive at this
  // point, so no closing message is in the output yet.
  EXPECT_EQ(connection->output().substr(opened), block(23, {{4, le(1, 4)}, {8, le(offset, 8)}, {16, le(3, 4)}}) +
                                                     "abc" +
                                                     block(23, {{4, le(0, 4)}, {8, le(offset, 8)}, {16, le(3, 4)}}) +
                                                     block(23, {{4, le(0, 4)}, {8, le(offset, 8)}, {16, le(0, 4)}}));
}

TEST(NfcDiskIoBytesTest, WritesUpToTheCacheStepGoOutInOnePieceWithTheirRequest) {
  // Sent apart, a small write waits for the host's delayed acknowledgement
  // of its request before it leaves.
  const struct {
    // Sizes around the limit: 131072 bytes still share one connection write with their header, one
    // byte more makes two. A write of 0 bytes still sends its header.
    std::uint64_t size;
    int pieces;
  } cases[] = {{0, 1}, {512, 1}, {131072, 1}, {131073, 2}};
  for (const auto& c : cases) {
    auto connection = std::make_shared<scripted_connection_t>(open_reply(disk_size) + block(23));
    nfc::disk::nfc_diskrw_session_t session("d", connection, false);
    const std::size_t opened = connection->output().size();
    // Opening has already counted its own writes, so only the difference belongs to the call under
    // test.
    const int writes = connection->m_writes;
    const std::string data(c.size, 'w');
    session.write(4096, data.data(), data.size());
    EXPECT_EQ(connection->m_writes - writes, c.pieces) << c.size;
    // The split must not show in the stream: the bytes are the same for one piece or two.
    EXPECT_EQ(connection->output().substr(opened),
              block(23, {{4, le(1, 4)}, {8, le(4096, 8)}, {16, le(c.size, 4)}}) + data)
        << c.size;
  }
}


TEST(NfcMultiwriteTest, RawPayloadHoldsEachRegionAfterItsHeader) {
  const std::string pattern = pattern_bytes();
  const auto payload = nfc::disk::build_multiwrite_payload(false, two_regions(pattern));
  // The first byte follows the bool argument. Each region has a 16-byte header, eight bytes of
  // offset and the length twice, and then its data: 1 + 16 + 5 + 16 + 300 = 338 bytes, with no
  // padding after the five-byte region.
  const std::string expected = std::string(1, '\0') + le(0x1122334455667788ull, 8) + le(5, 4) + le(5, 4) + "hello" +
                               le(512, 8) + le(300, 4) + le(300, 4) + pattern;
  EXPECT_EQ(std::string(payload.begin(), payload.end()), expected);
  // Without regions the flag byte still goes out, here 1 for true.
  const auto empty = nfc::disk::build_multiwrite_payload(true, {});
  EXPECT_EQ(std::string(empty.begin(), empty.end()), std::string(1, '\1'));
}


struct refusal_t {
  const char* name;
  std::string reply;
  std::string first;
};

class NfcDiskOpenRefusalTest : public testing::TestWithParam<refusal_t> {};

TEST_P(NfcDiskOpenRefusalTest, FailsTheConstructorUnderTheOpenLine) {
  auto connection = std::make_shared<scripted_connection_t>(GetParam().reply);
  try {
    // When the constructor throws, the session's destructor does not run, so the script needs no
    // reply to a closing message.
    nfc::disk::nfc_diskrw_session_t session("[ds] d.vmdk", connection, false);
    ADD_FAILURE() << "opened";
  } catch (const nfc::exc::nfc_exc_t& e) {
    const auto lines = lines_of(e);
    // The cause stands first and the context added on the way out stands last.
    EXPECT_EQ(lines.front(), GetParam().first) << e.what();
    EXPECT_EQ(lines.back(), "Cannot open NFC disk. Disk path: [[ds] d.vmdk].");
  }
}

// 1 << 20 is 1048576, a multiple of both 512 and 4096, so the first case fails for its sector size
// alone. 1000 is 512 + 488 and fails for its size although the sector is right. The last case has
// type 1 where the open reply, type 22, is due.
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcDiskOpenRefusalTest,
    testing::Values(
        refusal_t{"SectorOf4096", open_reply(1 << 20, 4096),
                  "The NFC server reported a disk geometry that cannot be used. Bytes per sector: [4096]. Disk size: "
                  "[1048576]."},
        refusal_t{"SectorOfZero", open_reply(1 << 20, 0),
                  "The NFC server reported a disk geometry that cannot be used. Bytes per sector: [0]. Disk size: "
                  "[1048576]."},
        refusal_t{"SizeNoWholeSectors", open_reply(1000),
                  "The NFC server reported a disk geometry that cannot be used. Bytes per sector: [512]. Disk size: "
                  "[1000]."},
        refusal_t{"FileHeaderAnswer", block(1), "Received unexpected message [1] from server."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NfcDiskSessionTest, CountsBeyondThirtyTwoBitsAreRefusedBeforeSending) {
  auto connection = std::make_shared<scripted_connection_t>(open_reply(disk_size));
  nfc::disk::nfc_diskrw_session_t session("d", connection, false);
  const std::size_t opened = connection->output().size();
  try {
    // 1ull << 32 is one more than four bytes can hold; cut down it would ask for 0 bytes. The null
    // buffer is never reached because the count is refused first.
    session.read(0, nullptr, 1ull << 32);
    ADD_FAILURE() << "read";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e).front(), "The data to read does not fit an NFC disk request: [4294967296] bytes.");
  }
  EXPECT_EQ(connection->output().size(), opened);
}

}  // namespace nfc_disk_session_test
