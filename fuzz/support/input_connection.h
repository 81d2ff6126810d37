// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A network connection that reads the fuzz input, answering "nothing yet"
// on every fourth read as a non-blocking socket may; writes are taken whole
// and waits return at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/network_connection.h"

namespace fuzzsupport {

class input_connection_t : public net::network_connection_t {
 public:
  input_connection_t(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  int Read(void* buffer, int size) override {
    if (m_pos >= m_size) return 0;
    if (++m_calls % 4 == 0) return -1;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m_size - m_pos);
    std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<int>(n);
  }
  int Write(const void*, int size) override { return size; }
  void Wait4Ready2Send(int) override {}
  void Wait4AnyDataRecv(int) override {}
  std::string GetHostName() const override { return "fuzz"; }
  void Shutdown() override {}
  std::size_t consumed() const { return m_pos; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
  std::size_t m_calls = 0;
};

}  // namespace fuzzsupport
