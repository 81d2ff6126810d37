// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/version.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "core/exc/exceptions.h"
#include "core/io/io_dev.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"

namespace version_test {

using testsupport::what_of;

// Built byte by byte because a string made from a C literal would end at the first zero, and most
// of these messages contain zeros.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The last four bytes carry the feature bits, low byte first: 1 0 0 0 is the set [1] that the log
// lines show.
const std::string kHello = bytes({0xAF, 0x5A, 0, 0, 1, 0, 0, 0});
// A four-byte flag that follows the server's hello; four zero bytes in its place mean refusal.
const std::string kAccept = bytes({1, 0, 0, 0});
// A legacy peer sends its version in the same eight bytes, as four 16-bit numbers with the low
// byte first: 5 0, 1 0, 0 0, 0 0 is 5.1.0.0.
const std::string kLegacy510 = bytes({5, 0, 1, 0, 0, 0, 0, 0});

// A peer scripted as bytes; writes taken up to `write_limit` per call.
class scripted_peer_t : public io::io_dev_t {
 public:
  explicit scripted_peer_t(std::string input, std::uint64_t write_limit = UINT64_MAX)
      : m_input(std::move(input)), m_writeLimit(write_limit) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    // Past the end of the script the count shrinks down to 0, as on a connection that was closed.
    // The position stays within the input, so the subtraction cannot wrap.
    const std::uint64_t count = std::min<std::uint64_t>(size, m_input.size() - m_position);
    std::memcpy(buffer, m_input.data() + m_position, count);
    m_position += count;
    return count;
  }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    // The limit applies to one call and is not used up, so a value below the message size makes
    // the first write come back short.
    const std::uint64_t count = std::min(size, m_writeLimit);
    written.append(static_cast<const char*>(buffer), count);
    return count;
  }
  std::string written;

 private:
  std::string m_input;
  std::uint64_t m_position = 0;
  std::uint64_t m_writeLimit;
};

// A connected socket as a byte device: reads and writes move the whole count
// unless the peer goes away.
class socket_dev_t : public io::io_dev_t {
 public:
  // The descriptor is borrowed: this class does not close it, and the test that opened it has to.
  explicit socket_dev_t(int fd) : m_fd(fd) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    std::uint64_t done = 0;
    // A stream socket may hand over fewer bytes than asked for, so the loop goes on until the
    // count is complete. End of stream or an error ends it, and the caller sees a short count.
    while (done < size) {
      const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    std::uint64_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(m_fd, static_cast<const char*>(buffer) + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }

 private:
  int m_fd;
};

TEST(VersionHandshake, CurrentPeersAgreeOnTheSharedFeaturesAcrossProcesses) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Each process closes the end it does not use. If the parent kept fds[1] open, its read would
  // not see the end of the stream when the child dies, and the test would hang.
  if (child == 0) {
    ::close(fds[0]);
    // The exit code carries the result to the parent. 98 and 99 are far from the expected 1, so an
    // exception in the child is not mistaken for a negotiated set. Exceptions must be caught here,
    // or the child would carry on inside a second copy of the test program.
    int status = 99;
    try {
      status = static_cast<int>(util::CheckClientCompatibility(std::make_shared<socket_dev_t>(fds[1])));
    } catch (...) {
      status = 98;
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  // Created after the fork, so it belongs to the parent alone and holds the client's line but not
  // the server's.
  test::core_log_capture_t log;
  std::uint32_t shared = 0;
  EXPECT_NO_THROW(shared = util::CheckServerCompatibility(std::make_shared<socket_dev_t>(fds[0])));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code is meaningful just for a normal exit, so a child killed by a signal has to be
  // ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the server's negotiated set";
  EXPECT_EQ(shared, 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Server features: [1], client features: [1], shared features: [1]"});
}

TEST(VersionHandshake, ClientRecognisesALegacyServerOverASocket) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Sized in advance because the peer reads straight into its buffer, and the length of the string
  // sets how many bytes it waits for.
  std::string clientHello(8, '\0');
  std::thread legacyServer([&] {
    socket_dev_t peer(fds[1]);
    // The peer stays silent until it has the whole hello, so the client has to send its own before
    // it waits for an answer.
    peer.Read(clientHello.data(), clientHello.size());
    peer.Write(kLegacy510.data(), kLegacy510.size());
    peer.Write(kAccept.data(), kAccept.size());
  });
  test::core_log_capture_t log;
  std::uint32_t shared = 99;
  EXPECT_NO_THROW(shared = util::CheckServerCompatibility(std::make_shared<socket_dev_t>(fds[0])));
  // Joined before the hello is compared, as the other thread writes that string, and before the
  // sockets it uses are closed.
  legacyServer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  // A legacy server offers no features, so the check succeeds with an empty set.
  EXPECT_EQ(shared, 0u);
  EXPECT_EQ(clientHello, kHello);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Legacy server version: [5.1.0.0]"});
}

TEST(VersionHandshake, ServerAcceptsCurrentAndLegacyClients) {
  {
    test::core_log_capture_t log;
    auto peer = std::make_shared<scripted_peer_t>(kHello);
    EXPECT_EQ(util::CheckClientCompatibility(peer), 1u);
    EXPECT_EQ(peer->written, kHello + kAccept);
    EXPECT_EQ(
        log.lines(),
        std::vector<std::string>{
            "Client is supported in current mode. Server features: [1], client features: [1], shared features: [1]"});
  }
  {
    test::core_log_capture_t log;
    auto peer = std::make_shared<scripted_peer_t>(kLegacy510);
    EXPECT_EQ(util::CheckClientCompatibility(peer), 0u);
    // A legacy client gets the same hello and accept bytes as a current one; just the log line and
    // the returned set differ.
    EXPECT_EQ(peer->written, kHello + kAccept);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Client [5.1.0.0] is supported in legacy mode"});
  }
  {
    // A client offering more than we know shares only what both have.
    auto peer = std::make_shared<scripted_peer_t>(bytes({0xAF, 0x5A, 0, 0, 6, 0, 0, 0}));
    // The client offers 6, that is bits 2 and 4, and the server has 1: 6 & 1 = 0. An empty set is
    // a valid outcome and not a refusal.
    EXPECT_EQ(util::CheckClientCompatibility(peer), 0u);
  }
}

TEST(VersionHandshake, RefusalsAndShortTransfersFailTheCheck) {
  struct case_t {
    const char* name;
    // True plays the client, which checks the server; false plays the server.
    bool client;
    std::string input;
    std::uint64_t write_limit;
    std::string first_line;
  };
  // The cases break the exchange at different steps. "no accept flag" passes the hello and then
  // finds the script used up, hence 0 of 4 bytes; a write limit of 3 stops the client although the
  // scripted answer is complete.
  const std::vector<case_t> cases = {
      {"refused by the server", true, kHello + bytes({0, 0, 0, 0}), UINT64_MAX,
       "Server rejected support of current protocol version."},
      {"short hello from the server", true, kHello.substr(0, 5), UINT64_MAX,
       "Failed to retrieve value from the binary stream: received less bytes (5) than expected (8)."},
      {"no accept flag", true, kHello, UINT64_MAX,
       "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
      {"client hello not taken", true, kHello + kAccept, 3,
       "Failed to write value to the binary stream: written less bytes (3) than expected (8)."},
      {"short hello from the client", false, kHello.substr(0, 7), UINT64_MAX,
       "Failed to retrieve value from the binary stream: received less bytes (7) than expected (8)."},
      {"server hello not taken", false, kHello, 0,
       "Failed to write value to the binary stream: written less bytes (0) than expected (8)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = std::make_shared<scripted_peer_t>(c.input, c.write_limit);
    const std::string text =
        what_of([&] { c.client ? util::CheckServerCompatibility(peer) : util::CheckClientCompatibility(peer); });
    // Whatever step failed, its own message stays the first line and the common trace line
    // follows.
    EXPECT_EQ(text, c.first_line + "\n--tr:Compatibility check failed.");
  }
}

TEST(Version, ParsesFourNumbersSeparatedByBlanksCommasOrStops) {
  util::version_t a, b;
  a.Parse("1.2.3.4");
  b.Parse("1 2 3 4");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.ToString(), "1.2.3.4");
  util::version_t c;
  // 65535 is the largest value a part can hold, since the parts are 16 bits wide; 70000 in the
  // next test is refused.
  c.Parse("65535,0,7.1");
  EXPECT_EQ(c.ToString(), "65535.0.7.1");
}

TEST(Version, MalformedTextsFailUnderTheParseLine) {
  // A blank and a comma each separate, so "1, 2, 3, 4" has empty pieces between its numbers and
  // more than four in total. "1..2.3" does have four pieces and gets past that check, then fails
  // on the empty second one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.2.3", "Invalid version string [1.2.3]"},
      {"1, 2, 3, 4", "Invalid version string [1, 2, 3, 4]"},
      {"1..2.3", "Cannot convert string value to unsigned integer. Given string: []."},
      {"1.2.3.70000", "Unable to cast value from ["},
  };
  for (const auto& [text, first] : cases) {
    SCOPED_TRACE(text);
    util::version_t v;
    // The init-capture gives the structured binding a name of its own; before C++20 a lambda
    // cannot capture one directly.
    const std::string message = what_of([&v, &text = text] { v.Parse(text); });
    // Compared as a prefix, because the entries may hold just the start of the message. The trace
    // line with the full text is searched for separately.
    EXPECT_EQ(message.substr(0, first.size()), first);
    EXPECT_NE(message.find("\nFailed to parse version [" + text + "]"), std::string::npos) << message;
  }
}

TEST(Version, ComparesNumberByNumber) {
  auto v = [](const char* text) {
    util::version_t out;
    out.Parse(text);
    return out;
  };
  EXPECT_TRUE(v("1.2.3.4") <= v("1.2.3.4"));
  EXPECT_TRUE(v("1.2.3.4") <= v("1.3.0.0"));
  // The first number that differs decides: 2 against 1 settles it, however large the later parts
  // are.
  EXPECT_FALSE(v("2.0.0.0") <= v("1.9.9.9"));
  EXPECT_FALSE(v("1.2.3.4") == v("1.2.3.5"));
  // True when the first numbers agree and the second ones differ. The last two parts have no
  // influence, and a different first number rules it out.
  EXPECT_TRUE(v("1.2.0.0").IsMinorChange(v("1.3.9.9")));
  EXPECT_FALSE(v("1.2.0.0").IsMinorChange(v("1.2.9.9")));
  EXPECT_FALSE(v("1.2.0.0").IsMinorChange(v("2.3.0.0")));
}

TEST(FeatureSet, TestIsTrueWhenAnyMaskBitIsSet) {
  util::feature_set_t set;
  EXPECT_FALSE(set.Test(1));
  set.Set(1 | 4);
  // The set holds 1 | 4 = 5 and the mask is 12. They share bit 4, and one common bit is enough
  // although 8 is not set.
  EXPECT_TRUE(set.Test(4 | 8));
  EXPECT_FALSE(set.Test(2));
  set.Clear();
  EXPECT_EQ(set.GetBits(), 0u);
}

}  // namespace version_test
