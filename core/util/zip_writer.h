// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct gzFile_s;

namespace util {

// Writes one gzip file. Used by one thread; held by a shared pointer.
//
// close() finishes the archive and then reads it back, so a caller that
// discards the original data afterwards (the log rotation) knows that the
// archive holds every byte: a write, close or check failure is thrown.
// Without close() the destructor closes the archive and only logs a failure.
class zip_writer_t {
 public:
  // Creates or truncates the file and opens it for gzip writing with the
  // mode "wb" + level. Failure: "Failed to open GZ archive [%1]." on top of
  // the system error.
  zip_writer_t(const std::string& path, int level);
  ~zip_writer_t();
  zip_writer_t(const zip_writer_t&) = delete;
  zip_writer_t& operator=(const zip_writer_t&) = delete;

  // Compresses and writes the bytes. Every failure is thrown with "Cannot
  // add data to the GZ archive [%1].", the system error first when zlib
  // reports one. Nothing for a length of 0.
  void add_data(const void* data, std::size_t length);
  // Closes the archive ("Error code: %1" and "Cannot close GZ archive [%1]."
  // on failure), then reads it back and checks that it decompresses to
  // exactly the bytes added ("The GZ archive [%1] failed its check.").
  void close();

  const std::string& get_path() const { return m_path; }
  std::uint64_t get_bytes_added() const { return m_bytes; }

 private:
  void check_archive() const;

  std::string m_path;
  gzFile_s* m_file = nullptr;
  std::uint64_t m_bytes = 0;
  std::uint32_t m_crc = 0;
};

// Throws the current errno (posix::errno_exc_t in the Linux build, the C
// library's text with the number as code in the Windows build) when the
// stream's error state is zlib's system error; any other state is not reported.
void throw_if_gz_system_error(gzFile_s* file);

}  // namespace util
