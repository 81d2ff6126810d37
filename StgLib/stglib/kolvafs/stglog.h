// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "logging/channel.h"
#include "logging/log.h"

// The metadata log of legacy storages: text about their directories, never read back. A parse
// writes a table of its FIBs (the FIBs chapter) to the process log when the storage's policy
// allows it. A save writes its steps into a dedicated log "save_<storage>.log" in the folder of
// the process log; a successful save deletes it, a failed or interrupted one keeps it as
// "save_<storage>.crashlog" beside up to six older crash logs. Nothing of the save side ever
// makes a save fail. One thread per parse or save; lines are serialised by each log's lock.
namespace stglib::kolvafs::stglog {

// One byte: whether a parse writes its FIBs chapter. Set by default.
struct stglog_policy_t {
  bool write_fibs_chapter = true;
};

using stglog_policy_ptr_t = std::shared_ptr<stglog_policy_t>;

// What a directory parse is told: the log of the legacy format's channel and the policy.
struct stglog_context_t {
  std::shared_ptr<logging::log_t> log;
  stglog_policy_ptr_t policy;
};

// One row per FIB. Held by a shared pointer made from the concrete type, which destroys it.
class fibs_chapter_t {
 public:
  virtual void AddFib(std::int32_t fibId, const std::string& name, std::uint64_t size, std::uint64_t backedUpSize,
                      bool external, std::uint32_t blockCount) = 0;

 protected:
  ~fibs_chapter_t() = default;
};

using fibs_chapter_ptr_t = std::shared_ptr<fibs_chapter_t>;

class stub_fibs_chapter_t final : public fibs_chapter_t {
 public:
  void AddFib(std::int32_t, const std::string&, std::uint64_t, std::uint64_t, bool, std::uint32_t) override {}
};

// A table on channel "TAB" of a log: the header (three lines) at construction, then one row per
// FIB, every cell right-aligned in its column and followed by one blank, the name last.
class real_fibs_chapter_t : public fibs_chapter_t {
 public:
  explicit real_fibs_chapter_t(const std::shared_ptr<logging::log_t>& log);
  void AddFib(std::int32_t fibId, const std::string& name, std::uint64_t size, std::uint64_t backedUpSize,
              bool external, std::uint32_t blockCount) override;
  virtual ~real_fibs_chapter_t() = default;

 private:
  std::uint64_t m_fidWidth = 5;
  std::uint64_t m_sizeWidth = 14;
  std::uint64_t m_backedUpWidth = 14;
  std::uint64_t m_remoteWidth = 1;
  std::uint64_t m_digestsWidth = 14;
  logging::channel_t m_channel;
};

// A real chapter on the context's log when it has one and the policy allows it; else a stub.
fibs_chapter_ptr_t MakeFibsChapter(const stglog_context_t& context);

// Turns a dedicated log file into the newest crash log, aging the older ones (six kept).
void KeepCrashLog(const std::string& logPath);

// The open dedicated log of one save: a log of its own over a file receiver.
class stg_save_dedicated_log_t {
 public:
  // Writes the banner: a rule, the storage path and the process id.
  stg_save_dedicated_log_t(const std::string& storagePath, std::shared_ptr<logging::log_t> log);
  // Detaches the receiver, which closes the file.
  ~stg_save_dedicated_log_t();
  stg_save_dedicated_log_t(const stg_save_dedicated_log_t&) = delete;
  stg_save_dedicated_log_t& operator=(const stg_save_dedicated_log_t&) = delete;

  void HeaderSaved(std::int32_t version, const std::string& digestType, std::uint64_t position);
  fibs_chapter_ptr_t BeginFibsChapter(std::uint64_t fibCount);
  void FibsTableStored(std::uint64_t position);
  void RbkStopMarkerSaved(std::uint64_t position);
  void FreeBlocksTableStored(std::uint64_t freeBlockCount, std::uint64_t position);
  void SaveFailed(const std::exception& e);
  std::string GetLogPath() const;

 private:
  logging::channel_t m_channel;
  std::shared_ptr<logging::log_t> m_log;
};

// The log of one directory save, from its start to its end; reports the save's steps to the
// dedicated log while there is one. Its result, or its destructor, ends the dedicated log.
class stg_save_log_t {
 public:
  // Opens the dedicated log beside the process log; a failure is logged and the save goes on
  // without it. A dedicated log left over by an unfinished save is kept as a crash log first.
  stg_save_log_t(const std::shared_ptr<logging::log_t>& log, const std::string& storageFileName,
                 const std::string& storagePath);
  ~stg_save_log_t();
  stg_save_log_t(const stg_save_log_t&) = delete;
  stg_save_log_t& operator=(const stg_save_log_t&) = delete;

  void HeaderSaved(std::int32_t version, const std::string& digestType, std::uint64_t position);
  // A stub chapter when nothing better can be made.
  fibs_chapter_ptr_t BeginFibsChapter(std::uint64_t fibCount);
  void FibsTableStored(std::uint64_t position);
  void RbkStopMarkerSaved(std::uint64_t position);
  void FreeBlocksTableStored(std::uint64_t freeBlockCount, std::uint64_t position);
  // Deletes the dedicated log.
  void SaveSucceeded(std::uint64_t directoryEnd);
  // Writes the failure into the dedicated log and keeps it as a crash log.
  void SaveFailed(const std::exception& e);

  // "save_" + storage file name with the extension "log", in the folder of the log's file.
  static std::string MakeDedicatedLogPath(const std::shared_ptr<logging::log_t>& log,
                                          const std::string& storageFileName);

 private:
  logging::channel_t m_channel;
  std::shared_ptr<stg_save_dedicated_log_t> m_dedicated;
};

}  // namespace stglib::kolvafs::stglog
