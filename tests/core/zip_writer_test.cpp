// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/zip_writer.h"

#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/posix/errno_exc.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::run;
using testsupport::temp_dir_t;

// Writes gzip files with zip_writer_t, lets the gzip and zcat tools judge them, and then provokes
// failures at open, write and close. The fixed seed makes the random bytes the same in each run,
// and zlib can hardly shrink them. The failure tests write to /dev/full, a Linux device that
// refuses writes with ENOSPC; the amount of data decides whether add_data or close meets the
// error.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(ZipWriter, AnArchiveWithoutDataIsAValidEmptyGzipFile) {
  temp_dir_t dir;
  { util::zip_writer_t writer(dir / "empty.gz", 9); }
  int status = -1;
  // The writer's scope has ended by now, so its destructor must have completed the file without a
  // call to close.
  run("gzip -t '" + (dir / "empty.gz") + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("zcat '" + (dir / "empty.gz") + "'"), "");
}

TEST(ZipWriter, CloseChecksTheArchiveWhichGzipReadsBack) {
  temp_dir_t dir;
  // Three MiB that barely compress followed by one MiB that compresses very well, so both kinds
  // pass through one stream.
  const std::string data = RandomBytes(3 << 20) + std::string(1 << 20, 'z');
  util::zip_writer_t writer(dir / "a.gz", 9);
  writer.add_data(data.data(), 1000);
  // An empty addition in mid-stream must neither end the archive nor change the count.
  writer.add_data(data.data(), 0);
  writer.add_data(data.data() + 1000, data.size() - 1000);
  writer.close();
  // The counter holds uncompressed bytes, here 4194304, and can still be read after close.
  EXPECT_EQ(writer.get_bytes_added(), data.size());
  int status = -1;
  run("gzip -t '" + (dir / "a.gz") + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("zcat '" + (dir / "a.gz") + "'"), data);
}

TEST(ZipWriter, OpeningInAMissingFolderFails) {
  temp_dir_t dir;
  const std::string path = dir / "missing/a.gz";
  try {
    util::zip_writer_t writer(path, 9);
    FAIL();
  } catch (const posix::errno_exc_t& e) {
    // The system's error text comes first, then the writer's own line with the path.
    EXPECT_EQ(std::string(e.what()), posix::errno_to_str(ENOENT) + "\nFailed to open GZ archive [" + path + "].");
  }
}

TEST(ZipWriter, WritesToAFullDeviceAreReported) {
  // Incompressible data overflows zlib's buffer, so the write reaches the device.
  const std::string data = RandomBytes(1 << 20);
  util::zip_writer_t writer("/dev/full", 9);
  try {
    writer.add_data(data.data(), data.size());
    FAIL() << "a failed write was not reported";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOSPC);
    EXPECT_NE(std::string(e.what()).find("Cannot add data to the GZ archive [/dev/full]."), std::string::npos);
  }
}

TEST(ZipWriter, AFailedCloseIsReportedByClose) {
  util::zip_writer_t writer("/dev/full", 9);
  writer.add_data("small", 5);  // stays in zlib's buffer until the close
  try {
    writer.close();
    FAIL() << "a failed close was not reported";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot close GZ archive [/dev/full]."), std::string::npos);
  }
}

}  // namespace
