// SPDX-License-Identifier: GPL-3.0-or-later
// Whole file transfers, file operations and faults against the fake NFC host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/synch/stop_evt.h"
#include "core/synch/stop_evt_collection.h"
#include "net/tcp_connection.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"
#include "tests/vsphere/nfc/nfc_host_peer.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/authd_login.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_file_ops.h"
#include "vsphere/nfc/nfc_file_transfer.h"

namespace nfc_file_transfer_host_test {

using nfc_test::lines_of;

// Runs NFC client sessions against a separate host process and compares what lands in memory or on
// disk with what was sent. host_session_t holds the state of a test: it shortens the client's
// waits, makes a temporary folder, starts the host on that folder and logs in. A test then drives
// downloads, uploads or file operations over that one connection and looks at the folder, the
// host's output or the exception's lines. Lines are ordered innermost first, so front() is the
// cause and back() the outermost context.
std::string random_bytes(std::size_t size) {
  std::string data(size, '\0');
  // Seeding with the size makes the data repeatable: a failing size gives the same bytes on the
  // next run.
  std::mt19937_64 random(size);
  // Only whole 8-byte words are filled; for 3145733 bytes the last 5 stay zero.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&data[i], &v, 8);
  }
  return data;
}

// Binary mode keeps Windows from rewriting newline bytes. The stream closes on return, before the
// host is asked for the file.
void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct host_session_t {
  explicit host_session_t(std::vector<std::string> switches = {}, int waitSeconds = 2)
      : waits(waitSeconds), host(with_root(switches, dir.path())) {
    // This has to wait for the constructor body: the port and the certificate digest come from the
    // host that was just started.
    tcp = nfc::open_nfc_session_with_ticket("127.0.0.1", host.port(), "ticket-1", "nfc", host.thumbprint());
  }
  static std::vector<std::string> with_root(std::vector<std::string> switches, const std::string& root) {
    switches.insert(switches.end(), {"--root", root});
    return switches;
  }
  // Opens a new session on the shared connection. The session's destructor runs on return and on a
  // throw alike, so a test can start another download after a failed one.
  std::string download(const std::string& path) {
    nfc::file::file_download_session_t session(path, tcp);
    std::string data;
    std::vector<std::uint8_t> chunk;
    while (session.read_next_chunk(chunk)) data.append(chunk.begin(), chunk.end());
    EXPECT_EQ(data.size(), session.get_expected_size());
    return data;
  }

  // Members are built in this order and destroyed in reverse. The waits must be short before the
  // login, the folder must exist before the host receives its path, and the connection must go
  // before the host and its folder.
  nfc_test::short_nfc_waits_t waits;
  testsupport::temp_dir_t dir;
  nfc_test::nfc_host_t host;
  std::shared_ptr<net::tcp::tcp_connection_t> tcp;
};

void round_trip(host_session_t& s, std::size_t size) {
  const std::string data = random_bytes(size);
  write_file(s.dir / "served.bin", data);
  EXPECT_TRUE(testsupport::same_bytes(s.download("served.bin"), data)) << size;
  {
    nfc::file::file_upload_session_t upload("stored.bin", data.size(), s.tcp);
    // For 3145733 bytes this sends three chunks of 1048576 and one of 5. For an empty file the
    // loop does not run and finish() alone completes the upload.
    for (std::size_t at = 0; at < data.size(); at += 1 << 20) {
      upload.write_chunk(data.data() + at, std::min<std::size_t>(1 << 20, data.size() - at));
    }
    upload.finish();
  }
  EXPECT_TRUE(testsupport::same_bytes(read_file(s.dir / "stored.bin"), data)) << size;
  // An empty stored file and a missing one read the same, so the host's own line is what confirms
  // the zero-byte upload.
  EXPECT_TRUE(s.host.wait_for("uploaded stored.bin " + std::to_string(size) + " " + std::to_string(size)));
}

TEST(NfcHostTransferTest, FilesTravelByteEqualBothWays) {
  host_session_t s;
  // Both sizes use one connection, so the second round also needs the first one's sessions to have
  // ended properly.
  round_trip(s, 0);
  round_trip(s, (3 << 20) + 5);
}

TEST(NfcHostTransferSlowTest, LargeFileTravelsByteEqualBothWays) {
  host_session_t s;
  round_trip(s, std::size_t{64} << 20);
}

TEST(NfcHostTransferTest, TrailerIsDroppedAndAnEarlyDropStillEndsTheSession) {
  host_session_t s({"--header-trailer", "5"});
  write_file(s.dir / "f", random_bytes(3 << 20));
  {
    nfc::file::file_download_session_t session("f", s.tcp);
    std::vector<std::uint8_t> chunk;
    // Were the 5 bytes after the header left unread, they would be taken for the start of the next
    // message and this read would fail.
    ASSERT_TRUE(session.read_next_chunk(chunk));
    EXPECT_EQ(chunk.size(), 1u << 20);
  }
  // The session went out of scope after one of three chunks; its destructor alone has to bring the
  // host to the end of the session.
  EXPECT_TRUE(s.host.wait_for("session end")) << s.host.output();
}

TEST(NfcHostTransferTest, FileOperationsChangeTheFolder) {
  host_session_t s;
  write_file(s.dir / "old", "x");
  nfc::file::create_folder("made", s.tcp);
  nfc::file::rename_file("old", "made/new", s.tcp);
  EXPECT_EQ(read_file(s.dir / "made/new"), "x");
  nfc::file::delete_file("made/new", s.tcp);
  EXPECT_FALSE(std::ifstream(s.dir / "made/new").good());
  // A refusal: the file is gone now.
  try {
    nfc::file::delete_file("made/new", s.tcp);
    ADD_FAILURE() << "deleted twice";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e).front(), "The NFC server failed to execute the specified command.");
  }
  // The refusal's bytes were taken: the session goes on.
  nfc::file::create_folder("again", s.tcp);
}

TEST(NfcHostTransferTest, AFileOperationTheHostTricklesEndsAtItsDeadline) {
  // Each wait may last a second; the answer comes a byte every 50 ms, 13 s in all (both stretched alike).
  host_session_t s({"--trickle-ops", std::to_string(50 * testsupport::slowdown())}, 1);
  // The limit covers the whole answer, not one wait. With a wait of 1000 ms it is 4000 ms; bytes
  // arriving every 50 ms keep any single wait from running out.
  const std::int64_t limitMs = std::int64_t{testsupport::bound_ms(1)} * 4;
  const auto start = std::chrono::steady_clock::now();
  // Stays empty if nothing is thrown, which then fails the comparison below.
  std::vector<std::string> lines;
  try {
    nfc::file::delete_file("f", s.tcp);
  } catch (const ::exc::exc_base_t& e) {
    lines = lines_of(e);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(lines, (std::vector<std::string>{"The NFC host [127.0.0.1] did not complete its answer to a file "
                                             "operation within [" +
                                                 std::to_string(limitMs) + "] ms.",
                                             "Failed to delete NFC file [f]."}));
  EXPECT_GE(took, std::chrono::milliseconds(limitMs));
  EXPECT_LT(took, std::chrono::milliseconds(limitMs) + testsupport::seconds_bound(3));
}

TEST(NfcHostTransferTest, AStopEventEndsAFileOperationWithinASecond) {
  // The answer would take about 13 s and the waits are 20 s long, so only the stop event can end
  // the call within the bound checked below.
  host_session_t s({"--trickle-ops", "50"}, 20);
  const auto stop = std::make_shared<synch::CStopEvt>("The test stops the file operation.");
  synch::CStopEvtCollection::Instance()->Register(stop);
  std::thread signaller([stop] {
    // Gives the rename time to send its request and start waiting for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop->Signal();
  });
  const auto start = std::chrono::steady_clock::now();
  std::string first;
  bool tagged = false;
  try {
    nfc::file::rename_file("a", "b", s.tcp);
  } catch (const ::exc::exc_base_t& e) {
    first = e.get_first_msg();
    tagged = e.get_attrs().has_tag(synch::kStoppedOperationTag);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // A std::thread destroyed while still joinable terminates the process, so the join comes before
  // the checks.
  signaller.join();
  synch::CStopEvtCollection::Instance()->Remove();
  EXPECT_EQ(first, "The test stops the file operation.");
  EXPECT_TRUE(tagged);
  EXPECT_LT(took, std::chrono::milliseconds(300) + testsupport::seconds_bound(2));
}

struct host_fault_t {
  const char* name;
  std::vector<std::string> switches;
  std::string first;
  // True where the exception must be nfc_busy_exc_t; the outermost line is then not compared.
  bool busy;
};

class NfcHostFaultTest : public testing::TestWithParam<host_fault_t> {};

TEST_P(NfcHostFaultTest, DownloadFailsWithItsText) {
  const auto& c = GetParam();
  host_session_t s(c.switches);
  // These 2097152 bytes are the size that the EarlyEnd and LateEnd messages below are built on.
  write_file(s.dir / "f", random_bytes(2 << 20));
  try {
    s.download("f");
    ADD_FAILURE() << "downloaded";
  } catch (const nfc::exc::nfc_exc_t& e) {
    const auto lines = lines_of(e);
    EXPECT_EQ(lines.front(), c.first) << e.what();
    // Compared in both directions: a case that is not busy must not raise the busy class either.
    EXPECT_EQ(dynamic_cast<const nfc::exc::nfc_busy_exc_t*>(&e) != nullptr, c.busy);
    if (!c.busy) {
      EXPECT_EQ(lines.back().rfind("Failed to retrieve next FILE_PUT message. File path: [f].", 0), 0u) << e.what();
    }
  }
}

// One extra byte, announced or sent, turns 2097152 into 2097153 on that side only. The cut at
// 1000000 falls before the first 1048576-byte chunk is complete. The invalid magic 2882400170 is
// 0xABCDEFAA, one below the valid value.
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcHostFaultTest,
    testing::Values(
        host_fault_t{"CutMidChunk", {"--cut-after", "1000000"}, "Channel closed by the remote peer.", false},
        host_fault_t{"Silent", {"--silent"}, "NFC server [127.0.0.1] is busy.", true},
        host_fault_t{"WrongMagic", {"--bad-magic"}, "Protocol violation, magic invalid: [2882400170].", false},
        host_fault_t{"EarlyEnd",
                     {"--announce-extra", "1"},
                     "The NFC server ended the file before the size it announced. Announced: [2097153]. "
                     "Received: [2097152].",
                     false},
        host_fault_t{"LateEnd",
                     {"--send-extra", "1"},
                     "The NFC server sent more data than the file size it announced. Announced: [2097152]. "
                     "Received: [2097153].",
                     false},
        host_fault_t{
            "Oversized", {"--oversized"}, "Length of the FILE_PUT payload is out of range: [4294967040].", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NfcHostTransferTest, LockedAndMissingFilesRaiseTheirClasses) {
  host_session_t s({"--locked", "vm.vmdk", "--missing", "gone.vmdk"});
  EXPECT_THROW(s.download("vm.vmdk"), nfc::exc::nfc_file_locked_exc_t);
  // The refused download must still end its session, because the next request goes over the same
  // connection.
  EXPECT_TRUE(s.host.wait_for("session end"));
  EXPECT_THROW(s.download("gone.vmdk"), nfc::exc::nfc_nodisk_exc_t);
}

}  // namespace nfc_file_transfer_host_test
