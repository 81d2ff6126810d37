// SPDX-License-Identifier: GPL-3.0-or-later
// The robust disk session over the fake NFC host's disk service, reached
// through the simulator: cuts, reconnections, and what is lost when the
// host stays away.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/stgconn/storage_loopback.h"
#include "vsphere/nfc/disk/robust_disk_session.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"

namespace robust_disk_test {

using nfc::disk::robust_disk_session_t;
using stgconn_test::storage_loopback_t;

// Runs the robust disk session against a fake NFC host whose switches make it cut connections or
// report a missing disk. Start brings up the host, seeds the disk file from model and creates the
// reconnector, so it must come before a session is opened. Write sends data through the session
// and repeats it in model, the expected content of the disk. Results are read from the disk file,
// the log and the host's event counts; the file is compared only after the session has ended,
// because cached data may be written as late as that.
const std::string kDisk = "disk.vmdk";
const std::size_t kDiskSize = 1024 * 1024;
// The storage as the messages print it; it has to agree with the reference that the loopback hands
// to the reconnector.
const std::string kStorage = "stg:datastore-101,nfchost:,conn:vc1";

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // The search goes on after the whole match, so "aa" is found once in "aaa". The part must not be
  // empty, or the position would never advance.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class RobustDiskSessionTest : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& switches) {
    storage_loopback_t::options_t options;
    options.hostSwitches = switches;
    loop = std::make_unique<storage_loopback_t>(options);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a session opens it. The loopback must exist first, since its root is part of the path.
    std::ofstream(DiskFile(), std::ios::binary) << model;
    reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(loop->reference());
  }
  // The datastore path, brackets and blank included, is literally the file's name under the root.
  std::string DiskFile() const { return loop->root.path() + "/[nfcds] " + kDisk; }
  // A file that cannot be opened gives an empty string, which then differs from the model.
  std::string DiskBytes() const {
    std::ifstream in(DiskFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(robust_disk_session_t& session, bool cached, std::uint64_t offset, const std::string& bytes) {
    if (cached)
      session.cached_write(offset, bytes.data(), bytes.size());
    else
      session.write(offset, bytes.data(), bytes.size());
    // Reached only when the write did not throw, so a failed write leaves the model alone. Offset
    // and length must stay within kDiskSize, or the model would grow past the disk.
    model.replace(offset, bytes.size(), bytes);
  }

  std::string model = std::string(kDiskSize, '\0');
  std::unique_ptr<storage_loopback_t> loop;
  // Declared after the host, so the fixture releases it before the host goes.
  std::shared_ptr<nfc::stgconn::stg_reconnector_t> reconnector;
};

TEST_F(RobustDiskSessionTest, CutDuringTheSecondWriteIsReportedReconnectedAndTheDiskMatches) {
  Start({"--cut-disk-write", "2"});
  log_capture_t log;
  {
    robust_disk_session_t session(reconnector, kDisk, false);
    EXPECT_EQ(session.get_geometry().disk_size(), kDiskSize);
    Write(session, false, 0, std::string(65536, 'a'));
    // The host cuts this write. The call must still return normally, with the data sent again over
    // a new session.
    Write(session, false, 65536, std::string(65536, 'b'));
    // The cache keeps working over the new session.
    Write(session, true, 1000, std::string(5000, 'c'));
    // Offset 131089 lies beyond both blocks and off any sector boundary, so the zeros around it
    // must survive.
    Write(session, true, 131072 + 17, "tail");
    std::string read(200000, '\0');
    // The range covers the direct writes, both cached ones and untouched zeros, so data still held
    // in the cache has to show up in the read.
    session.cached_read(0, read.data(), read.size());
    EXPECT_EQ(read, model.substr(0, read.size()));
  }
  EXPECT_TRUE(testsupport::same_bytes(DiskBytes(), model));
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "Attempt to write data to NFC disk has failed. NFC path: [disk.vmdk]. Storage path: [" +
                               kStorage + "]. Disk offset: [65536]. Data size: [65536]."),
            1)
      << text;
  // Counts failures of any kind, so the single report above is the only one, cache flushes
  // included.
  EXPECT_EQ(count_of(text, "Attempt to"), 1) << text;
  EXPECT_EQ(loop->events("disk cut 2"), 1);
  EXPECT_EQ(loop->events("disk open "), 2) << loop->host.output();
}

TEST_F(RobustDiskSessionTest, MissingDiskOnReadPassesAtOnceWithoutReport) {
  Start({"--nodisk-io"});
  log_capture_t log;
  robust_disk_session_t session(reconnector, kDisk, true);
  char buffer[512];
  // The exception keeps its own class. One open and one request on the host show that nothing was
  // repeated.
  EXPECT_THROW(session.read(0, buffer, sizeof buffer), nfc::exc::nfc_nodisk_exc_t);
  EXPECT_EQ(log.text().find("Attempt to"), std::string::npos) << log.text();
  EXPECT_EQ(loop->events("disk open "), 1);
  EXPECT_EQ(loop->events("disk io "), 1);
}

TEST_F(RobustDiskSessionTest, FiveFailuresEndInOneErrorHoldingAllFive) {
  Start({"--cut-disk-writes-from", "1"});
  robust_disk_session_t session(reconnector, kDisk, false);
  std::string error;
  try {
    session.write(4096, std::string(512, 'x').data(), 512);
  } catch (const nfc::exc::nfc_exc_t& e) {
    // This handler must come before the std::exception one, which would also take an nfc_exc_t.
    // The final error is a different class that gathers the failures.
    FAIL() << "one failure came out alone: " << e.what();
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(count_of(error, "Attempt to write data to NFC disk has failed. NFC path: [disk.vmdk]. Storage path: [" +
                                kStorage + "]. Disk offset: [4096]. Data size: [512]."),
            5)
      << error;
  EXPECT_EQ(loop->events("disk cut "), 5);
  // Each failure, the fifth too, was followed by a new session.
  EXPECT_EQ(loop->events("disk open "), 6);
}

TEST_F(RobustDiskSessionTest, FailedLastFlushNamesTheDiskAndTheBytesDropped) {
  Start({"--cut-disk-writes-from", "1"});
  log_capture_t log;
  std::uint64_t held = 0;
  {
    robust_disk_session_t session(reconnector, kDisk, false);
    const std::string bytes(100, 'h');
    // Called directly and not through Write, so the model keeps its zeros, which is what the disk
    // must still hold after the flush fails.
    session.cached_write(512, bytes.data(), bytes.size());
    // Taken from the session because the cache may hold a different amount than the 100 bytes
    // written, and the loss report must quote this figure.
    held = session.held_bytes();
    ASSERT_GT(held, 0u);
  }  // returns normally
  EXPECT_TRUE(testsupport::same_bytes(DiskBytes(), model));
  const std::string text = log.text();
  // Five attempts, each logged as it failed and again in the error that ends them.
  EXPECT_EQ(
      count_of(text, "Attempt to flush data to the NFC disk. NFC path: [disk.vmdk]. Storage path: [" + kStorage + "]."),
      10)
      << text;
  EXPECT_NE(text.find("Data held for the NFC disk was not written and is lost. NFC path: [disk.vmdk]. Storage path: [" +
                      kStorage + "]. Bytes dropped: [" + std::to_string(held) + "]."),
            std::string::npos)
      << text;
}

TEST_F(RobustDiskSessionTest, MissingDiskFailsTheSessionAtOnce) {
  Start({});
  // Removed after Start has seeded it, so the host is up but the open finds no file.
  std::remove(DiskFile().c_str());
  const std::string what = testsupport::what_of([&] { robust_disk_session_t(reconnector, kDisk, true); });
  // The host's cause and the session's own context must both be in the one text.
  EXPECT_NE(what.find("File does not exist or locked. VMFS path: [[nfcds] disk.vmdk]."), std::string::npos) << what;
  EXPECT_NE(what.find("Failed to initialize NFC disk session. Storage: [" + kStorage + "]. Disk path: [disk.vmdk]."),
            std::string::npos)
      << what;
  // A missing disk is not tried again.
  EXPECT_EQ(loop->events("disk open "), 1);
}

}  // namespace robust_disk_test
