// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/log/log_file.h"
#include "logging/line_filter.h"
#include "logging/line_format.h"
#include "logging/thread_indent.h"

namespace logging {

// One log: a receiver, the per-thread trace depth and a few switches. Its
// recursive lock makes every record one write to the receiver, so records
// of different threads never interleave; a receiver or rotation that logs
// into the same log from inside a write does not deadlock. No level is
// filtered. Writing never throws a std::exception to the caller: a record
// that cannot be built or written is dropped.
class log_t {
 public:
  log_t();
  explicit log_t(std::shared_ptr<receiver::log_file_t> receiver);
  log_t(const log_t&) = delete;
  log_t& operator=(const log_t&) = delete;

  // Builds the record and hands it to the receiver in one call. Dropped
  // when the log is disabled, has no receiver or the format is empty.
  void write_line(std::int32_t level, std::int32_t depth, const std::shared_ptr<format::line_format_t>& format,
                  const std::string& text);

  void set_receiver(std::shared_ptr<receiver::log_file_t> receiver);
  std::shared_ptr<receiver::log_file_t> get_receiver() const;
  // Throws exc::runtime_exc_t when no receiver is installed.
  std::string get_log_path() const;

  // The hide-details flag: callers hide account names and error details while it is set.
  void set_log_flag(bool hideDetails);
  bool get_log_flag() const { return m_hideDetails.load(std::memory_order_relaxed); }
  // When on, every 1000th written record runs check_size.
  void set_size_check(bool on);
  // One way: nothing is written through this log any more.
  void disable() { m_disabled.store(true, std::memory_order_relaxed); }
  bool is_disabled() const { return m_disabled.load(std::memory_order_relaxed); }
  std::int32_t get_mode() const { return m_mode.load(std::memory_order_relaxed); }
  void set_mode(std::int32_t mode) { m_mode.store(mode, std::memory_order_relaxed); }
  void set_line_filter(std::shared_ptr<line_filter_t> filter);
  std::shared_ptr<line_filter_t> get_line_filter() const;
  // Rotates the receiver when it has reached its size limit; failures are thrown.
  void check_size();

  indent_counter_t& get_indent_counter() { return m_indent; }

 private:
  static constexpr std::int32_t kSizeCheckInterval = 1000;

  mutable std::recursive_mutex m_lock;
  std::shared_ptr<receiver::log_file_t> m_receiver;
  indent_counter_t m_indent;
  std::atomic<bool> m_hideDetails{false};
  std::atomic<std::int32_t> m_mode{kModeStandard};
  std::atomic<bool> m_disabled{false};
  bool m_sizeCheck = false;
  std::int32_t m_lineCounter = 0;
  std::shared_ptr<line_filter_t> m_filter;
};

// The process log, created on first use and never destroyed. Every line
// written before a receiver is installed is dropped.
std::shared_ptr<log_t> get_process_log();

// The rotation that check_size runs on the receiver. Until the log-file
// rotation is installed here, check_size does nothing. Returns the previous one.
using log_rotation_fn_t = void (*)(const std::shared_ptr<receiver::log_file_t>& receiver);
log_rotation_fn_t set_log_rotation(log_rotation_fn_t rotation);

}  // namespace logging
