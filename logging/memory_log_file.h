// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>

#include "core/log/log_file.h"

namespace logging::receiver {

// Keeps every record in memory: for tests, and for code that wants the log
// text of a short run. get_text may be called while other threads write.
class memory_log_file_t : public log_file_t {
 public:
  explicit memory_log_file_t(std::string lineEnd = "\n");

  void write(const std::string& text) override;
  std::string get_path() const override { return std::string(); }
  std::string get_line_end() const override { return m_lineEnd; }
  std::uint64_t get_size() const override;
  // Keeps the text: there is no file to rotate.
  void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) override {}

  std::string get_text() const;
  std::size_t get_write_count() const;
  void clear();

 private:
  const std::string m_lineEnd;
  mutable std::mutex m_lock;
  std::string m_text;
  std::size_t m_writes = 0;
};

}  // namespace logging::receiver
