// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC disk session: its messages against literal bytes (scripted
// connection), its refusals, and whole sessions against the fake NFC host
// serving plain files as disks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/exc/rethrow.h"
#include "net/tcp_connection.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/vsphere/nfc/nfc_host_peer.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/authd_login.h"
#include "vsphere/nfc/disk/cache/nfc_caching_diskrw.h"
#include "vsphere/nfc/disk/nfc_disk_geometry.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc_disk_session_test {

using nfc_test::lines_of;
using nfc_test::scripted_connection_t;

std::string le(std::uint64_t value, std::size_t width) {
  std::string bytes(width, '\0');
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A 264-byte block: the type, then raw field bytes at their offsets.
std::string block(std::uint32_t type, const std::vector<std::pair<std::size_t, std::string>>& fields = {}) {
  std::string b(264, '\0');
  b.replace(0, 4, le(type, 4));
  for (const auto& [offset, bytes] : fields) b.replace(offset, bytes.size(), bytes);
  return b;
}

std::string open_reply(std::uint64_t size, std::uint32_t sectorSize = 512) {
  return block(22, {{4, le(size, 8)}, {12, le(sectorSize, 4)}, {16, le(1023, 4)}, {20, le(255, 4)}, {24, le(63, 4)}});
}

const std::uint64_t disk_size = 0x123456789A00ull;  // 9 bytes wide in hex, a whole number of sectors

std::string user_text(const std::exception& e) { return ::exc::get_user_text(e); }

TEST(NfcDiskGeometryTest, IsZeroUntilLoadedAndTakesTheReplyFieldsAsTheyAre) {
  nfc::disk::nfc_disk_geometry_t geometry;
  EXPECT_EQ(geometry.disk_size(), 0u);
  EXPECT_EQ(geometry.bytes_per_sector() + geometry.cylinders() + geometry.heads() + geometry.sectors_per_track(), 0u);
  // The size sits at offset 4, not 8-aligned; the record refuses nothing itself.
  nfc::nfc_msg_t reply;
  const std::string bytes = block(
      22, {{4, le(0x0807060504030201ull, 8)}, {12, le(4096, 4)}, {16, le(7, 4)}, {20, le(9, 4)}, {24, le(11, 4)}});
  std::memcpy(reply.data(), bytes.data(), bytes.size());
  geometry.load_from_reply(reply);
  EXPECT_EQ(geometry.disk_size(), 0x0807060504030201ull);
  EXPECT_EQ(geometry.bytes_per_sector(), 4096u);
  EXPECT_EQ(geometry.cylinders(), 7u);
  EXPECT_EQ(geometry.heads(), 9u);
  EXPECT_EQ(geometry.sectors_per_track(), 11u);
}

struct open_case_t {
  const char* name;
  bool readOnly;
  std::uint32_t flags;
};

class NfcDiskOpenBytesTest : public testing::TestWithParam<open_case_t> {};

TEST_P(NfcDiskOpenBytesTest, SendsThePathWithItsNulAndTakesTheGeometry) {
  const std::string path = "[datastore1] vm-folder/disk-0000001.vmdk";  // 40 bytes
  ASSERT_EQ(path.size(), 40u);
  auto connection = std::make_shared<scripted_connection_t>(open_reply(disk_size) + block(24));
  log_capture_t log;
  {
    nfc::disk::nfc_diskrw_session_t session(path, connection, GetParam().readOnly);
    const auto& geometry = session.get_geometry();
    EXPECT_EQ(geometry.disk_size(), disk_size);
    EXPECT_EQ(geometry.bytes_per_sector(), 512u);
    EXPECT_EQ(geometry.cylinders(), 1023u);
    EXPECT_EQ(geometry.heads(), 255u);
    EXPECT_EQ(geometry.sectors_per_track(), 63u);
  }
  EXPECT_EQ(connection->output(),
            block(21, {{4, le(41, 4)}, {8, le(GetParam().flags, 4)}}) + path + std::string(1, '\0') + block(24));
  const std::string text = log.text();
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
  const std::uint64_t offset = 0x100000200ull;
  auto connection = std::make_shared<scripted_connection_t>(open_reply(disk_size) + block(23) + block(23) + "xyz" +
                                                            block(23) + "rest");
  nfc::disk::nfc_diskrw_session_t session("d", connection, false);
  const std::size_t opened = connection->output().size();
  session.write(offset, "abc", 3);
  char buffer[3] = {};
  session.read(offset, buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "xyz");
  // A read of nothing sends its header, takes the reply and reads no data.
  session.read(offset, nullptr, 0);
  EXPECT_EQ(connection->remaining(), "rest");
  EXPECT_EQ(connection->output().substr(opened), block(23, {{4, le(1, 4)}, {8, le(offset, 8)}, {16, le(3, 4)}}) +
                                                     "abc" +
                                                     block(23, {{4, le(0, 4)}, {8, le(offset, 8)}, {16, le(3, 4)}}) +
                                                     block(23, {{4, le(0, 4)}, {8, le(offset, 8)}, {16, le(0, 4)}}));
}

TEST(NfcDiskIoBytesTest, WritesUpToTheCacheStepGoOutInOnePieceWithTheirRequest) {
  // Sent apart, a small write waits for the host's delayed acknowledgement
  // of its request before it leaves.
  const struct {
    std::uint64_t size;
    int pieces;
  } cases[] = {{0, 1}, {512, 1}, {131072, 1}, {131073, 2}};
  for (const auto& c : cases) {
    auto connection = std::make_shared<scripted_connection_t>(open_reply(disk_size) + block(23));
    nfc::disk::nfc_diskrw_session_t session("d", connection, false);
    const std::size_t opened = connection->output().size();
    const int writes = connection->m_writes;
    const std::string data(c.size, 'w');
    session.write(4096, data.data(), data.size());
    EXPECT_EQ(connection->m_writes - writes, c.pieces) << c.size;
    EXPECT_EQ(connection->output().substr(opened),
              block(23, {{4, le(1, 4)}, {8, le(4096, 8)}, {16, le(c.size, 4)}}) + data)
        << c.size;
  }
}

// Two regions, 0x1122334455667788 + "hello" and 512 + 300 bytes of a pattern.
std::vector<nfc::disk::multiwrite_region_t> two_regions(const std::string& pattern) {
  return {{0x1122334455667788ull, 5, "hello"}, {512, pattern.size(), pattern.data()}};
}

std::string pattern_bytes() {
  std::string p(300, '\0');
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i % 7 == 0 ? i : 'a');
  return p;
}

TEST(NfcMultiwriteTest, RawPayloadHoldsEachRegionAfterItsHeader) {
  const std::string pattern = pattern_bytes();
  const auto payload = nfc::disk::build_multiwrite_payload(false, two_regions(pattern));
  const std::string expected = std::string(1, '\0') + le(0x1122334455667788ull, 8) + le(5, 4) + le(5, 4) + "hello" +
                               le(512, 8) + le(300, 4) + le(300, 4) + pattern;
  EXPECT_EQ(std::string(payload.begin(), payload.end()), expected);
  const auto empty = nfc::disk::build_multiwrite_payload(true, {});
  EXPECT_EQ(std::string(empty.begin(), empty.end()), std::string(1, '\1'));
}

TEST(NfcMultiwriteTest, CompressedRegionsInflateToTheirBytesAndTheMessageAnnouncesThePayload) {
  const std::string pattern = pattern_bytes();
  const auto payload = nfc::disk::build_multiwrite_payload(true, two_regions(pattern));
  const std::string bytes(payload.begin(), payload.end());
  ASSERT_EQ(bytes[0], '\1');
  std::size_t at = 1;
  for (const auto& region : two_regions(pattern)) {
    ASSERT_LE(at + 16, bytes.size());
    EXPECT_EQ(bytes.substr(at, 8), le(region.offset, 8));
    EXPECT_EQ(bytes.substr(at + 8, 4), le(region.length, 4));
    std::uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + at + 12, 4);
    ASSERT_LE(at + 16 + stored, bytes.size());
    const std::string inflated =
        testsupport::run_python_fixture("zlib_oracle.py", bytes.substr(at + 16, stored), "decompress zlib");
    EXPECT_EQ(inflated, std::string(static_cast<const char*>(region.data), region.length));
    at += 16 + stored;
  }
  EXPECT_EQ(at, bytes.size());

  auto connection = std::make_shared<scripted_connection_t>(open_reply(disk_size) + block(39));
  nfc::disk::nfc_diskrw_session_t session("d", connection, false);
  const std::size_t opened = connection->output().size();
  session.multiwrite(true, two_regions(pattern));
  EXPECT_EQ(connection->output().substr(opened), block(39, {{4, le(1, 4)}, {16, le(bytes.size(), 4)}}) + bytes);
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
    nfc::disk::nfc_diskrw_session_t session("[ds] d.vmdk", connection, false);
    ADD_FAILURE() << "opened";
  } catch (const nfc::exc::nfc_exc_t& e) {
    const auto lines = lines_of(e);
    EXPECT_EQ(lines.front(), GetParam().first) << e.what();
    EXPECT_EQ(lines.back(), "Cannot open NFC disk. Disk path: [[ds] d.vmdk].");
  }
}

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
    session.read(0, nullptr, 1ull << 32);
    ADD_FAILURE() << "read";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e).front(), "The data to read does not fit an NFC disk request: [4294967296] bytes.");
  }
  EXPECT_EQ(connection->output().size(), opened);
}

// --- against the fake host ---------------------------------------------------

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string data(size, '\0');
  std::mt19937_64 random(seed);
  for (auto& c : data) c = static_cast<char>(random());
  return data;
}

struct disk_host_t {
  explicit disk_host_t(std::vector<std::string> switches = {}) : host(with_root(std::move(switches), dir.path())) {
    tcp = nfc::open_nfc_session_with_ticket("127.0.0.1", host.port(), "ticket-1", "nfc", host.thumbprint());
  }
  static std::vector<std::string> with_root(std::vector<std::string> switches, const std::string& root) {
    switches.insert(switches.end(), {"--root", root});
    return switches;
  }
  std::string disk_bytes() const { return testsupport::read_file(dir / "disk.vmdk"); }

  nfc_test::short_nfc_waits_t waits{5};
  testsupport::temp_dir_t dir;
  nfc_test::nfc_host_t host;
  std::shared_ptr<net::tcp::tcp_connection_t> tcp;
};

TEST(NfcDiskHostTest, ReadsAndWritesEqualTheFileBytes) {
  disk_host_t h;
  std::string model = random_bytes(300 * 512, 1);
  testsupport::write_file(h.dir / "disk.vmdk", model);
  nfc::disk::nfc_diskrw_session_t session("disk.vmdk", h.tcp, false);
  EXPECT_EQ(session.get_geometry().disk_size(), model.size());
  std::string part(1000, '\0');
  session.read(777, part.data(), part.size());
  EXPECT_TRUE(testsupport::same_bytes(part, model.substr(777, 1000)));

  const std::string written = random_bytes(70000, 2);
  session.write(5, written.data(), written.size());
  model.replace(5, written.size(), written);
  const std::string a = random_bytes(3000, 3);
  const std::string b = random_bytes(100, 4);
  session.multiwrite(true, {{100000, a.size(), a.data()}, {150000, b.size(), b.data()}});
  model.replace(100000, a.size(), a);
  model.replace(150000, b.size(), b);
  session.multiwrite(false, {{1, 3, "raw"}});
  model.replace(1, 3, "raw");

  std::string whole(model.size(), '\0');
  session.read(0, whole.data(), whole.size());
  EXPECT_TRUE(testsupport::same_bytes(whole, model));
  session.close();
  EXPECT_TRUE(testsupport::same_bytes(h.disk_bytes(), model));
  EXPECT_TRUE(h.host.wait_for("disk multiwrite 2")) << h.host.output();
}

TEST(NfcDiskHostTest, MissingDiskRaisesNoDiskUnderTheOpenLine) {
  disk_host_t h;
  try {
    nfc::disk::nfc_diskrw_session_t session("[ds] gone.vmdk", h.tcp, true);
    ADD_FAILURE() << "opened";
  } catch (const nfc::exc::nfc_nodisk_exc_t& e) {
    EXPECT_EQ(lines_of(e).back(), "Cannot open NFC disk. Disk path: [[ds] gone.vmdk].");
  }
  EXPECT_TRUE(h.host.wait_for("disk open \\[ds\\] gone.vmdk 12")) << h.host.output();
}

TEST(NfcDiskHostTest, OpenReplyToAWriteFailsUnderTheWriteLine) {
  disk_host_t h({"--open-reply-to-write"});
  testsupport::write_file(h.dir / "disk.vmdk", std::string(4096, 'z'));
  nfc::disk::nfc_diskrw_session_t session("disk.vmdk", h.tcp, false);
  try {
    session.write(512, "abc", 3);
    ADD_FAILURE() << "written";
  } catch (const nfc::exc::nfc_exc_t& e) {
    const auto lines = lines_of(e);
    EXPECT_EQ(lines.front(), "Received unexpected message [22] from server.");
    EXPECT_EQ(lines.back(),
              "Cannot write data to the NFC disk. Disk path: [disk.vmdk]. Disk offset: [512]. Size of data: [3]. Disk "
              "size: [4096].");
  }
}

TEST(NfcDiskHostTest, ClosedSessionClosesOnceAndRefusesReads) {
  disk_host_t h;
  testsupport::write_file(h.dir / "disk.vmdk", std::string(4096, 'z'));
  nfc::disk::nfc_diskrw_session_t session("disk.vmdk", h.tcp, false);
  session.close();
  session.close();
  char byte = 0;
  try {
    session.read(10, &byte, 1);
    ADD_FAILURE() << "read after close";
  } catch (const ::exc::runtime_exc_t& e) {
    const auto lines = lines_of(e);
    EXPECT_EQ(lines.front(),
              "NFC connection is closed. This can happen either because of uninitialized NFC connection or disk "
              "operations were completed.");
    EXPECT_EQ(lines.back(),
              "Cannot retrieve data from the NFC disk. Disk path: [disk.vmdk]. Disk offset: [10]. Size of requested "
              "data: [1]. Disk size: [4096].");
  }
  // One close reached the host; the connection still serves a new session.
  nfc::disk::nfc_diskrw_session_t again("disk.vmdk", h.tcp, true);
  again.read(0, &byte, 1);
  EXPECT_EQ(byte, 'z');
  const std::string out = h.host.output();
  EXPECT_EQ(out.find("disk close"), out.rfind("disk close")) << out;
}

TEST(NfcDiskHostTest, CachedSmallWritesReachTheFileAfterAFlush) {
  disk_host_t h;
  std::string model = random_bytes(1000 * 512 + 512, 5);
  testsupport::write_file(h.dir / "disk.vmdk", model);
  auto session = std::make_shared<nfc::disk::nfc_diskrw_session_t>("disk.vmdk", h.tcp, false);
  nfc::disk::cache::nfc_caching_diskrw_t cache(session);
  std::mt19937_64 random(6);
  for (int i = 0; i < 30; ++i) {
    const std::uint64_t size = 1 + random() % 9000;
    const std::uint64_t offset = random() % (model.size() - size);
    const std::string data = random_bytes(size, 100 + i);
    cache.write(offset, data.data(), size);
    model.replace(offset, size, data);
    std::string back(size, '\0');
    cache.read(offset, back.data(), size);
    ASSERT_TRUE(testsupport::same_bytes(back, data)) << i;
  }
  cache.flush();
  session->close();
  EXPECT_TRUE(testsupport::same_bytes(h.disk_bytes(), model));
}

}  // namespace nfc_disk_session_test
