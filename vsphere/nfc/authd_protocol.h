// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace net {
class network_connection_t;
}

namespace nfc {

// Bounds on what the host's daemon may send: a longer line or a longer reply
// is refused before it grows further.
constexpr std::size_t authd_max_line_size = 4096;
constexpr std::size_t authd_max_reply_lines = 64;
// Line terminator of the daemon, also the separator replies are shown with.
constexpr const char* authd_crlf = "\r\n";

// One reply line: code, continuation flag, text.
struct authd_line_t {
  std::int32_t code = 0;
  bool last = false;
  std::string text;

  static authd_line_t parse(const std::string& line);
};

// One reply of the daemon: the code of its first line and each line's text.
class authd_message_t {
 public:
  std::int32_t get_code() const { return m_code; }
  void set_code(std::int32_t code) { m_code = code; }
  const std::vector<std::string>& get_lines() const { return m_lines; }
  void add_line(const std::string& text) { m_lines.push_back(text); }
  void clear() {
    m_code = -1;
    m_lines.clear();
  }
  // The reply in wire form, lines joined by the separator and four blanks.
  std::string to_string(const std::string& separator) const;

 private:
  std::int32_t m_code = -1;
  std::vector<std::string> m_lines;
};

// What the daemon's greeting says.
class authd_hello_t {
 public:
  void parse(const authd_message_t& message);
  std::pair<std::int32_t, std::int32_t> version() const { return {m_major, m_minor}; }
  bool is_ssl_required() const { return m_sslRequired; }

 private:
  std::int32_t m_major = 0;
  std::int32_t m_minor = 0;
  bool m_sslRequired = false;
};

// The line conversation with the daemon on one connection (plain or TLS).
// Reads take one byte at a time, so nothing after a reply's last line is
// taken from the connection.
class authd_channel_t {
 public:
  explicit authd_channel_t(std::shared_ptr<net::network_connection_t> connection);

  std::string read_line();
  void receive_message(authd_message_t& message);
  // `shown` is what logs and messages may show of the command: a command
  // carrying a secret is shown with "****" in its place.
  void send_message(const std::string& command, const std::string& shown);
  std::string get_host_name() const;

 private:
  std::shared_ptr<net::network_connection_t> m_connection;
};

}  // namespace nfc
