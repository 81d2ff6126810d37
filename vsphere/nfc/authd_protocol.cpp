// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/authd_protocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/util/str_helpers.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "net/network_connection.h"
#include "vsphere/wait_seam.h"

namespace nfc {
namespace {

// strtol over the text from `pos`; the number of characters taken, 0 when no digit.
std::size_t read_number(const std::string& text, std::size_t pos, std::int32_t& value) {
  // `pos` must not exceed the text's length. The terminating zero of c_str() stops strtol at the
  // end of the text.
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(start, &end, 10);
  // Without a digit `value` keeps what it had. The count returned otherwise includes leading
  // blanks and a sign, which strtol also takes: " 220-" gives 4.
  if (end == start) return 0;
  value = static_cast<std::int32_t>(number);
  return static_cast<std::size_t>(end - start);
}

}  // namespace

// Splits a line that has already lost its terminator and its four-blank indent. "220-Hello" gives
// code 220, last false and text "Hello"; "230 Done" gives code 230, last true and text "Done".
authd_line_t authd_line_t::parse(const std::string& line) {
  try {
    authd_line_t parsed;
    // strtol stops at an inner zero byte; read_line drops those, so the text has none.
    const std::size_t taken = read_number(line, 0, parsed.code);
    if (taken == 0) {
      throw ::exc::runtime_exc_t("Reply code is not specified.");
    }
    // A bare "200" ends here. The check also keeps line[taken] below inside the text.
    if (taken >= line.size()) {
      throw ::exc::runtime_exc_t("Line continuation flag is not specified.");
    }
    const char flag = line[taken];
    if (flag == '-') {
      parsed.last = false;
    } else if (flag == ' ') {
      parsed.last = true;
    } else {
      throw ::exc::runtime_exc_t("Invalid line continuation flag.");
    }
    // The flag was found at `taken`, so taken + 1 is at most the line's length and substr cannot
    // throw. "200 " gives an empty text.
    parsed.text = line.substr(taken + 1);
    return parsed;
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Cannot parse authd line: [%1].", line, e);
  }
}

// The flags are rebuilt from the position, not stored: code 220 with lines "a" and "b" gives
// "220-a", the separator, four blanks and "220 b". A message without lines gives an empty string,
// whatever its code.
std::string authd_message_t::to_string(const std::string& separator) const {
  std::string text;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (i > 0) text += separator + "    ";
    text += std::to_string(m_code);
    text += (i + 1 < m_lines.size()) ? '-' : ' ';
    text += m_lines[i];
  }
  return text;
}

void authd_hello_t::parse(const authd_message_t& message) {
  // The fields are cleared first and set again after the whole version was read, so a failed parse
  // leaves 0.0 and no TLS request, not values from an earlier greeting.
  m_major = 0;
  m_minor = 0;
  m_sslRequired = false;
  try {
    if (message.get_code() != 220) {
      // A message that was never filled has code -1 and no lines, so front() may not be called
      // unguarded for the error text.
      const std::string first = message.get_lines().empty() ? std::string() : message.get_lines().front();
      throw ::exc::runtime_exc_t("Unexpected code of the authd hello message: [%1]. Hello line: [%2].",
                                 std::to_string(message.get_code()), first);
    }
    if (message.get_lines().empty()) {
      throw ::exc::runtime_exc_t("Authd hello message is empty.");
    }
    const std::string& text = message.get_lines().front();
    static const std::string prolog = "VMware Authentication Daemon Version";
    if (text.size() < prolog.size() || !util::str_is_equal_no_case(text.substr(0, prolog.size()), prolog)) {
      throw ::exc::runtime_exc_t("Invalid prolog of the authd hello message: [%1].", text);
    }
    const ::exc::runtime_exc_t noVersion("Version not specified in the hello message.");
    // Looks for the word that ends the prolog. In "VMware Authentication Daemon Version 1.10: SSL
    // Required" it starts at 29, so the version is sought from 36 on, the blank moves that to 37,
    // and the result is major 1 and minor 10.
    std::size_t pos = text.find("Version");
    if (pos == std::string::npos) throw noVersion;
    pos += 7;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    std::int32_t major = 0;
    std::int32_t minor = 0;
    // Digits, not a sign or white space, must follow here.
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) throw noVersion;
    pos += read_number(text, pos, major);
    if (pos >= text.size() || text[pos] != '.') throw noVersion;
    ++pos;
    // The same digit test for the minor part, because read_number would accept "1. 10" or "1.-5".
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) throw noVersion;
    read_number(text, pos, minor);
    m_major = major;
    m_minor = minor;
    // Searches the whole first line, case-sensitively and with the trailing blank: "SSL Required"
    // matches, "SSL" at the very end of the line does not.
    m_sslRequired = text.find("SSL ") != std::string::npos;
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to parse authd hello message:\n%1", message.to_string(authd_crlf), e);
  }
}

authd_channel_t::authd_channel_t(std::shared_ptr<net::network_connection_t> connection)
    : m_connection(std::move(connection)) {
  // Refusing null here lets the other methods use m_connection without a check.
  if (!m_connection) {
    throw ::exc::runtime_exc_t("Authd channel cannot be zero.");
  }
}

std::string authd_channel_t::get_host_name() const { return m_connection->GetHostName(); }

std::string authd_channel_t::read_line() {
  try {
    std::string buffer;
    for (;;) {
      char byte = 0;
      const int got = m_connection->Read(&byte, 1);
      if (got == 0) {
        throw ::exc::runtime_exc_t("Authd connection terminate by server.");
      }
      // -1 means that nothing can be read yet: wait, then ask for the same byte again. The 0 case
      // above is the peer closing the connection.
      if (got == -1) {
        m_connection->Wait4AnyDataRecv(kolvavi::get_wait_times().nfcWaitMs);
        continue;
      }
      if (got != 1) {
        throw ::exc::runtime_exc_t("Received unexpected number of bytes: [%1].", std::to_string(got));
      }
      if (byte == '\0') continue;
      // The limit counts the terminator too, so the longest accepted text is 4094 bytes plus CR
      // and LF. Dropped zero bytes do not count.
      if (buffer.size() >= authd_max_line_size) {
        throw ::exc::runtime_exc_t("Authd line is longer than [%1] bytes.", std::to_string(authd_max_line_size));
      }
      buffer += byte;
      // A line feed ends the line and must follow a carriage return. A bare CR LF gives an empty
      // string, which authd_line_t::parse then refuses.
      if (buffer.size() >= 2 && buffer.back() == '\n') {
        if (buffer[buffer.size() - 2] != '\r') {
          throw ::exc::runtime_exc_t("Invalid terminator of the authd line: [%1].", buffer);
        }
        buffer.resize(buffer.size() - 2);
        return buffer;
      }
    }
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Next authd line cannot be received.", e);
  }
}

// Collects lines until one has the blank flag. "200-First" followed by "    200 Last" gives code
// 200 with the texts "First" and "Last". The message is cleared at the start, so after a failure
// it holds just the lines accepted so far.
void authd_channel_t::receive_message(authd_message_t& message) {
  logging::trace_t scope(logging::channels::nfc(), "Waiting for the authd reply message...");
  try {
    message.clear();
    for (std::size_t i = 0;; ++i) {
      // Tested before reading: 64 lines are accepted, and the 65th is refused without being
      // fetched.
      if (i >= authd_max_reply_lines) {
        throw ::exc::runtime_exc_t("Authd reply has more than [%1] lines.", std::to_string(authd_max_reply_lines));
      }
      std::string line = read_line();
      logging::channels::nfc().trace("Authd line read: [" + line + "].");
      if (i > 0) {
        // Lines after the first carry an indent of four blanks, which is removed so that parse
        // sees the same form as in the first line.
        if (line.size() < 4 || line.compare(0, 4, "    ") != 0) {
          throw ::exc::runtime_exc_t("Badly formed extent of the vmware-authd message: [%1].", line);
        }
        line.erase(0, 4);
      }
      const authd_line_t parsed = authd_line_t::parse(line);
      if (i == 0) {
        message.set_code(parsed.code);
      } else if (parsed.code != message.get_code()) {
        throw ::exc::runtime_exc_t(
            "Code of the authd extent line differs from the base line code. Base line code: [%1]. Extent: [%2].",
            std::to_string(message.get_code()), line);
      }
      message.add_line(parsed.text);
      if (parsed.last) break;
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to receive authd reply message.", e);
  }
}

void authd_channel_t::send_message(const std::string& command, const std::string& shown) {
  logging::trace_t scope(logging::channels::nfc(), "Sending authd message: [" + shown + "].");
  try {
    // The terminator is added here, so callers pass the command without it.
    const std::string bytes = command + authd_crlf;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const std::size_t left = bytes.size() - sent;
      // Write takes an int, so a longer rest is cut to INT_MAX and the loop sends what remains.
      const int chunk = static_cast<int>(std::min<std::size_t>(left, INT_MAX));
      const int n = m_connection->Write(bytes.data() + sent, chunk);
      // Has to come before the range check below, which would take -1 for an error. `sent` is
      // unchanged, so the same rest is offered again.
      if (n == -1) {
        m_connection->Wait4Ready2Send(kolvavi::get_wait_times().nfcWaitMs);
        continue;
      }
      if (n <= 0 || n > chunk) {
        throw ::exc::runtime_exc_t("Sent unexpected number of bytes: [%1].", std::to_string(n));
      }
      // Partial writes move the start forward: of 10 bytes with 6 accepted, the next round offers
      // the last 4.
      sent += static_cast<std::size_t>(n);
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Authd message delivery error. Message: [%1].", shown, e);
  }
}

}  // namespace nfc
