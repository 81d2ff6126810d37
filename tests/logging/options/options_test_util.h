// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logging/options/options_log.h"
#include "tests/support/temp_dir.h"

namespace options_test {

// Lets the options tests check what the options code logs and write the files they need. While a
// log_recorder_t lives it is the options log sink, and what arrives there is kept in order as
// record_t values. A test compares these with values built by Trace, Info, Warning and Error, of
// which the last two fix the depth at 0. The stream operator makes a failed comparison readable.
struct record_t {
  logging::options_log_level_t level;
  std::int32_t depth;
  std::string text;
  bool operator==(const record_t&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const record_t& r) {
  return out << "{level " << static_cast<int>(r.level) << ", depth " << r.depth << ", \"" << r.text << "\"}";
}

inline record_t Trace(std::int32_t depth, std::string text) {
  return {logging::options_log_level_t::trace, depth, std::move(text)};
}
inline record_t Info(std::int32_t depth, std::string text) {
  return {logging::options_log_level_t::info, depth, std::move(text)};
}
inline record_t Warning(std::string text) { return {logging::options_log_level_t::warning, 0, std::move(text)}; }
inline record_t Error(std::string text) { return {logging::options_log_level_t::error, 0, std::move(text)}; }

// Collects what the options code logs while it lives.
class log_recorder_t {
 public:
  log_recorder_t() {
    // The lambda keeps the this pointer, so the recorder has to stay at its address until the
    // destructor puts the earlier sink back.
    m_previous = logging::set_options_log_sink(
        [this](logging::options_log_level_t level, std::int32_t depth, const std::string& text) {
          records.push_back({level, depth, text});
        });
  }
  ~log_recorder_t() { logging::set_options_log_sink(m_previous); }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const record_t& r : records) texts.push_back(r.text);
    return texts;
  }

  std::vector<record_t> records;

 private:
  logging::options_log_sink_t m_previous;
};

// A folder of its own under the system's temporary folder, removed at the end, with the files the
// options tests write there.
class temp_dir_t : public testsupport::temp_dir_t {
 public:
  std::string File(const std::string& name, const std::string& content) const {
    const std::string file = Path(name);
    // The unnamed stream closes at the end of this statement, so the content is in the file before
    // its path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::string Path(const std::string& name) const { return *this / name; }
};

}  // namespace options_test
