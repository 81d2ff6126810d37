// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/log/log_file.h"

namespace win {
class debug_output_sender_t;
}

namespace logging::receiver {

// The receiver of the "dbg" channel. Linux has no debugger output channel,
// so records are dropped there; the Windows build hands them to the
// debugger output and, when its registry key enables it, to a UDP endpoint
// (win::debug_output_sender_t).
class COutputDebugStringLog : public log_file_t {
 public:
  COutputDebugStringLog();
  ~COutputDebugStringLog() override;

  void write(const std::string& text) override;
  std::string get_path() const override { return std::string(); }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>& writer) override {}

 private:
  // Null in the Linux build.
  std::unique_ptr<win::debug_output_sender_t> m_sender;
};

}  // namespace logging::receiver
