// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace util {
class zip_writer_t;
}

namespace logging::receiver {

// The sink behind a log: takes finished record texts. The log calls every
// operation under its own lock, so implementations need none for it.
// The virtual slots keep this order: write, get_path, get_line_end,
// get_size, compress_into, destructor.
class log_file_t {
 public:
  // The text already holds its line ends.
  virtual void write(const std::string& text) = 0;
  // Empty for receivers without a file.
  virtual std::string get_path() const = 0;
  // The text that ends every line ("\n" on Linux).
  virtual std::string get_line_end() const = 0;
  // Bytes held; 0 for receivers without a file.
  virtual std::uint64_t get_size() const = 0;
  // Copies the whole log into the gzip writer and leaves the log empty;
  // nothing for receivers without a file.
  virtual void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) = 0;
  virtual ~log_file_t() = default;
};

}  // namespace logging::receiver
