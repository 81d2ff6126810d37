// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/io/in_out.h"

namespace testsupport {

// Every line a console output multiplexor hands it, from any thread.
class recording_console_t : public io::IInOut {
 public:
  bool IsEof() override { return true; }
  std::string ReadLine() override { return std::string(); }
  void Write(const std::string& text) override { WriteLine(text); }
  void WriteLine(const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(text);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace testsupport
