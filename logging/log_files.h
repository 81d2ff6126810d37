// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log_file.h"

namespace logging {

// Texts gathered while the log is set up, written once a receiver exists.
using messages_list_t = std::vector<std::string>;

namespace receiver {

// Appends records to standard output without flushing; the banner (74 "/"
// and a newline, then a flush) opens and closes it.
class stdout_log_file_t : public log_file_t {
 public:
  stdout_log_file_t();
  ~stdout_log_file_t() override;

  void write(const std::string& text) override;
  std::string get_path() const override { return std::string(); }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) override {}

  static const char* banner();
};

// When the log is aged: at a maximum size (0: never) into a number of
// compressed copies. Linux has no settings source: 15 MiB and 10 copies,
// unless changed through the setters.
class log_rotation_settings_t {
 public:
  static constexpr std::uint64_t kDefaultMaxSize = 15728640;
  static constexpr std::uint32_t kDefaultMaxCopies = 10;
  static constexpr std::uint32_t kCopiesCap = 1000;

  // Read from the settings source (same rule as the process-wide record).
  log_rotation_settings_t();
  // The process-wide record, filled on first use. Its setters are the way
  // to change the rotation of this process.
  static log_rotation_settings_t& instance();

  std::uint64_t get_max_size() const;
  std::uint32_t get_max_copies() const;
  void set_max_size(std::uint64_t size);
  // Capped at 1000.
  void set_max_copies(std::uint32_t copies);

 private:
  std::atomic<std::uint64_t> m_maxSize{kDefaultMaxSize};
  std::atomic<std::uint32_t> m_maxCopies{kDefaultMaxCopies};
};

// Creates log files, opens a file receiver that no other process holds,
// falls back to the temporary folder and rotates an oversized log into
// gzip-compressed aged copies. Stateless; the opening operations never
// throw: failures go to the messages list.
class log_file_factory_t {
 public:
  std::shared_ptr<log_file_t> open_log(const std::vector<std::string>& paths, messages_list_t& messages);
  std::shared_ptr<log_file_t> open_log(const std::string& path, messages_list_t& messages);
  std::shared_ptr<log_file_t> open_stdout_log(messages_list_t& messages);

  // The first path whose file exists or could be created (mode 0644, with
  // its folders), else the fallback of the first path.
  std::string create_log_file(const std::vector<std::string>& paths);
  void create_log_file(const std::string& path);
  // Call while a creation failure is handled: the fallback path with its
  // folders created, or that failure raised again when there is none.
  std::string get_fallback_path(const std::string& path);
  void create_log_file_or_fallback(const std::string& path, std::string& out);
  // "." + suffix before the ".log" extension.
  static std::string insert_suffix(const std::string& path, const std::string& suffix);
  static std::string numbered_path(const std::string& path, std::uint32_t number);
  // The first of the path and its numbered variants (up to 999) that no
  // other process holds.
  std::shared_ptr<log_file_t> open_unlocked_log(const std::string& path, std::string& out);

  // Ages the log into path + ".gz" when it has reached the maximum size. The
  // log is emptied only after the archive is closed and checked; on any
  // failure it keeps its content (and a broken archive is removed).
  void rotate_if_too_big(const std::shared_ptr<log_file_t>& receiver);
  void try_rotate(const std::shared_ptr<log_file_t>& receiver);

  // The name of the compressed copy of age i of gz (gz itself for 0).
  static std::string aged_archive_name(const std::string& gz, std::uint32_t age);

 private:
  // Opens the log at the path `choose` settles on and ages it when it is
  // too big; a failure to open goes to the messages, naming `shownPath`.
  std::shared_ptr<log_file_t> open_chosen_log(const std::string& shownPath, const std::function<std::string()>& choose,
                                              messages_list_t& messages);
};

// The platform's part of the log files (log_files_posix.cpp, log_files_win.cpp).
namespace platform {
// The stored rotation limits; false, with both outputs as they were
// read or untouched, when there are none to take.
bool read_log_limits(std::uint64_t& maxSize, std::uint32_t& maxCopies);
// Creates the file (and its folder) when missing, without truncating it.
void create_log_file(const std::string& path);
// Where a log goes whose paths cannot be created; false when nowhere. The
// folder of the result exists.
bool get_fallback_path(const std::string& path, std::string& fallback);
// The file receiver over the path; exc::file_locked_exc_t when another
// process writes it.
std::shared_ptr<log_file_t> open_log_file(const std::string& path);
}  // namespace platform

}  // namespace receiver

// Makes check_size of the process log rotate through the factory.
void install_log_rotation();

}  // namespace logging
