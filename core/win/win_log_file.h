// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/log/log_file.h"
#include "core/win/win_file.h"

namespace win {

// The log file of the Windows build: opened for reading and writing while
// other processes may only read it, so that a second writer fails, as
// exc::file_locked_exc_t; lines are appended and end with "\r\n". The log
// calls it under its own lock.
class win_log_file_t : public logging::receiver::log_file_t {
 public:
  // Chunks of the copy into an archive.
  static constexpr std::uint32_t kCopyChunk = 1024 * 1024;

  // UTF-8 path; opened or created, positioned at its end.
  explicit win_log_file_t(const std::string& path, bool flushAfterWrite = false);

  // Never throws: a line that cannot be written is lost.
  void write(const std::string& text) override;
  std::string get_path() const override { return m_path; }
  std::string get_line_end() const override { return m_lineEnd; }
  std::uint64_t get_size() const override;
  // The whole file into the archive, which is closed; the file is emptied
  // only once the archive holds all of it.
  void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) override;

  // The copy behind compress_into, into any sink: the file from its start
  // in chunks of kCopyChunk; then, once confirm returns, it is emptied.
  // On a failure the file keeps its content and its end position.
  void MoveOut(const std::function<void(const void* data, std::size_t size)>& sink,
               const std::function<void(std::uint64_t copied)>& confirm);

 private:
  std::string m_lineEnd = "\r\n";
  std::string m_path;
  win_file_ptr_t m_file;
  bool m_flushAfterWrite;
};

}  // namespace win
