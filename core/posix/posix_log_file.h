// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/log/log_file.h"
#include "core/posix/posix_file.h"

namespace posix {

// The file receiver of the Linux log: a file held open for appending under
// an exclusive advisory lock, so that two processes never write one log.
// The process log serialises every call; the object has no lock.
class posix_log_file_t : public logging::receiver::log_file_t {
 public:
  // Opens or creates the file (never truncated), locks it without waiting
  // and moves to its end. A lock held by another process throws
  // exc::file_locked_exc_t; another lock failure "Failed to lock file [%1].".
  explicit posix_log_file_t(const std::string& path);
  ~posix_log_file_t() override;

  void write(const std::string& text) override;
  std::string get_path() const override { return m_path; }
  std::string get_line_end() const override { return m_lineEnd; }
  std::uint64_t get_size() const override;
  // Pours the whole log into the archive in 1 MiB blocks, closes the
  // archive and checks it, and only then empties the log. On any failure
  // the log keeps every byte and its write position ("Cannot compress log
  // file. Log: [%1]." on top of the cause).
  void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) override;

 private:
  std::string m_path;
  std::string m_lineEnd;
  posix_file_ptr_t m_file;
};

}  // namespace posix
