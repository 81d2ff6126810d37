// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/log_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/posix/posix_log_file.h"
#include "core/posix/temp_folder.h"
#include "core/util/zip_writer.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace {

using logging::receiver::log_file_factory_t;
using logging::receiver::log_rotation_settings_t;
using testsupport::exists;
using testsupport::read_file;
using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Checks how log files are opened, named, aged and compressed, using real files in a temporary
// folder. The fixture lowers the size limit of the process to 4096 bytes, so a small file is
// enough to start a rotation. Opening a log that has reached the limit moves older archives up by
// one number, packs the log into a fresh archive and empties it. The tests read the results back
// from disk and unpack archives with external tools. The rotation settings and the temporary
// folder belong to the whole process, so the fixture saves them before a test and restores them
// afterwards.
constexpr std::uint64_t kSmallLimit = 4096;

// Unpacks with the external zcat, so the archive is judged by something other than the zip writer
// that made it. The path goes between single quotes and must not contain one.
std::string Gunzip(const std::string& path) { return run("zcat '" + path + "'"); }
int GzipTest(const std::string& path) {
  // Starts as a failure, so a status that was not filled in cannot pass for the 0 of an intact
  // archive.
  int status = -1;
  run("gzip -t '" + path + "' 2>&1", &status);
  return status;
}

// Rotation settings of the process, restored afterwards.
class Rotation : public ::testing::Test {
 protected:
  // The old values must be read before the new limit is set. The copy limit is only saved here,
  // because single tests change it.
  void SetUp() override {
    auto& settings = log_rotation_settings_t::instance();
    m_size = settings.get_max_size();
    m_copies = settings.get_max_copies();
    settings.set_max_size(kSmallLimit);
    // The setter hands back the folder it replaces, which TearDown needs. The new folder lies
    // inside m_dir, so fallback logs disappear together with the test's other files.
    m_previousTemp = posix::set_temp_folder(m_dir / "tmpfolder");
  }
  void TearDown() override {
    auto& settings = log_rotation_settings_t::instance();
    settings.set_max_size(m_size);
    settings.set_max_copies(m_copies);
    posix::set_temp_folder(m_previousTemp);
  }
  // A member of the fixture, so each test gets its own folder, and it still exists while TearDown
  // runs.
  temp_dir_t m_dir;
  std::uint64_t m_size = 0;
  std::uint32_t m_copies = 0;
  std::string m_previousTemp;
};

// The number goes before a final ".log" in either case, and that ending keeps its spelling. Other
// names get the number and a new ".log", so "x.txt" becomes "x.txt.2.log", while a name ending in
// a dot only gets the number. A dot in a folder name does not count as an ending.
TEST(LogFileNames, NumberedVariantsAndAgedArchives) {
  struct row_t {
    const char* path;
    const char* suffix;
    const char* expected;
  } rows[] = {
      {"extract.log", "1", "extract.1.log"},
      {"extract.LOG", "2", "extract.2.LOG"},
      {"x.", "2", "x.2"},
      {"x.txt", "2", "x.txt.2.log"},
      {"/var/log/extract", "2", "/var/log/extract.2.log"},
      {"/var/log.d/extract", "3", "/var/log.d/extract.3.log"},
      {"a.log.LOG", "4", "a.log.4.LOG"},
  };
  for (const row_t& row : rows) {
    EXPECT_EQ(log_file_factory_t::insert_suffix(row.path, row.suffix), row.expected) << row.path;
  }
  // Number 0 stands for the plain name, so a search for a free file can start counting at 0.
  EXPECT_EQ(log_file_factory_t::numbered_path("e.log", 0), "e.log");
  EXPECT_EQ(log_file_factory_t::numbered_path("e.log", 12), "e.12.log");
  EXPECT_EQ(log_file_factory_t::aged_archive_name("extract.log.gz", 0), "extract.log.gz");
  EXPECT_EQ(log_file_factory_t::aged_archive_name("extract.log.gz", 3), "extract.3.log.gz");
  // The ".log.gz" ending is recognized in upper case too, but is written back in lower case.
  EXPECT_EQ(log_file_factory_t::aged_archive_name("EXTRACT.LOG.GZ", 1), "EXTRACT.1.log.gz");
  // Without a ".log.gz" ending the number simply goes to the end.
  EXPECT_EQ(log_file_factory_t::aged_archive_name("x.txt.gz", 2), "x.txt.gz.2");
}

// The limit is inclusive: 4096 bytes are aged here, while the next test keeps 4095.
TEST_F(Rotation, ALogOfExactlyTheLimitIsAgedWhenOpened) {
  const std::string log = m_dir / "extract.log";
  std::string old(kSmallLimit, '\0');
  // A repeating alphabet makes a lost or shifted piece visible, which one repeated letter would
  // not.
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i % 26);
  old.back() = '\n';
  write_file(log, old);
  // Plain text instead of gzip data proves that older archives are only renamed: this one must
  // turn up unchanged as number 1, and number 1 as number 2. The highest number has to move first,
  // or it would be overwritten. The copy limit of the process must leave room for both.
  write_file(m_dir / "extract.log.gz", "newest copy");
  write_file(m_dir / "extract.1.log.gz", "older copy");

  logging::messages_list_t messages;
  auto receiver = log_file_factory_t().open_log(std::vector<std::string>{log}, messages);
  ASSERT_TRUE(receiver) << (messages.empty() ? "" : messages.back());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(read_file(log), "");
  EXPECT_EQ(GzipTest(m_dir / "extract.log.gz"), 0);
  EXPECT_EQ(Gunzip(m_dir / "extract.log.gz"), old);
  EXPECT_EQ(read_file(m_dir / "extract.1.log.gz"), "newest copy");
  EXPECT_EQ(read_file(m_dir / "extract.2.log.gz"), "older copy");
  // Writing has to start again at offset 0. A position left at 4096 would put a gap of zero bytes
  // before the text.
  receiver->write("after\n");
  EXPECT_EQ(read_file(log), "after\n");
}

TEST_F(Rotation, ALogOneByteBelowTheLimitIsKept) {
  const std::string log = m_dir / "extract.log";
  write_file(log, std::string(kSmallLimit - 1, 'x'));
  logging::messages_list_t messages;
  auto receiver = log_file_factory_t().open_log(std::vector<std::string>{log}, messages);
  ASSERT_TRUE(receiver);
  EXPECT_FALSE(exists(m_dir / "extract.log.gz"));
  // The receiver appends, so the 4095 old bytes stay in front of the new one.
  receiver->write("y");
  EXPECT_EQ(read_file(log), std::string(kSmallLimit - 1, 'x') + "y");
}

TEST_F(Rotation, ALimitOfZeroNeverRotatesAndZeroCopiesKeepsOneArchive) {
  const std::string log = m_dir / "x.txt";
  write_file(log, std::string(kSmallLimit, 'x'));
  // Zero switches rotation off; it does not mean that every file is too big.
  log_rotation_settings_t::instance().set_max_size(0);
  logging::messages_list_t messages;
  // The returned receiver is a temporary and is gone after this statement. If it lived on, the
  // file would still be locked and the next open would move to a numbered name.
  EXPECT_TRUE(log_file_factory_t().open_log(std::vector<std::string>{log}, messages));
  EXPECT_FALSE(exists(log + ".gz"));

  log_rotation_settings_t::instance().set_max_size(kSmallLimit);
  // Zero copies means no numbered archives. The current archive is still written, and it replaces
  // the stale one instead of pushing it to ".gz.1".
  log_rotation_settings_t::instance().set_max_copies(0);
  write_file(log + ".gz", "stale");
  EXPECT_TRUE(log_file_factory_t().open_log(std::vector<std::string>{log}, messages));
  EXPECT_EQ(Gunzip(log + ".gz"), std::string(kSmallLimit, 'x'));
  EXPECT_FALSE(exists(log + ".gz.1"));

  // With copies allowed, the archive of 'x' moves to ".gz.1" and the new one holds 'y'.
  log_rotation_settings_t::instance().set_max_copies(2);
  write_file(log, std::string(kSmallLimit, 'y'));
  EXPECT_TRUE(log_file_factory_t().open_log(std::vector<std::string>{log}, messages));
  EXPECT_EQ(Gunzip(log + ".gz"), std::string(kSmallLimit, 'y'));
  EXPECT_EQ(Gunzip(log + ".gz.1"), std::string(kSmallLimit, 'x'));
  // The setter caps the value, so 5000 is stored as 1000.
  log_rotation_settings_t::instance().set_max_copies(5000);
  EXPECT_EQ(log_rotation_settings_t::instance().get_max_copies(), 1000u);
}

// A receiver whose compression fails after part of the log went into the archive.
class failing_receiver_t : public logging::receiver::log_file_t {
 public:
  explicit failing_receiver_t(std::string path) : m_path(std::move(path)) {}
  void write(const std::string&) override {}
  std::string get_path() const override { return m_path; }
  std::string get_line_end() const override { return "\n"; }
  // Reports exactly the limit, so the factory decides to rotate although no such file exists on
  // disk.
  std::uint64_t get_size() const override { return kSmallLimit; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) override {
    // Puts 7 bytes into the archive before the throw, so there is an incomplete file to clean up.
    writer->add_data("partial", 7);
    throw exc::runtime_exc_t("Read failed.");
  }

 private:
  std::string m_path;
};

// The older archive has already moved to number 1 when compression fails, and it stays there. Only
// the incomplete new archive is deleted.
TEST_F(Rotation, AFailedArchiveIsRemovedAndReported) {
  const std::string log = m_dir / "extract.log";
  write_file(m_dir / "extract.log.gz", "newest copy");
  try {
    log_file_factory_t().rotate_if_too_big(std::make_shared<failing_receiver_t>(log));
    FAIL();
  } catch (const exc::exc_base_t& e) {
    // The message must carry both the original cause and the path of the log being rotated.
    const std::string text = e.what();
    EXPECT_NE(text.find("Read failed."), std::string::npos);
    EXPECT_NE(text.find("Unable to validate log size limit. Log path: [" + log + "]."), std::string::npos);
  }
  EXPECT_FALSE(exists(m_dir / "extract.log.gz"));
  EXPECT_EQ(read_file(m_dir / "extract.1.log.gz"), "newest copy");
}

TEST_F(Rotation, TheLogKeepsEveryByteWhenItsArchiveCannotBeWritten) {
  const std::string log = m_dir / "extract.log";
  // 3 MiB of pseudo-random bytes hardly shrink, so plenty of compressed output has to reach the
  // device.
  std::string content(3 << 20, '\0');
  unsigned state = 1;
  // Unsigned arithmetic wraps, and the cast keeps bits 16 to 23 of the state. The first state is
  // 1103527590, shifted 16838 or 0x41C6, which gives the byte 0xC6. The fixed seed makes every run
  // use the same content.
  for (char& c : content) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  write_file(log, content);
  posix::posix_log_file_t receiver(log);
  // On Linux this device can be opened, but each write to it fails as if the disk were full.
  auto writer = std::make_shared<util::zip_writer_t>("/dev/full", 9);
  EXPECT_THROW(receiver.compress_into(writer), exc::exc_base_t);
  // compress_into has read through the file by now, yet the next write must still land at its end.
  receiver.write("more");
  EXPECT_EQ(read_file(log), content + "more");
}

TEST_F(Rotation, CompressingEmptiesTheLogOnlyAfterTheArchiveIsChecked) {
  const std::string log = m_dir / "a.log";
  // The length is no whole number of MiB, and the tail has its own letter, so a dropped last block
  // would show.
  const std::string content = std::string(2 << 20, 'a') + std::string(1 << 19, 'b');  // 2.5 MiB
  write_file(log, content);
  posix::posix_log_file_t receiver(log);
  auto writer = std::make_shared<util::zip_writer_t>(m_dir / "a.log.gz", 9);
  // The writer is still alive when the archive is unpacked below, so compress_into itself must
  // have completed the archive on disk.
  receiver.compress_into(writer);
  // Counts the bytes before compression.
  EXPECT_EQ(writer->get_bytes_added(), content.size());
  EXPECT_EQ(receiver.get_size(), 0u);
  EXPECT_EQ(Gunzip(m_dir / "a.log.gz"), content);
  receiver.write("next");
  EXPECT_EQ(read_file(log), "next");
}

TEST_F(Rotation, ALogFileIsCreatedEmptyAppendedToAndCompressedWhenEmpty) {
  const std::string log = m_dir / "new.log";
  {
    posix::posix_log_file_t receiver(log);
    EXPECT_EQ(receiver.get_size(), 0u);
    EXPECT_EQ(receiver.get_path(), log);
    auto writer = std::make_shared<util::zip_writer_t>(m_dir / "new.log.gz", 9);
    // An empty log is no error: it adds 0 bytes, and the receiver can still be written to
    // afterwards.
    receiver.compress_into(writer);
    EXPECT_EQ(writer->get_bytes_added(), 0u);
    receiver.write("one\n");
  }
  EXPECT_EQ(Gunzip(m_dir / "new.log.gz"), "");
  {
    // The first receiver had to be closed by the end of its block, since an open one keeps the
    // file locked. Opening again must keep "one" and append.
    posix::posix_log_file_t again(log);
    again.write("two\n");
  }
  EXPECT_EQ(read_file(log), "one\ntwo\n");
}

TEST_F(Rotation, ALockedLogMovesToTheNextNumberedFile) {
  const std::string log = m_dir / "extract.log";
  testsupport::lock_holder_t holder(log);
  // Without the lock the direct open below would succeed and the test would prove nothing.
  ASSERT_TRUE(holder.locked());
  try {
    // The receiver itself only reports the lock, with a type of its own. Moving on to another name
    // is the work of the factory.
    posix::posix_log_file_t direct(log);
    FAIL();
  } catch (const exc::file_locked_exc_t& e) {
    EXPECT_EQ(e.get_path(), log);
  }
  logging::messages_list_t messages;
  auto first = log_file_factory_t().open_log(std::vector<std::string>{log}, messages);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_path(), m_dir / "extract.1.log");
  // The first receiver is still open and holds number 1, so this call passes over the plain name
  // and number 1 and takes number 2. Locks therefore also count between receivers of one process.
  auto second = log_file_factory_t().open_log(std::vector<std::string>{log}, messages);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get_path(), m_dir / "extract.2.log");
  second->write("line\n");
  EXPECT_EQ(read_file(m_dir / "extract.2.log"), "line\n");
}

TEST_F(Rotation, PathsThatCannotBeCreatedFallBack) {
  write_file(m_dir / "file", "x");
  const std::string blocked = m_dir / "file/sub/x.log";  // below a regular file
  logging::messages_list_t messages;
  // Paths are tried in order. The second succeeds although its folder does not exist yet, so the
  // factory creates folders as well.
  auto second = log_file_factory_t().open_log(std::vector<std::string>{blocked, m_dir / "y/y.log"}, messages);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get_path(), m_dir / "y/y.log");
  EXPECT_EQ(second->get_line_end(), "\n");
  struct stat created {};
  ASSERT_EQ(stat((m_dir / "y/y.log").c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));

  // When the listed path fails, its file name is tried in the temporary folder. That folder is
  // created on demand and open to its owner only.
  auto fallback = log_file_factory_t().open_log(std::vector<std::string>{blocked}, messages);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->get_path(), m_dir / "tmpfolder/x.log");
  struct stat info {};
  ASSERT_EQ(stat((m_dir / "tmpfolder").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(messages.empty());

  // An empty list has no name to fall back on: the result is null, and the two messages give the
  // log as "n/a" and then the cause.
  EXPECT_FALSE(log_file_factory_t().open_log(std::vector<std::string>{}, messages));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Error: Failed to initialize log [n/a].");
  EXPECT_EQ(messages[1], "Error: Log paths list is empty.");

  messages.clear();
  // A bare file name has no fallback: its own failure is reported.
  char previousDir[4096];
  ASSERT_NE(getcwd(previousDir, sizeof(previousDir)), nullptr);
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  // A folder of that name blocks creating the file, whatever rights the user has.
  ASSERT_EQ(mkdir((m_dir / "dir.log").c_str(), 0755), 0);
  EXPECT_FALSE(log_file_factory_t().open_log(std::vector<std::string>{"dir.log"}, messages));
  // Comes before the checks on the messages, because a failing ASSERT leaves the test at once and
  // later tests would start in a folder about to be deleted.
  ASSERT_EQ(chdir(previousDir), 0);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Error: Failed to initialize log [dir.log].");
  EXPECT_NE(messages[1].find("Cannot create a log file."), std::string::npos);
}

TEST(LogFiles, TheStandardOutputReceiverIsFramedByBanners) {
  std::ostringstream captured;
  // The old buffer must be back before captured is destroyed, or std::cout would keep a dangling
  // pointer.
  std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
  {
    logging::messages_list_t messages;
    // The inner block ends the receiver while std::cout is still redirected, so the closing banner
    // is captured too.
    auto receiver = log_file_factory_t().open_stdout_log(messages);
    receiver->write("record\n");
    EXPECT_EQ(receiver->get_path(), "");
    EXPECT_EQ(receiver->get_size(), 0u);
  }
  std::cout.rdbuf(previous);
  const std::string banner = std::string(74, '/') + "\n";
  EXPECT_EQ(captured.str(), banner + "record\n" + banner);
}

}  // namespace
