// SPDX-License-Identifier: GPL-3.0-or-later
// The connection layer's exceptions: their first lines, the OpenSSL error
// queue they take from, and that copies keep their class and fields.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/net_exceptions.h"

namespace {

using net::net_timeout_exc_t;
using net::ssl::openssl_exc_t;
using net::tcp::tcp_exc_t;

// OpenSSL's own text of a code, as the oracle of the first line.
std::string library_text(unsigned long code) {
  char text[256] = {};
  // Formats the code into the bounded buffer without touching the error queue, so it can be used
  // between the checks of that queue.
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

TEST(NetExceptions, OpensslExcShowsCodeZeroForAnEmptyQueue) {
  // The queue belongs to the thread and outlives a single test, so entries left by earlier code
  // must go before the code can be 0.
  ERR_clear_error();
  const openssl_exc_t e("Cannot create new instance of the SSL context.");
  ASSERT_EQ(e.get_lines().size(), 2u);
  EXPECT_EQ(e.get_lines()[0].text, "SSL error, code: [0]." + library_text(0));
  EXPECT_EQ(e.get_lines()[1].text, "Cannot create new instance of the SSL context.");
}

TEST(NetExceptions, OpensslExcTakesTheOldestQueuedErrorAndLeavesTheNewer) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_SSL, SSL_R_UNKNOWN_PROTOCOL);
  ERR_raise(ERR_LIB_SSL, SSL_R_WRONG_VERSION_NUMBER);
  // Peeking leaves both entries queued for the exception to find: the first call returns the
  // oldest, the second the newest.
  const unsigned long older = ERR_peek_error();
  const unsigned long newer = ERR_peek_last_error();
  ASSERT_NE(older, newer);
  // Without a message there is just the library's line. The constructor removes the older entry,
  // so the next ERR_get_error returns the newer one and the one after that finds the queue empty.
  const openssl_exc_t e;
  ASSERT_EQ(e.get_lines().size(), 1u);
  EXPECT_EQ(e.get_lines()[0].text, "SSL error, code: [" + std::to_string(older) + "]." + library_text(older));
  EXPECT_EQ(ERR_get_error(), newer);
  EXPECT_EQ(ERR_get_error(), 0u);
}

// Placeholders are matched by number and not by position: "%3 %2 %1" with x, y, z gives "z y x".
// The last argument is the error code and takes no part in the text.
TEST(NetExceptions, TemplatesFillEveryArgumentAndKeepTheFirstLine) {
  struct row_t {
    tcp_exc_t exception;
    std::string message;
  };
  const std::vector<row_t> rows = {
      {tcp_exc_t(7), ""},
      {tcp_exc_t("Failed to create SOCKET object.", 7), "Failed to create SOCKET object."},
      {tcp_exc_t("Socket on the IP [%1] is not listened.", "10.1.2.3", 7), "Socket on the IP [10.1.2.3] is not listened."},
      {tcp_exc_t("a [%1] b [%2]", "x", "y", 7), "a [x] b [y]"},
      {tcp_exc_t("%3 %2 %1", "x", "y", "z", 7), "z y x"},
  };
  for (const auto& row : rows) {
    const auto& lines = row.exception.get_lines();
    EXPECT_EQ(lines[0].text, "TCP error, code: [7].");
    EXPECT_EQ(lines.size(), row.message.empty() ? 1u : 2u);
    // Guards the access to the second line, as a failed EXPECT above does not stop the test.
    if (lines.size() == 2) {
      EXPECT_EQ(lines[1].text, row.message);
    }
    EXPECT_EQ(row.exception.GetCode(), 7);
  }
  // The code comes from the queue, which is not cleared here, so the check looks at the last line
  // alone.
  const openssl_exc_t ssl("Failed to read data using SSL channel: [%1]. Size of data: [%2].", "e", "12");
  EXPECT_EQ(ssl.get_lines().back().text, "Failed to read data using SSL channel: [e]. Size of data: [12].");
}

TEST(NetExceptions, RethrowAndTypedClonesKeepTheClassAndTheCode) {
  tcp_exc_t original("Failed to send data on a socket.", 104);
  // The added line makes the comparison of what() cover text attached after construction.
  original.add_msg("outer line");
  try {
    original.rethrow();
  } catch (const tcp_exc_t& e) {
    EXPECT_EQ(e.GetCode(), 104);
    EXPECT_STREQ(e.what(), original.what());
  }
  EXPECT_EQ(original.clone_tcp()->GetCode(), 104);
  // clone() is cast back to the derived class to show that the copy was not reduced to its base.
  EXPECT_NE(std::dynamic_pointer_cast<tcp_exc_t>(original.clone()), nullptr);

  // A % with no number after it is ordinary text and stays as written.
  const net_timeout_exc_t timeout("% connection timeout.");
  EXPECT_THROW(timeout.rethrow(), net_timeout_exc_t);
  EXPECT_STREQ(timeout.clone_net_timeout()->what(), "% connection timeout.");
  EXPECT_NE(std::dynamic_pointer_cast<net_timeout_exc_t>(timeout.clone()), nullptr);

  ERR_clear_error();
  const openssl_exc_t ssl("SSL connection timeout.");
  EXPECT_THROW(ssl.rethrow(), openssl_exc_t);
  EXPECT_STREQ(ssl.clone_openssl()->what(), ssl.what());
  EXPECT_NE(std::dynamic_pointer_cast<openssl_exc_t>(ssl.clone()), nullptr);
}

}  // namespace
