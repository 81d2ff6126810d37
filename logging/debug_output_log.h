// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/log/log_file.h"

namespace logging::receiver {

// The receiver of the "dbg" channel. Linux has no debugger output channel,
// so records are dropped here; a Windows build hands them to the debugger.
class COutputDebugStringLog : public log_file_t {
 public:
  void write(const std::string& text) override {}
  std::string get_path() const override { return std::string(); }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) override {}
};

}  // namespace logging::receiver
