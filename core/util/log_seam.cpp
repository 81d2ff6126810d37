#include "core/util/log_seam.h"

#include <iostream>
#include <mutex>

namespace util::log_seam {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

sink_t& current_sink() {
  static sink_t sink;
  return sink;
}

const char* level_word(level_t level) {
  switch (level) {
    case level_t::trace:
      return "TRACE";
    case level_t::info:
      return "INFO";
    case level_t::warning:
      return "WARN";
    case level_t::error:
      return "ERR";
  }
  return "";
}

}  // namespace

void write(level_t level, const std::string& tag, const std::string& text) noexcept {
  try {
    std::lock_guard lock(sink_mutex());
    if (current_sink()) {
      current_sink()(level, tag, text);
      return;
    }
    std::clog << level_word(level) << '|' << tag << (tag.empty() ? "" : "| ") << text << std::endl;
  } catch (...) {
  }
}

void write_exc(const std::string& tag, const std::string& text, const std::exception& e) noexcept {
  try {
    const char* what = e.what();
    const std::string detail = (what && *what) ? what : "Exception message is not available.";
    write(level_t::error, tag, text.empty() ? detail : text + "\n" + detail);
  } catch (...) {
  }
}

sink_t set_sink(sink_t sink) {
  std::lock_guard lock(sink_mutex());
  sink_t previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

}  // namespace util::log_seam
