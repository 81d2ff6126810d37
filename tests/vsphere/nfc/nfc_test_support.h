// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers of the NFC tests. A connection with scripted input, for the byte-level protocol tests: reads
// take from the input (with -1 "nothing yet" answers where
// `m_emptyReads` says), writes are recorded, a wait counts and returns.
#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"

#include "net/net_exceptions.h"
#include "net/network_connection.h"

namespace nfc_test {

// The message lines of a program exception, innermost first.
inline std::vector<std::string> lines_of(const exc::exc_base_t& e) {
  std::vector<std::string> lines;
  for (const auto& line : e.get_lines()) lines.push_back(line.text);
  return lines;
}

class scripted_connection_t : public net::network_connection_t {
 public:
  explicit scripted_connection_t(std::string input) : m_input(std::move(input)) {}

  int Read(void* buffer, int size) override {
    ++m_reads;
    if (m_emptyReads[m_pos] > 0) {
      --m_emptyReads[m_pos];
      return -1;
    }
    if (m_pos >= m_input.size()) return m_silentAtEnd ? -1 : 0;
    const std::size_t n = std::min<std::size_t>(std::min(size, m_readChunk), m_input.size() - m_pos);
    std::memcpy(buffer, m_input.data() + m_pos, n);
    m_pos += n;
    return static_cast<int>(n);
  }
  int Write(const void* data, int size) override {
    ++m_writes;
    if (m_writeStalls > 0) {
      --m_writeStalls;
      return -1;
    }
    const int n = std::min(size, m_writeChunk);
    m_output.append(static_cast<const char*>(data), static_cast<std::size_t>(n));
    return n;
  }
  void Wait4Ready2Send(int timeoutMs) override {
    ++m_sendWaits;
    m_lastWaitMs = timeoutMs;
  }
  void Wait4AnyDataRecv(int timeoutMs) override {
    ++m_recvWaits;
    m_lastWaitMs = timeoutMs;
    if (m_pos >= m_input.size() && m_silentAtEnd) throw net::net_timeout_exc_t("Connection timeout.");
  }
  std::string GetHostName() const override { return "esx.test"; }
  void Shutdown() override {}

  std::string remaining() const { return m_input.substr(m_pos); }
  const std::string& output() const { return m_output; }

  // Number of "nothing yet" answers before the byte at each position.
  std::map<std::size_t, int> m_emptyReads;
  int m_readChunk = 1 << 30;
  int m_reads = 0;
  bool m_silentAtEnd = false;
  int m_writeStalls = 0;
  int m_writeChunk = 1 << 30;
  int m_writes = 0;
  int m_recvWaits = 0;
  int m_sendWaits = 0;
  int m_lastWaitMs = 0;

 private:
  std::string m_input;
  std::size_t m_pos = 0;
  std::string m_output;
};

}  // namespace nfc_test
