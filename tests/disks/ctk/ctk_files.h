// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Change-tracking files written by tests/fixtures/ctk_files.py from their
// byte layouts, and a console redirector that keeps what it is sent.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/in_out.h"
#include "logging/cout_multiplexor.h"
#include "tests/support/recording_console.h"
#ifndef _WIN32
#include "tests/support/python_fixture.h"
#endif
#include "tests/support/temp_dir.h"

namespace ctk_test {

#ifndef _WIN32
// The builder is a Linux program: the Windows leg has no such files.
// Writes the file that the JSON object describes under the name; its path.
inline std::string write_ctk_file(const testsupport::temp_dir_t& dir, const std::string& name,
                                  const std::string& json) {
  const std::string path = dir / name;
  testsupport::write_file(path, testsupport::run_python_fixture("ctk_files.py", json));
  return path;
}
#endif

// Indices as a JSON list.
inline std::string json_list(const std::vector<unsigned>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text + "]";
}

using testsupport::recording_console_t;

// A redirector registered with a multiplexor while it lives.
class console_capture_t {
 public:
  explicit console_capture_t(std::shared_ptr<io::CCoutMultiplexor> multiplexor)
      : m_multiplexor(std::move(multiplexor)), m_console(std::make_shared<recording_console_t>()) {
    m_multiplexor->Register(m_console);
  }
  ~console_capture_t() { m_multiplexor->Remove(m_console); }
  console_capture_t(const console_capture_t&) = delete;
  console_capture_t& operator=(const console_capture_t&) = delete;

  std::vector<std::string> lines() const { return m_console->lines(); }
  const std::shared_ptr<io::CCoutMultiplexor>& multiplexor() const { return m_multiplexor; }

 private:
  std::shared_ptr<io::CCoutMultiplexor> m_multiplexor;
  std::shared_ptr<recording_console_t> m_console;
};

}  // namespace ctk_test
