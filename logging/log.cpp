// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/log.h"

#include <exception>

#include "core/exc/exceptions.h"

namespace logging {

namespace {

std::atomic<log_rotation_fn_t> g_rotation{nullptr};

}  // namespace

log_rotation_fn_t set_log_rotation(log_rotation_fn_t rotation) { return g_rotation.exchange(rotation); }

log_t::log_t() = default;

log_t::log_t(std::shared_ptr<receiver::log_file_t> receiver) : m_receiver(std::move(receiver)) {}

void log_t::write_line(std::int32_t level, std::int32_t depth, const std::shared_ptr<format::line_format_t>& format,
                       const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (is_disabled() || !m_receiver || !format) return;
  try {
    // Own copies: a receiver that replaces itself from inside write stays alive until it returns.
    const std::shared_ptr<receiver::log_file_t> receiver = m_receiver;
    const std::shared_ptr<line_filter_t> filter = m_filter;
    const std::string lineEnd = receiver->get_line_end();
    const std::string record =
        format::line_format_t::format_record(format->get_tag_field(), get_mode(), level, depth, lineEnd, text, filter);
    receiver->write(record);
    if (m_sizeCheck && ++m_lineCounter >= kSizeCheckInterval) {
      // A failed check leaves the counter as it is, so the next record checks again.
      check_size();
      m_lineCounter = 0;
    }
  } catch (const std::exception&) {
  }
}

void log_t::set_receiver(std::shared_ptr<receiver::log_file_t> receiver) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_receiver = std::move(receiver);
}

std::shared_ptr<receiver::log_file_t> log_t::get_receiver() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_receiver;
}

std::string log_t::get_log_path() const {
  // Under the lock although the receiver is only read: a receiver replaced
  // meanwhile must not be released under the reader.
  const std::shared_ptr<receiver::log_file_t> receiver = get_receiver();
  if (!receiver) throw exc::runtime_exc_t("Value of the log path is unavailable: log is not initialized yet.");
  return receiver->get_path();
}

void log_t::set_log_flag(bool hideDetails) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_hideDetails.store(hideDetails, std::memory_order_relaxed);
}

void log_t::set_size_check(bool on) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_sizeCheck = on;
}

void log_t::set_line_filter(std::shared_ptr<line_filter_t> filter) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_filter = std::move(filter);
}

std::shared_ptr<line_filter_t> log_t::get_line_filter() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_filter;
}

void log_t::check_size() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_receiver) return;
  const log_rotation_fn_t rotation = g_rotation.load();
  if (rotation != nullptr) rotation(std::shared_ptr<receiver::log_file_t>(m_receiver));
}

std::shared_ptr<log_t> get_process_log() {
  // Never destroyed, as the channels over it: whatever is released during exit may still log.
  static const std::shared_ptr<log_t>* const log = new std::shared_ptr<log_t>(std::make_shared<log_t>());
  return *log;
}

}  // namespace logging
