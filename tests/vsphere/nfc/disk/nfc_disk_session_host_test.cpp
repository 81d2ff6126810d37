// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC disk session against references on the Linux side: its compressed
// multi-write against Python's zlib, and whole sessions against the fake NFC
// host serving plain files as disks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/tcp_connection.h"
#include "tests/support/bytes.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/vsphere/nfc/disk/disk_session_bytes.h"
#include "tests/vsphere/nfc/nfc_host_peer.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/authd_login.h"
#include "vsphere/nfc/disk/cache/nfc_caching_diskrw.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_exceptions.h"

namespace nfc_disk_session_test {

using nfc_test::lines_of;
using nfc_test::scripted_connection_t;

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
