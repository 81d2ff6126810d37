// SPDX-License-Identifier: GPL-3.0-or-later
// The direct NFS session and its file against the scripted peer: access at
// opening, reads and writes in pieces, the reply checks, the retry policy's
// pauses and reconnections, and a late reply that must not pass for a
// later call's.
#include "nfs/disks/nfs_disk_file.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nfs/disks/nfs_direct_session.h"
#include "nfs/nfs_path.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"

namespace diskfiletest {

using testing::HasSubstr;
using testsupport::what_of;

// The peer's file: byte k is k mod 251.
std::vector<std::uint8_t> Pattern(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The offset is added before the modulo, so a piece from the middle matches the file:
  // Pattern(12345, n) starts with 46. As 251 is prime, data shifted by a power of two, such as
  // 4096, does not match.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return bytes;
}

// A line counts once however often it holds the text. Callers end a procedure number with a space
// so that "proc=1 " does not also match proc=14.
std::size_t CountOf(const std::vector<std::string>& calls, const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// This overload counts occurrences rather than lines. The search resumes one character further on,
// so overlapping matches count too: "aa" is found twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

constexpr std::uint64_t kFileSize = 1 << 20;

// The fixture replaces two process-wide hooks, the machine name and the retry pause. Pauses are
// recorded instead of slept, so tests can check the exact back-off without waiting for it.
class NfsDiskFile : public testing::Test {
 protected:
  NfsDiskFile() {
    m_previousName = nfs::SetDirectSessionMachineNameSource([] { return std::string("probe.example"); });
    m_previousSleep = nfs::SetNfsFileRetrySleep([this](std::uint32_t ms) { m_sleeps.push_back(ms); });
  }
  // The sleep hook captures this, so it must be taken out before the fixture's members are gone.
  ~NfsDiskFile() override {
    nfs::SetDirectSessionMachineNameSource(m_previousName);
    nfs::SetNfsFileRetrySleep(m_previousSleep);
  }

  void Start(std::vector<std::string> more) {
    more.push_back("--file-size");
    more.push_back(std::to_string(kFileSize));
    // The old peer puts back the port mapper's port it found: it goes first.
    m_peer.reset();
    m_peer = std::make_unique<nfstest::nfs_peer_t>(more);
  }

  static nfs::CNfsViPath Location(const std::string& path = "disk-flat.vmdk") {
    return nfs::CNfsViPath("127.0.0.1", "/export", path, nfs::kNfsPrefixXml);
  }

  nfstest::options_scope_t m_options{nfstest::unprivileged()};
  std::unique_ptr<nfstest::nfs_peer_t> m_peer;
  std::vector<std::uint32_t> m_sleeps;
  nfs::machine_name_source_t m_previousName;
  nfs::nfs_file_sleep_t m_previousSleep;
};

TEST_F(NfsDiskFile, OpensCheckedReadsAndWritesInPiecesAndAnswersSizes) {
  Start({"--fault", "6.1:short:1000", "--fault", "7.1:short:333"});
  auto file = nfs::OpenNfsFile(Location(), false);

  std::vector<std::uint8_t> data(100000);
  file->Read(12345, data.size(), data.data());
  EXPECT_EQ(data, Pattern(12345, data.size()));
  file->Write(777, data.size(), data.data());
  file->Flush(0, 0);
  EXPECT_EQ(file->GetSize(), kFileSize);
  std::uint32_t readSize = 0;
  std::uint32_t writeSize = 0;
  file->GetPreferredSizes(readSize, writeSize);
  EXPECT_EQ(readSize, 65536u);
  EXPECT_EQ(writeSize, 32768u);

  const auto calls = m_peer->Calls();
  // The short first READ and WRITE are followed by one more each for the rest.
  EXPECT_EQ(CountOf(calls, "prog=100003 vers=3 proc=6 "), 2u);
  // The first WRITE is cut to 333 bytes and the second carries the other 99667. That is more than
  // the preferred 32768, so the preferred size is reported to callers but does not limit a single
  // call.
  EXPECT_EQ(CountOf(calls, "prog=100003 vers=3 proc=7 "), 2u);
  EXPECT_EQ(CountOf(calls, "prog=100003 vers=3 proc=21 "), 1u);
  // Read and modify asked for a read/write file; the credentials name the machine.
  EXPECT_EQ(CountOf(calls, "proc=4 flavour=1 machine=probe.example"), 1u);
  EXPECT_THAT(calls.back(), HasSubstr("machine=probe.example"));
  // A short reply counts as progress, not as a failure, so continuing after it goes through no
  // retry pause.
  EXPECT_TRUE(m_sleeps.empty());
}

TEST_F(NfsDiskFile, AnExportGrantingOnlyReadOpensForReadingAndRefusesReadWrite) {
  // In the NFS version 3 ACCESS mask, 1 is the read bit alone; modify and extend are not granted.
  Start({"--access", "1"});
  EXPECT_NO_THROW(nfs::OpenNfsFile(Location(), true));
  EXPECT_THAT(what_of([&] { nfs::OpenNfsFile(Location(), false); }),
              HasSubstr("Failed to open file [Host: 127.0.0.1, Mount: /export, Path: disk-flat.vmdk]: access is denied"));
}

TEST_F(NfsDiskFile, AHandleTooShortForAnIdIsRefusedBeforeAnythingIsSent) {
  Start({});
  // The peer answers LOOKUP of "abcdef" with the 7-byte handle "Labcdef".
  EXPECT_THAT(what_of([&] { nfs::OpenNfsFile(Location("abcdef"), true); }),
              HasSubstr("Cannot generate FID from file handle."));
  // Procedure 4 is ACCESS, the check made at opening; none was sent, so opening stopped at the
  // handle that LOOKUP returned.
  EXPECT_EQ(CountOf(m_peer->Calls(), "proc=4 "), 0u);
}

struct reply_case_t {
  const char* name;
  std::vector<std::string> faults;
  const char* failure;  // empty: the read succeeds
};

TEST_F(NfsDiskFile, RepliesOutOfShapeFailTheReadAndShortOnesAreContinued) {
  const std::vector<reply_case_t> cases = {
      {"mark without the last-fragment bit", {"--fault", "6.*:partial"}, "Partial packet not implemented."},
      {"more bytes than asked", {"--fault", "6.*:long:4"}, "Invalid data size."},
      {"another call's XID", {"--fault", "6.*:xid"}, "XID"},
      {"no bytes before the end", {"--fault", "6.*:short:0"}, "read 0 bytes at offset 4096"},
      {"fewer bytes than asked", {"--fault", "6.1:short:10"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one fixture, and a failing case leaves five pauses behind that would spoil the
    // next count.
    m_sleeps.clear();
    Start(c.faults);
    auto file = nfs::OpenNfsFile(Location(), true);
    std::vector<std::uint8_t> data(8192);
    // The range ends at 12288, far inside the 1 MiB file, so a reply with zero bytes cannot mean
    // the end was reached.
    const std::string text = what_of([&] { file->Read(4096, data.size(), data.data()); });
    if (*c.failure == 0) {
      EXPECT_EQ(text, testsupport::kNoException);
      EXPECT_EQ(data, Pattern(4096, data.size()));
    } else {
      EXPECT_THAT(text, HasSubstr(c.failure));
      EXPECT_THAT(text, HasSubstr("Failed to read data from NFS file [Host: 127.0.0.1, Mount: /export, Path: "
                                  "disk-flat.vmdk], offset: 4096, data size 8192."));
      // A malformed reply is retried like any other failed call, and the error reaches the caller
      // only after all five pauses.
      EXPECT_EQ(m_sleeps.size(), 5u);
    }
  }
}

TEST_F(NfsDiskFile, ACommandFailingEveryTimePausesReconnectsFiveTimesAndWarns28Times) {
  Start({"--fault", "6.*:status:5"});
  auto file = nfs::OpenNfsFile(Location(), true);
  // Opening the file mounts the export too, so those calls are counted first and subtracted from
  // the total below.
  const std::size_t mountsAtOpening = CountOf(m_peer->Calls(), "prog=100005 vers=3 proc=1 ");
  log_capture_t log;
  std::vector<std::uint8_t> data(4096);
  const std::string text = what_of([&] { file->Read(0, data.size(), data.data()); });

  EXPECT_THAT(text, HasSubstr("Cannot get count from READ3res."));
  EXPECT_THAT(text, HasSubstr("Failed to execute command: NfsDiskRead, offset '0', size '4096'"));
  // Each reconnection waits 300 ms longer than the one before, starting from none.
  EXPECT_EQ(m_sleeps, (std::vector<std::uint32_t>{0, 300, 600, 900, 1200}));
  EXPECT_EQ(CountOf(log.text(), "Error while executing command: NfsDiskRead"), 28u);
  EXPECT_EQ(CountOf(log.text(), "Reseting NFS session on retry '25' of command 'NfsDiskRead, offset '0', size "
                                "'4096'', sleep '1200'"),
            1u);
  const auto calls = m_peer->Calls();
  EXPECT_EQ(CountOf(calls, "prog=100005 vers=3 proc=1 ") - mountsAtOpening, 5u);
  // There are 29 attempts and 28 warnings because the last failure is thrown to the caller instead
  // of being logged as another retry.
  EXPECT_EQ(CountOf(calls, "prog=100003 vers=3 proc=6 "), 29u);
}

TEST_F(NfsDiskFile, ALateReplyAfterATimeOutIsNotTakenForALaterRead) {
  // The receive time-out is one second; the first READ's answer leaves after 1.5.
  Start({"--fault", "6.1:delay:1500"});
  auto file = nfs::OpenNfsFile(Location(), true);
  std::vector<std::uint8_t> first(4096);
  // The read succeeds although its first call times out, so a repeated call must have supplied the
  // data while the first reply was still on its way.
  file->Read(0, first.size(), first.data());
  EXPECT_EQ(first, Pattern(0, first.size()));
  std::vector<std::uint8_t> second(4096);
  // The expected bytes start at 500000 mod 251, which is 8, while the late reply's start at 0, so
  // taking one for the other would fail the comparison.
  file->Read(500000, second.size(), second.data());
  EXPECT_EQ(second, Pattern(500000, second.size()));
}

// This test has no fixture, so it puts the previous source back by hand; the last check then runs
// against that source.
TEST(NfsDirectSession, TheMachineNameFallsBackToLocalhost) {
  auto previous = nfs::SetDirectSessionMachineNameSource([] { return std::string(); });
  EXPECT_EQ(nfs::GetDirectSessionMachineName(), "localhost");
  nfs::SetDirectSessionMachineNameSource(previous);
  EXPECT_FALSE(nfs::GetDirectSessionMachineName().empty());
}

}  // namespace diskfiletest
