// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/stglog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "logging/log_files.h"
#include "logging/memory_log_file.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/temp_dir.h"

namespace stglib::kolvafs::stglog {
namespace {

// A log of its own over memory.
struct memory_log_t {
  // The log is built from the receiver, which works because receiver is declared before log and is
  // therefore initialised first.
  memory_log_t()
      : receiver(std::make_shared<logging::receiver::memory_log_file_t>()),
        log(std::make_shared<logging::log_t>(receiver)) {}
  std::string text() const { return receiver->get_text(); }

  std::shared_ptr<logging::receiver::memory_log_file_t> receiver;
  std::shared_ptr<logging::log_t> log;
};

// The process log writes into a file of a temporary folder while it lives.
class process_log_file_t {
 public:
  // The old receiver is saved in the initialiser list, before the body replaces it. By then dir
  // exists too, since it is declared first. The folder of this log is also where the dedicated
  // save logs appear.
  process_log_file_t() : m_previous(logging::get_process_log()->get_receiver()) {
    logging::get_process_log()->set_receiver(logging::receiver::platform::open_log_file(dir / "extract.log"));
  }
  // Runs before the members are destroyed, so the process log lets go of the file before its
  // folder goes away.
  ~process_log_file_t() { logging::get_process_log()->set_receiver(m_previous); }

  testsupport::temp_dir_t dir;

 private:
  std::shared_ptr<logging::receiver::log_file_t> m_previous;
};

// A log file's text with its line ends as "\n" (the Windows log ends its lines with "\r\n").
std::string log_text(const std::string& path) {
  std::string text = testsupport::read_file(path);
  // Drops the carriage returns wherever they stand, so the same expectations hold on both
  // platforms.
  std::erase(text, '\r');
  return text;
}

// The match is tied to the line's end but not to its start, so whatever the log puts before the
// tag is ignored while trailing text makes it fail.
bool has_line(const std::string& text, const std::string& tag, const std::string& line) {
  return text.find(tag + "| " + line + "\n") != std::string::npos;
}

TEST(FibsChapterTest, HeaderAndRowsFollowTheColumnWidths) {
  memory_log_t memory;
  real_fibs_chapter_t chapter(memory.log);
  const auto blanks = [](std::size_t n) { return std::string(n, ' '); };
  // Widths 5, 14, 16, 3 and 14, each cell followed by one blank, then two blanks and "Path ".
  const std::string header = blanks(2) + "FID " + blanks(10) + "Size " + blanks(2) + "Backed up size " + blanks(2) +
                             "R " + blanks(7) + "Digests " + blanks(2) + "Path ";
  ASSERT_EQ(header.size(), 64u);
  // Two rules of 64 underscores, as long as the header: the five columns with their blanks take
  // 57, and the two blanks with "Path " take 7.
  EXPECT_EQ(stgtest::count_of(memory.text(), "TAB| " + std::string(64, '_') + "\n"), 2u) << memory.text();
  EXPECT_TRUE(has_line(memory.text(), "TAB", header)) << memory.text();

  chapter.AddFib(0, "disk.vmdk", 1048576, 1048576, false, 1);
  const std::string row =
      blanks(4) + "0 " + blanks(5) + "1,048,576 " + blanks(7) + "1,048,576 " + blanks(4) + blanks(13) + "1 disk.vmdk ";
  // The columns again take 57, and "disk.vmdk " takes 10. The path starts right after the last
  // column, without the header's two extra blanks.
  ASSERT_EQ(row.size(), 67u);
  EXPECT_TRUE(has_line(memory.text(), "TAB", row)) << memory.text();

  // A number wider than its column is not cut: seven digits in a column of 5 push the rest of the
  // row two places to the right. The first column has no thousands separators, unlike the sizes,
  // and a true flag shows as an asterisk.
  chapter.AddFib(1234567, "x", 0, 5, true, 0);
  EXPECT_TRUE(has_line(memory.text(), "TAB",
                       "1234567 " + blanks(13) + "0 " + blanks(15) + "5 " + blanks(2) + "* " + blanks(13) + "0 x "))
      << memory.text();
}

TEST(FibsChapterTest, StubChapterWithoutALogOrWithThePolicyOff) {
  memory_log_t memory;
  auto policy = std::make_shared<stglog_policy_t>();
  // The temporary chapter lives until the end of the statement, so the raw pointer is still valid
  // for the cast.
  EXPECT_NE(dynamic_cast<real_fibs_chapter_t*>(MakeFibsChapter({memory.log, policy}).get()), nullptr);
  policy->write_fibs_chapter = false;
  // Creating the real chapter has already written its header, which would hide whether the stub
  // writes anything.
  memory.receiver->clear();
  const fibs_chapter_ptr_t stub = MakeFibsChapter({memory.log, policy});
  EXPECT_NE(dynamic_cast<stub_fibs_chapter_t*>(stub.get()), nullptr);
  stub->AddFib(0, "disk", 1, 1, false, 1);
  EXPECT_EQ(memory.text(), "");
  policy->write_fibs_chapter = true;
  // The policy is on again here, so the missing log alone leads to the stub.
  EXPECT_NE(dynamic_cast<stub_fibs_chapter_t*>(MakeFibsChapter({nullptr, policy}).get()), nullptr);
}

TEST(SaveLogTest, DedicatedLogBesideTheProcessLog) {
  testsupport::temp_dir_t dir;
  auto log = std::make_shared<logging::log_t>(logging::receiver::platform::open_log_file(dir / "app.log"));
  // The folder comes from the log's own file and the name from the storage, whose extension is
  // dropped: "Job1.ksf" becomes save_Job1.log.
  EXPECT_EQ(stg_save_log_t::MakeDedicatedLogPath(log, "Job1.ksf"), dir / "save_Job1.log");
  // Without a receiver there is no file whose folder could be used, so the call throws.
  log->set_receiver(nullptr);
  EXPECT_THROW(stg_save_log_t::MakeDedicatedLogPath(log, "Job1.ksf"), exc::exc_base_t);
}

TEST(SaveLogTest, SuccessfulSaveLeavesNoFile) {
  process_log_file_t processLog;
  const std::string path = processLog.dir / "save_Job1.log";
  {
    stg_save_log_t log(logging::get_process_log(), "Job1.ksf", "/data/Job1.ksf");
    // The file exists from construction on, so there is something to keep if the save stops early.
    ASSERT_TRUE(testsupport::exists(path));
    log.HeaderSaved(1, "md5", 23);
    log.BeginFibsChapter(0);
    log.FibsTableStored(27);
    log.FreeBlocksTableStored(0, 31);
    // The log is still open here, so each line must reach the file when it is written and not only
    // on closing.
    const std::string text = log_text(path);
    EXPECT_NE(text.find(std::string(87, '=') + "\n"), std::string::npos) << text;
    // Together with the check above, this fixes the longest run at exactly 87 characters.
    EXPECT_EQ(text.find(std::string(88, '=')), std::string::npos) << text;
    EXPECT_NE(text.find("Storage path: /data/Job1.ksf"), std::string::npos) << text;
    EXPECT_NE(text.find("Process ID: "), std::string::npos) << text;
    EXPECT_TRUE(has_line(text, "STB", "Header saved. Format: [1]. Digest type: [md5]. Upper boundary: [23].")) << text;
    EXPECT_TRUE(has_line(text, "STB", "Total FIBS number: [0].")) << text;
    EXPECT_NE(text.find("Backed up size"), std::string::npos) << text;
    EXPECT_TRUE(has_line(text, "STB", "Free blocks table stored. Free blocks number: [0]. Upper boundary: [31]."))
        << text;
    log.SaveSucceeded(31);
    // A successful save removes the file at once, not when the object is destroyed.
    EXPECT_FALSE(testsupport::exists(path));
  }
  // The destructor must not leave a crash log once success was reported.
  EXPECT_FALSE(testsupport::exists(processLog.dir / "save_Job1.crashlog"));
}

TEST(SaveLogTest, FailedSaveKeepsACrashLogEndingInTheFailure) {
  process_log_file_t processLog;
  {
    stg_save_log_t log(logging::get_process_log(), "Job1.ksf", "/data/Job1.ksf");
    log.RbkStopMarkerSaved(1234567);
    // Reports the failure; the scope then ends, so the checks below see the files as they are
    // after the log is destroyed.
    log.SaveFailed(exc::runtime_exc_t("disk full"));
  }
  EXPECT_FALSE(testsupport::exists(processLog.dir / "save_Job1.log"));
  const std::string text = log_text(processLog.dir / "save_Job1.crashlog");
  EXPECT_TRUE(has_line(text, "STB", "RBK stop marker saved. Upper boundary: [1,234,567].")) << text;
  const std::string ending = "STB| ERR |Unable to serialize storage directory\n";
  ASSERT_NE(text.find(ending), std::string::npos) << text;
  // The comparison takes just the tail of the text, so nothing may follow the exception's own
  // message.
  EXPECT_EQ(text.substr(text.size() - std::string("disk full\n").size()), "disk full\n");
}

TEST(SaveLogTest, UnfinishedSaveAndLeftoverLogsAgeUpToSixCopies) {
  process_log_file_t processLog;
  // Each round moves the leftover to save_Job1.crashlog and shifts the older copies up by one
  // number. The round's own log succeeds and is removed, so it adds no copy.
  for (int i = 1; i <= 8; ++i) {
    // Left over by an interrupted save: the next save keeps it as a crash log.
    testsupport::write_file(processLog.dir / "save_Job1.log", "leftover " + std::to_string(i) + "\n");
    stg_save_log_t log(logging::get_process_log(), "Job1.ksf", "/data/Job1.ksf");
    log.SaveSucceeded(0);
  }
  // Eight leftovers: the newest without a number, six numbered, the oldest dropped.
  EXPECT_EQ(testsupport::read_file(processLog.dir / "save_Job1.crashlog"), "leftover 8\n");
  // Age 1 holds leftover 7 and age 6 holds leftover 2; leftover 1 would need a seventh number and
  // is gone.
  for (int age = 1; age <= 6; ++age)
    EXPECT_EQ(testsupport::read_file(processLog.dir / ("save_Job1." + std::to_string(age) + ".crashlog")),
              "leftover " + std::to_string(8 - age) + "\n");
  EXPECT_FALSE(testsupport::exists(processLog.dir / "save_Job1.7.crashlog"));

  { stg_save_log_t interrupted(logging::get_process_log(), "Job1.ksf", "/data/Job1.ksf"); }
  // The object was destroyed with neither success nor failure reported, and its log is kept as a
  // crash log like that of a failed save.
  EXPECT_NE(testsupport::read_file(processLog.dir / "save_Job1.crashlog").find("Storage path: /data/Job1.ksf"),
            std::string::npos);
  // That crash log took the place without a number, so leftover 8 moved to number 1.
  EXPECT_EQ(testsupport::read_file(processLog.dir / "save_Job1.1.crashlog"), "leftover 8\n");
}

TEST(SaveLogTest, WithoutAFileReceiverTheSaveRunsWithoutADedicatedLog) {
  memory_log_t memory;
  const auto previous = logging::get_process_log()->get_receiver();
  // A memory receiver has no file path, so no place for a dedicated log can be worked out.
  logging::get_process_log()->set_receiver(memory.receiver);
  {
    // The constructor must not throw here: the failure to find a path is written to the process
    // log and the save goes on.
    stg_save_log_t log(logging::get_process_log(), "Job1.ksf", "/data/Job1.ksf");
    log.HeaderSaved(1, "md5", 23);
    EXPECT_NE(dynamic_cast<real_fibs_chapter_t*>(log.BeginFibsChapter(1).get()), nullptr);
    log.SaveFailed(exc::runtime_exc_t("x"));
  }
  // The process log is shared by the whole test process, so later tests would otherwise write into
  // this test's memory.
  logging::get_process_log()->set_receiver(previous);
  EXPECT_NE(memory.text().find("Value of the log path is unavailable: log is not initialized yet."), std::string::npos)
      << memory.text();
  // The save's own lines are not redirected to the process log when the dedicated one is absent.
  EXPECT_EQ(memory.text().find("Header saved."), std::string::npos);
  // The path is relative, so this looks for a stray log in the working directory.
  EXPECT_FALSE(testsupport::exists("save_Job1.log"));
}

}  // namespace
}  // namespace stglib::kolvafs::stglog
