/*
 * Sends error lines from the synchronisation code to one place: the installed hook, or stderr with
 * an "[error]" prefix when there is none. The logging calls turn an exception into lines and hand
 * each to write_line, which holds one process-wide mutex while the line goes out, so the hook
 * cannot be replaced in the middle of a call. Failures on the way are swallowed, so destructors
 * and handlers can log without throwing.
 */
#include "core/synch/synch_log.h"

#include <cstdio>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace synch::log {
namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

line_hook_t& hook() {
  static line_hook_t value;
  return value;
}

void write_line(const std::string& line) noexcept {
  try {
    std::lock_guard<std::mutex> guard(hook_mutex());
    if (hook()) {
      // The hook runs with the mutex held, so it must not log through this namespace or call
      // set_line_hook: either would lock the mutex twice on one thread.
      hook()(line);
      return;
    }
    std::fprintf(stderr, "[error] %s\n", line.c_str());
  } catch (...) {
  }
}

std::string what_text(const std::exception& e) {
  const char* what = e.what();
  return what != nullptr && *what != '\0' ? std::string(what) : std::string("Exception message is not available.");
}

void write_exc(const std::exception& e) noexcept {
  try {
    write_line(what_text(e));
    write_line(util::str_format_numbered("An exception was thrown from thread [%1].",
                                         {util::to_str(exc::get_thread_id(e))}));
  } catch (...) {
  }
}

}  // namespace

void error_exc(const std::string& text, const std::exception& e) noexcept {
  write_line(text);
  write_exc(e);
}

void error_exc(const std::exception& e) noexcept { write_exc(e); }

void exception(const std::exception& e) noexcept {
  try {
    write_line(e.what() != nullptr ? std::string(e.what()) : std::string());
  } catch (...) {
  }
}

void set_line_hook(line_hook_t hook_fn) {
  std::lock_guard<std::mutex> guard(hook_mutex());
  hook() = std::move(hook_fn);
}

}  // namespace synch::log
