// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs/stglog.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "core/util/process.h"
#include "core/util/readable.h"
#include "logging/exc_report.h"
#include "logging/log_files.h"

namespace stglib::kolvafs::stglog {

namespace {

// Formats the FIB table and runs the log of a directory save through two layers. The inner
// dedicated log writes the lines and lets exceptions out; the outer save log forwards each step to
// it and keeps failures away from the save. The outer object's m_dedicated pointer is the state
// that matters: it is set once the file is open and reset when the save ends, and later calls do
// nothing or fall back while it is null. Ending a save takes a fixed order: read the path, close
// the file by resetting the pointer, then delete or rename it.
constexpr const char* kChapterTag = "TAB";
constexpr const char* kSaveTag = "STB";
constexpr const char* kCrashLogExtension = ".crashlog";
constexpr int kCrashLogAges = 6;
constexpr std::size_t kBannerWidth = 87;

// The text right-aligned in the width, a longer one whole; then one blank.
std::string cell(const std::string& text, std::uint64_t width) {
  // Text "12" in width 5 gives three blanks, "12" and the closing blank. Text as long as the width
  // or longer skips the subtraction, which would wrap on unsigned values.
  std::string padded;
  if (text.size() < width) padded.assign(width - text.size(), ' ');
  return padded + text + " ";
}

}  // namespace

// The width members are declared before m_channel and already hold their defaults when the body
// runs. The body may widen them, and AddFib then reuses the final widths so that the rows line up
// with the header.
real_fibs_chapter_t::real_fibs_chapter_t(const std::shared_ptr<logging::log_t>& log) : m_channel(kChapterTag, log) {
  std::string header;
  const auto column = [&header](const std::string& title, std::uint64_t& width) {
    // A column is at least its title plus two. "Backed up size" has 14 characters, so its width
    // grows from 14 to 16; "R" grows from 1 to 3; the other three keep their defaults.
    if (width < title.size() + 2) width = title.size() + 2;
    header += cell(title, width);
  };
  column("FID", m_fidWidth);
  column("Size", m_sizeWidth);
  column("Backed up size", m_backedUpWidth);
  column("R", m_remoteWidth);
  column("Digests", m_digestsWidth);
  header += "  Path ";
  // Built after the header is complete so that it spans it exactly: cells of 6, 15, 17, 4 and 15
  // characters plus 7 for the path title make 64 underscores.
  const std::string rule(header.size(), '_');
  m_channel.info(rule);
  m_channel.info(header);
  m_channel.info(rule);
}

// The cells must follow the order of the column calls in the constructor. A value wider than its
// column is written whole and shifts the rest of that row; the name comes last because its length
// is unbounded.
void real_fibs_chapter_t::AddFib(std::int32_t fibId, const std::string& name, std::uint64_t size,
                                 std::uint64_t backedUpSize, bool external, std::uint32_t blockCount) {
  std::string row = cell(std::to_string(fibId), m_fidWidth);
  row += cell(util::to_str_thousands_or_zero(size), m_sizeWidth);
  row += cell(util::to_str_thousands_or_zero(backedUpSize), m_backedUpWidth);
  row += cell(external ? "*" : "", m_remoteWidth);
  row += cell(std::to_string(blockCount), m_digestsWidth);
  row += name + " ";
  m_channel.info(row);
}

// A null policy counts as a refusal, just like a cleared flag. Callers get a usable chapter either
// way and need no null check.
fibs_chapter_ptr_t MakeFibsChapter(const stglog_context_t& context) {
  if (context.log && context.policy && context.policy->write_fibs_chapter)
    return std::make_shared<real_fibs_chapter_t>(context.log);
  return std::make_shared<stub_fibs_chapter_t>();
}

void KeepCrashLog(const std::string& logPath) {
  const std::string crashPath = util::fs_path_change_extension(logPath, kCrashLogExtension);
  util::fs_age_file(crashPath, kCrashLogExtension, kCrashLogAges);
  // Replacing is meant: aging has moved any earlier crash log away, and a failed aging throws
  // before this, so no crash log is dropped.
  util::fs_rename(logPath, crashPath);
}

// The initialisers run in declaration order, m_channel before m_log, so the channel copies the
// pointer before it is moved from. Swapping the two members would hand the channel an empty
// pointer. The body uses m_log because the parameter is empty by then.
stg_save_dedicated_log_t::stg_save_dedicated_log_t(const std::string& storagePath, std::shared_ptr<logging::log_t> log)
    : m_channel(kSaveTag, log), m_log(std::move(log)) {
  // A second channel with an empty tag on the same log, used for the banner alone.
  const logging::channel_t banner("", m_log);
  banner.info(std::string(kBannerWidth, '='));
  banner.info("{");
  {
    // The inner block ends the indent before the closing brace is written.
    logging::indent_scope_t indent(banner);
    banner.info(util::str_format("Storage path: %1", storagePath));
    banner.info(util::str_format("Process ID: %1", util::get_process_id()));
  }
  banner.info("}");
}

stg_save_dedicated_log_t::~stg_save_dedicated_log_t() {
  try {
    // Dropping m_log would not be enough to release the file: a chapter returned by
    // BeginFibsChapter shares the same log and may outlive this object.
    m_log->set_receiver(nullptr);
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

void stg_save_dedicated_log_t::HeaderSaved(std::int32_t version, const std::string& digestType,
                                           std::uint64_t position) {
  m_channel.info(util::str_format("Header saved. Format: [%1]. Digest type: [%2]. Upper boundary: [%3].", version,
                                  digestType, util::to_str_thousands_or_zero(position)));
}

// Unlike a parse, a save writes its chapter without asking the policy.
fibs_chapter_ptr_t stg_save_dedicated_log_t::BeginFibsChapter(std::uint64_t fibCount) {
  m_channel.info(util::str_format("Total FIBS number: [%1].", fibCount));
  return std::make_shared<real_fibs_chapter_t>(m_log);
}

void stg_save_dedicated_log_t::FibsTableStored(std::uint64_t position) {
  m_channel.info(
      util::str_format("FIBs table stored. Upper boundary: [%1].", util::to_str_thousands_or_zero(position)));
}

void stg_save_dedicated_log_t::RbkStopMarkerSaved(std::uint64_t position) {
  m_channel.info(
      util::str_format("RBK stop marker saved. Upper boundary: [%1].", util::to_str_thousands_or_zero(position)));
}

void stg_save_dedicated_log_t::FreeBlocksTableStored(std::uint64_t freeBlockCount, std::uint64_t position) {
  m_channel.info(util::str_format("Free blocks table stored. Free blocks number: [%1]. Upper boundary: [%2].",
                                  freeBlockCount, util::to_str_thousands_or_zero(position)));
}

void stg_save_dedicated_log_t::SaveFailed(const std::exception& e) {
  m_channel.error("Unable to serialize storage directory");
  m_channel.error(e.what() ? e.what() : "");
}

std::string stg_save_dedicated_log_t::GetLogPath() const { return m_log->get_log_path(); }

// Throws when there is no folder to derive; the save log's constructor catches that and leaves the
// save without a dedicated log.
std::string stg_save_log_t::MakeDedicatedLogPath(const std::shared_ptr<logging::log_t>& log,
                                                 const std::string& storageFileName) {
  if (!log) throw exc::runtime_exc_t("Value of the log path is unavailable: log is not initialized yet.");
  const std::string logPath = log->get_log_path();
  // A receiver without a file has no folder to put the dedicated log in.
  if (logPath.empty()) throw exc::runtime_exc_t("Value of the log path is unavailable: log is not initialized yet.");
  std::string folder;
  std::string name;
  util::fs_split_path(logPath, folder, name);
  return util::fs_path_change_extension(util::fs_path_combine(folder, "save_" + storageFileName), "log");
}

stg_save_log_t::stg_save_log_t(const std::shared_ptr<logging::log_t>& log, const std::string& storageFileName,
                               const std::string& storagePath)
    : m_channel(kSaveTag, log) {
  // An exception at any step leaves m_dedicated null, which the other methods treat as "no
  // dedicated log".
  try {
    const std::string path = MakeDedicatedLogPath(log, storageFileName);
    // Must come before the file is opened, so the leftover is moved aside first. If keeping it
    // throws, the new log is not opened and the leftover stays untouched.
    if (util::fs_exists(path)) KeepCrashLog(path);
    auto dedicatedLog = std::make_shared<logging::log_t>(logging::receiver::platform::open_log_file(path));
    m_dedicated = std::make_shared<stg_save_dedicated_log_t>(storagePath, dedicatedLog);
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

// SaveSucceeded and SaveFailed both reset m_dedicated, so a pointer still set here means the save
// ended without reporting a result. The catch-all is needed because an exception leaving a
// destructor terminates the process.
stg_save_log_t::~stg_save_log_t() {
  try {
    if (m_dedicated) {
      // Read first: the path comes from the dedicated log, which the next line destroys.
      const std::string path = m_dedicated->GetLogPath();
      m_dedicated.reset();
      KeepCrashLog(path);
    }
  } catch (const std::exception& e) {
    logging::log_exception(e);
  } catch (...) {
  }
}

// The step methods drop exceptions without logging them, so a line that cannot be written is
// simply missing from the log.
void stg_save_log_t::HeaderSaved(std::int32_t version, const std::string& digestType, std::uint64_t position) {
  try {
    if (m_dedicated) m_dedicated->HeaderSaved(version, digestType, position);
  } catch (const std::exception&) {
  }
}

// Without a dedicated log the table goes to the log given at construction. If making a chapter
// throws, the process log is not tried as a second choice; the caller gets the stub.
fibs_chapter_ptr_t stg_save_log_t::BeginFibsChapter(std::uint64_t fibCount) {
  try {
    if (m_dedicated) return m_dedicated->BeginFibsChapter(fibCount);
    if (m_channel.get_log()) return std::make_shared<real_fibs_chapter_t>(m_channel.get_log());
  } catch (const std::exception&) {
  }
  return std::make_shared<stub_fibs_chapter_t>();
}

void stg_save_log_t::FibsTableStored(std::uint64_t position) {
  try {
    if (m_dedicated) m_dedicated->FibsTableStored(position);
  } catch (const std::exception&) {
  }
}

void stg_save_log_t::RbkStopMarkerSaved(std::uint64_t position) {
  try {
    if (m_dedicated) m_dedicated->RbkStopMarkerSaved(position);
  } catch (const std::exception&) {
  }
}

void stg_save_log_t::FreeBlocksTableStored(std::uint64_t freeBlockCount, std::uint64_t position) {
  try {
    if (m_dedicated) m_dedicated->FreeBlocksTableStored(freeBlockCount, position);
  } catch (const std::exception&) {
  }
}

void stg_save_log_t::SaveSucceeded(std::uint64_t) {
  try {
    if (!m_dedicated) return;
    const std::string path = m_dedicated->GetLogPath();
    // Closes the file before it is removed. The pointer stays null even if the removal throws, so
    // the destructor will not turn the log of a successful save into a crash log.
    m_dedicated.reset();
    util::fs_remove(path);
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

// The reason is written while the file is still open, then the file is closed and renamed. If
// writing it throws, m_dedicated stays set and the destructor makes another attempt at keeping the
// log.
void stg_save_log_t::SaveFailed(const std::exception& e) {
  try {
    if (!m_dedicated) return;
    m_dedicated->SaveFailed(e);
    const std::string path = m_dedicated->GetLogPath();
    m_dedicated.reset();
    KeepCrashLog(path);
  } catch (const std::exception& failure) {
    logging::log_exception(failure);
  }
}

}  // namespace stglib::kolvafs::stglog
