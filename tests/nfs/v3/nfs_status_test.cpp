// SPDX-License-Identifier: GPL-3.0-or-later
// The NFS status failure: its lines, the texts of the statuses, and what a
// copy handed to another thread or through the serialiser keeps.
#include "nfs/v3/nfs_status.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exception_serializers.h"

namespace {

// Trace lines are left out and the order is kept, so a row compares just the lines meant for the
// user.
std::vector<std::string> user_lines(const exc::exc_base_t& e) {
  std::vector<std::string> lines;
  for (const auto& line : e.get_lines())
    if (!line.trace) lines.push_back(line.text);
  return lines;
}

TEST(NfsStatus, FailureLinesAreTheStatusTextItsCodeAndTheCallersText) {
  struct row_t {
    const char* name;
    nfs::CNfsExc failure;
    std::vector<std::string> lines;
  };
  // The status is the last argument in the forms that take a text. In the format form "/a/b"
  // replaces %1, which gives "File /a/b doesn't exist" as the third line.
  const std::vector<row_t> rows = {
      {"status only", nfs::CNfsExc(70), {"Invalid file handle.", "NFS status code: 70"}},
      {"with a text",
       nfs::CNfsExc(std::string("Cannot check exist from LOOKUP3res"), 2),
       {"No such file or directory.", "NFS status code: 2", "Cannot check exist from LOOKUP3res"}},
      {"with a format", nfs::CNfsExc("File %1 doesn't exist", "/a/b", 2),
       {"No such file or directory.", "NFS status code: 2", "File /a/b doesn't exist"}},
      {"success has a text too", nfs::CNfsExc(0), {"The call completed successfully.", "NFS status code: 0"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(user_lines(row.failure), row.lines) << row.name;
    // The first message is the text of the status even where the caller gave one of its own.
    EXPECT_EQ(row.failure.get_first_msg(), row.lines.front()) << row.name;
  }
}

TEST(NfsStatus, StatusesOutsideTheProtocolAreNamedUnknown) {
  const std::vector<std::pair<std::uint32_t, std::string>> known = {
      {1, "Not owner."},
      {13, "Permission denied."},
      {71, "Too many levels of remote in path."},
      {10001, "Illegal NFS file handle."},
      {10008, "The server initiated the request, but was not able to complete it in a timely fashion."},
  };
  for (const auto& [status, text] : known) EXPECT_EQ(nfs::NfsStatusToText(status), text) << status;
  // These values lie in the gaps of the numbering or just outside it: 10000 and 10009 enclose the
  // range from 10001 to 10008. The number is printed unsigned, so the last one reads 4294967295.
  for (const std::uint32_t status : {3u, 4u, 7u, 12u, 14u, 16u, 23u, 26u, 29u, 32u, 62u, 64u, 65u, 67u, 68u, 72u,
                                     10000u, 10009u, 0xFFFFFFFFu})
    EXPECT_EQ(nfs::NfsStatusToText(status), "Unknown NFS status (" + std::to_string(status) + ").") << status;
}

TEST(NfsStatus, CloneRethrownOnAnotherThreadKeepsClassAndStatus) {
  std::shared_ptr<exc::exc_base_t> stored;
  try {
    throw nfs::CNfsExc(std::string("Cannot get data from READ3res."), 5);
  } catch (const std::exception& e) {
    // The handler sees only std::exception, so the clone has to find the real class itself. The
    // shared pointer keeps the copy alive after the handler ends.
    stored = exc::clone_exception(e);
  }
  std::uint32_t status = 0;
  std::string text;
  std::thread other([&] {
    try {
      // An exception that leaves a thread function ends the process. The catch-all below prevents
      // that, and a wrong class then shows as a status still at 0.
      stored->rethrow();
    } catch (const nfs::CNfsExc& e) {
      status = e.GetStatus();
      text = e.what();
    } catch (...) {
    }
  });
  // The join comes before the reads of status and text, which the other thread writes without a
  // lock.
  other.join();
  EXPECT_EQ(status, 5u);
  EXPECT_EQ(text, "I/O error.\nNFS status code: 5\nCannot get data from READ3res.");

  // The binary form has the lines only.
  const auto serializers = exc::make_exception_serializers();
  const auto back = exc::deserialize_exception(*serializers, exc::serialize_exception(*serializers, *stored));
  // After the round trip a handler for CNfsExc no longer matches, and the status can be read only
  // from the text.
  EXPECT_EQ(dynamic_cast<nfs::CNfsExc*>(back.get()), nullptr);
  EXPECT_EQ(back->what(), text);
}

}  // namespace
