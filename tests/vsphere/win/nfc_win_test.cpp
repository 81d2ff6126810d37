// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC client under wine against the fake NFC host a CTest step keeps on
// the Linux side (tests/fixtures/nfc_host.py, serving files of its folder):
// a ticket login pinned to the host's certificate, a file download and
// upload, and a disk session.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/tcp_connection.h"
#include "tests/support/bytes.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"
#include "tests/vsphere/win/kept_peers.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/authd_login.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_file_transfer.h"
#include "vsphere/wait_seam.h"

namespace nfc_win_test {

// Runs the NFC client's downloads, uploads and disk session against a host in another process and
// compares the bytes at both ends through that host's folder. Each test puts seeded data where the
// host reads it, then works over a ticket connection pinned with the thumbprint from the same
// folder. The wait times are shared settings, replaced for a scope and put back afterwards, so
// they have to be in place before a connection opens. Healthy transfers are checked byte for byte,
// while the parameterised test repeats a download on failing hosts and checks the error's text,
// its type and the time it took.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(engine());
  return bytes;
}

std::string host_file(const std::string& name, const std::string& host = "nfc_host") {
  return testsupport::kept_peer_dir(host) + "/" + name;
}

// The NFC client's waits, at most `waitMs`, while it lives.
class nfc_waits_t {
 public:
  explicit nfc_waits_t(std::int64_t waitMs) : m_previous(kolvavi::get_wait_times()) {
    // Starts from the current times, so the fields not set here keep their values.
    auto times = m_previous;
    times.nfcWaitMs = waitMs;
    times.nfcPauseMs = 10;
    kolvavi::set_wait_times(times);
  }
  ~nfc_waits_t() { kolvavi::set_wait_times(m_previous); }
  nfc_waits_t(const nfc_waits_t&) = delete;
  nfc_waits_t& operator=(const nfc_waits_t&) = delete;

 private:
  const kolvavi::wait_times_t m_previous;
};

// A ticket session on the kept host `host`, pinned to its certificate.
std::shared_ptr<net::tcp::tcp_connection_t> open_session(const std::string& host) {
  const std::string thumbprint = vspheretest::kept_thumbprint(host);
  // Stops here with the host's name, so that a missing thumbprint file does not turn into a login
  // attempt with an empty pin.
  if (thumbprint.empty()) throw std::runtime_error("no thumbprint of " + host);
  return nfc::open_nfc_session_with_ticket("127.0.0.1", testsupport::kept_peer_port(host), "ticket-1", "nfc",
                                           thumbprint);
}

class WinNfcTest : public testing::Test {
 protected:
  void SetUp() override { tcp = open_session("nfc_host"); }

  // Declared before tcp: the short waits apply when SetUp opens the connection, and are put back
  // only after the fixture has released its pointer to it.
  nfc_waits_t waits{20000};
  std::shared_ptr<net::tcp::tcp_connection_t> tcp;
};

TEST_F(WinNfcTest, AFileOfFourMebibytesDownloadsAndUploadsByteEqual) {
  // 4194304 + 7 = 4194311 bytes, so the data does not end on a mebibyte boundary and the last
  // piece is a short one.
  const std::string data = random_bytes((std::size_t{4} << 20) + 7, 1);
  testsupport::write_file(host_file("win-served.bin"), data);
  std::string downloaded;
  {
    // The scope ends the download session before the upload starts on the same connection.
    nfc::file::file_download_session_t session("win-served.bin", tcp);
    EXPECT_EQ(session.get_expected_size(), data.size());
    std::vector<std::uint8_t> chunk;
    while (session.read_next_chunk(chunk)) downloaded.append(chunk.begin(), chunk.end());
  }
  EXPECT_TRUE(testsupport::same_bytes(downloaded, data));

  {
    nfc::file::file_upload_session_t upload("win-stored.bin", data.size(), tcp);
    // Five calls: four of 1048576 bytes, then min(1048576, 7) = 7 for the tail. Together they make
    // up the size given to the constructor.
    for (std::size_t at = 0; at < data.size(); at += 1 << 20)
      upload.write_chunk(data.data() + at, std::min<std::size_t>(1 << 20, data.size() - at));
    upload.finish();
  }
  // The host wrote the file on the Linux side.
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(host_file("win-stored.bin")), data));
}

TEST_F(WinNfcTest, ADiskSessionWritesAndReadsBackAMebibyteAtAnOddSector) {
  // The expected image of the whole disk: it starts equal to the host's file, and the write below
  // is repeated in it.
  std::string model = random_bytes(std::size_t{4} << 20, 2);
  testsupport::write_file(host_file("win-disk.vmdk"), model);
  nfc::disk::nfc_diskrw_session_t session("win-disk.vmdk", tcp, false);
  EXPECT_EQ(session.get_geometry().disk_size(), model.size());

  // 1001 * 512 = 512512, a whole sector but no multiple of 4096. The write ends at 512512 +
  // 1048576 = 1561088, well inside the 4194304 bytes of the disk.
  const std::uint64_t offset = std::uint64_t{1001} * 512;
  const std::string written = random_bytes(std::size_t{1} << 20, 3);
  session.write(offset, written.data(), written.size());
  model.replace(offset, written.size(), written);
  // Sized beforehand, as read fills a buffer of the caller's.
  std::string back(written.size(), '\0');
  session.read(offset, back.data(), back.size());
  EXPECT_TRUE(testsupport::same_bytes(back, written));
  session.close();
  // Compares the whole file after the close, so a write that touched bytes outside its range fails
  // too, which reading back the range alone would not show.
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(host_file("win-disk.vmdk")), model));
}

struct host_fault_t {
  const char* name;
  const char* host;
  // The innermost line of the failure.
  std::string first;
  // Whether the failure has to be an nfc_busy_exc_t; false means that it must not be one.
  bool busy;
};

void PrintTo(const host_fault_t& c, std::ostream* out) { *out << c.name; }

class WinNfcFaultTest : public testing::TestWithParam<host_fault_t> {};

// A silent host times out, a payload beyond the bound is refused before
// anything is allocated, a cut connection ends the download.
TEST_P(WinNfcFaultTest, ADownloadFromAFailingHostEndsWithItsText) {
  const auto& c = GetParam();
  nfc_waits_t waits(2000);
  testsupport::write_file(host_file("f", c.host), random_bytes(std::size_t{2} << 20, 4));
  const auto tcp = open_session(c.host);
  // Taken after the login, so the bound below covers the download alone.
  const auto start = std::chrono::steady_clock::now();
  try {
    nfc::file::file_download_session_t session("f", tcp);
    std::vector<std::uint8_t> chunk;
    while (session.read_next_chunk(chunk)) {
    }
    ADD_FAILURE() << "downloaded";
  } catch (const nfc::exc::nfc_exc_t& e) {
    // The first line is compared with the innermost cause, so the texts that outer layers add do
    // not matter here.
    const std::vector<std::string> lines = nfc_test::lines_of(e);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.first) << e.what();
    EXPECT_EQ(dynamic_cast<const nfc::exc::nfc_busy_exc_t*>(&e) != nullptr, c.busy) << e.what();
  }
  // The 2000 ms are the wait set above, which the silent host uses up; the rest is leeway for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000) + testsupport::seconds_bound(5));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, WinNfcFaultTest,
    testing::Values(host_fault_t{"Silent", "nfc_silent", "NFC server [127.0.0.1] is busy.", true},
                    host_fault_t{"Oversized", "nfc_oversized",
                                 "Length of the FILE_PUT payload is out of range: [4294967040].", false},
                    host_fault_t{"CutMidChunk", "nfc_cut", "Channel closed by the remote peer.", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace nfc_win_test
