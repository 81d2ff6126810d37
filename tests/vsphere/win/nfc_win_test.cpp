// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC client under wine against the fake NFC host a CTest step keeps on
// the Linux side (tests/fixtures/nfc_host.py, serving files of its folder):
// a ticket login pinned to the host's certificate, a file download and
// upload, and a disk session.
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/tcp_connection.h"
#include "tests/support/bytes.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/temp_dir.h"
#include "vsphere/nfc/authd_login.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_file_transfer.h"
#include "vsphere/wait_seam.h"

namespace nfc_win_test {

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(engine());
  return bytes;
}

std::string host_file(const std::string& name) { return testsupport::kept_peer_dir("nfc_host") + "/" + name; }

// The SHA-1 digest openssl printed for the host's certificate ("SHA1 Fingerprint=AB:CD:...").
std::string host_thumbprint() {
  const std::string line = testsupport::read_file(host_file("thumbprint.txt"));
  const auto equal = line.find('=');
  std::string value = equal == std::string::npos ? std::string() : line.substr(equal + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

class WinNfcTest : public testing::Test {
 protected:
  void SetUp() override {
    auto times = kolvavi::get_wait_times();
    times.nfcWaitMs = 20000;
    times.nfcPauseMs = 10;
    m_previous = kolvavi::set_wait_times(times);
    const std::string thumbprint = host_thumbprint();
    ASSERT_FALSE(thumbprint.empty());
    tcp = nfc::open_nfc_session_with_ticket("127.0.0.1", testsupport::kept_peer_port("nfc_host"), "ticket-1", "nfc",
                                            thumbprint);
  }
  void TearDown() override { kolvavi::set_wait_times(m_previous); }

  std::shared_ptr<net::tcp::tcp_connection_t> tcp;

 private:
  kolvavi::wait_times_t m_previous;
};

TEST_F(WinNfcTest, AFileOfFourMebibytesDownloadsAndUploadsByteEqual) {
  const std::string data = random_bytes((std::size_t{4} << 20) + 7, 1);
  testsupport::write_file(host_file("win-served.bin"), data);
  std::string downloaded;
  {
    nfc::file::file_download_session_t session("win-served.bin", tcp);
    EXPECT_EQ(session.get_expected_size(), data.size());
    std::vector<std::uint8_t> chunk;
    while (session.read_next_chunk(chunk)) downloaded.append(chunk.begin(), chunk.end());
  }
  EXPECT_TRUE(testsupport::same_bytes(downloaded, data));

  {
    nfc::file::file_upload_session_t upload("win-stored.bin", data.size(), tcp);
    for (std::size_t at = 0; at < data.size(); at += 1 << 20)
      upload.write_chunk(data.data() + at, std::min<std::size_t>(1 << 20, data.size() - at));
    upload.finish();
  }
  // The host wrote the file on the Linux side.
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(host_file("win-stored.bin")), data));
}

TEST_F(WinNfcTest, ADiskSessionWritesAndReadsBackAMebibyteAtAnOddSector) {
  std::string model = random_bytes(std::size_t{4} << 20, 2);
  testsupport::write_file(host_file("win-disk.vmdk"), model);
  nfc::disk::nfc_diskrw_session_t session("win-disk.vmdk", tcp, false);
  EXPECT_EQ(session.get_geometry().disk_size(), model.size());

  const std::uint64_t offset = std::uint64_t{1001} * 512;
  const std::string written = random_bytes(std::size_t{1} << 20, 3);
  session.write(offset, written.data(), written.size());
  model.replace(offset, written.size(), written);
  std::string back(written.size(), '\0');
  session.read(offset, back.data(), back.size());
  EXPECT_TRUE(testsupport::same_bytes(back, written));
  session.close();
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(host_file("win-disk.vmdk")), model));
}

}  // namespace nfc_win_test
