// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon's line protocol: reading replies byte by byte, their grammar,
// the greeting and the text form, against lines written from the grammar.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "net/net_exceptions.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/authd_protocol.h"

namespace authd_protocol_test {

using nfc_test::scripted_connection_t;

using nfc_test::lines_of;

// Feeds scripted bytes to the authd channel and hand-built messages to the greeting parser, then
// compares the results or the whole chain of exception lines. A table row carries the input and
// the expected outcome, and an empty error field selects the accepting half of the parameterized
// test body. Reply rows run from the connection through the channel into a message. Greeting rows
// skip the channel and fill the message directly, so a fault in reading cannot hide one in
// parsing. Further tests cover a closed or silent connection, partial writes and the text form.
struct reply_case_t {
  const char* name;
  std::string input;
  std::int32_t code;
  std::vector<std::string> texts;
  // Message lines innermost first when the reply is refused.
  std::vector<std::string> error;
};

class AuthdReplyTest : public testing::TestWithParam<reply_case_t> {};

TEST_P(AuthdReplyTest, ReadsOneReplyAndNothingAfterIt) {
  const auto& c = GetParam();
  // What follows the reply must stay on the connection for the next step.
  const std::string after = "\xAB\xEF\xCD\xAB next";
  // The reply and the trailing bytes form one script, so a reader that fetched ahead in blocks
  // would swallow part of the trailing bytes.
  auto connection = std::make_shared<scripted_connection_t>(c.input + after);
  nfc::authd_channel_t channel(connection);
  nfc::authd_message_t message;
  // A line left over from an earlier use must be gone after the receive. If it were kept, the
  // OneLine row would give two texts instead of one.
  message.add_line("stale");
  if (c.error.empty()) {
    channel.receive_message(message);
    EXPECT_EQ(message.get_code(), c.code);
    EXPECT_EQ(message.get_lines(), c.texts);
    // The reader has to stop exactly after the CR LF of the last line, because the bytes behind it
    // may belong to something other than the line protocol.
    EXPECT_EQ(connection->remaining(), after);
    return;
  }
  try {
    channel.receive_message(message);
    // ADD_FAILURE records the failure without throwing, so it does not land in the handler below.
    ADD_FAILURE() << "accepted";
  } catch (const exc::exc_base_t& e) {
    // The whole chain is compared, innermost line first, so a missing or doubled outer line fails
    // the row just as a wrong cause does.
    EXPECT_EQ(lines_of(e), c.error);
  }
}

// The outer line added while a line is being read. Rows that fail on the terminator, the length or
// a closed connection carry it; rows whose complete line breaks the grammar do not.
const std::string next = "Next authd line cannot be received.";
const std::string failed = "Failed to receive authd reply message.";

// A line is a code, a flag and a text. The flag '-' announces another line, a blank ends the
// reply, and an extent line starts with four blanks: "230-first" followed by "    230 second"
// gives code 230 with two texts. The zero-byte row passes an explicit length of 11, since a plain
// literal would end at the zero, and splits the literal so that the following 1 does not become
// part of the octal escape. The too-long row has 5004 bytes before its CR LF, above the limit of
// 4096.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthdReplyTest,
    testing::Values(
        reply_case_t{"OneLine",
                     "220 VMware Authentication Daemon Version 1.10\r\n",
                     220,
                     {"VMware Authentication Daemon Version 1.10"},
                     {}},
        reply_case_t{"Extent", "230-first\r\n    230 second\r\n", 230, {"first", "second"}, {}},
        reply_case_t{"EmptyText", "220 \r\n", 220, {""}, {}},
        reply_case_t{"ZeroByteDropped",
                     std::string("33\0"
                                 "1 pass\r\n",
                                 11),
                     331,
                     {"pass"},
                     {}},
        reply_case_t{"LoneCrStays", "200 a\rb\r\n", 200, {"a\rb"}, {}},
        reply_case_t{"SignedCode", " -5 x\r\n", -5, {"x"}, {}},
        reply_case_t{"ExtentWithoutBlanks",
                     "230-first\r\n230 second\r\n",
                     0,
                     {},
                     {"Badly formed extent of the vmware-authd message: [230 second].", failed}},
        reply_case_t{"ExtentOtherCode",
                     "230-first\r\n    231 second\r\n",
                     0,
                     {},
                     {"Code of the authd extent line differs from the base line code. Base line code: [230]. "
                      "Extent: [231 second].",
                      failed}},
        reply_case_t{
            "LfWithoutCr", "220 x\n", 0, {}, {"Invalid terminator of the authd line: [220 x\n].", next, failed}},
        reply_case_t{
            "NoCode", "abc\r\n", 0, {}, {"Reply code is not specified.", "Cannot parse authd line: [abc].", failed}},
        reply_case_t{"NoFlag",
                     "220\r\n",
                     0,
                     {},
                     {"Line continuation flag is not specified.", "Cannot parse authd line: [220].", failed}},
        reply_case_t{"BadFlag",
                     "220+x\r\n",
                     0,
                     {},
                     {"Invalid line continuation flag.", "Cannot parse authd line: [220+x].", failed}},
        reply_case_t{"LineTooLong",
                     "220 " + std::string(5000, 'a') + "\r\n",
                     0,
                     {},
                     {"Authd line is longer than [4096] bytes.", next, failed}},
        reply_case_t{"TooManyLines",
                     [] {
                       // One base line and 70 extents make 71 lines, above the limit of 64. Each
                       // carries the '-' flag, so the reply never ends by itself and the line
                       // count is what has to stop the reader.
                       std::string s = "230-0\r\n";
                       for (int i = 0; i < 70; ++i) s += "    230-x\r\n";
                       return s;
                     }(),
                     0,
                     {},
                     {"Authd reply has more than [64] lines.", failed}}),
    [](const auto& info) { return std::string(info.param.name); });

// The script ends after seven bytes without a terminator. The channel must report the closed
// connection rather than return the partial line. read_line is called directly, so the chain lacks
// the line that receive_message adds.
TEST(AuthdChannelTest, ClosedMidLineAndEmptyHandleFail) {
  auto connection = std::make_shared<scripted_connection_t>("220 VMw");
  nfc::authd_channel_t channel(connection);
  try {
    channel.read_line();
    ADD_FAILURE() << "read";
  } catch (const exc::exc_base_t& e) {
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"Authd connection terminate by server.", next}));
  }
  // A null connection is refused in the constructor, so the mistake shows there and not at the
  // first read.
  EXPECT_THROW(nfc::authd_channel_t(nullptr), exc::runtime_exc_t);
}

TEST(AuthdChannelTest, WaitsWhenNothingIsThereYetAndFailsOnSilence) {
  auto connection = std::make_shared<scripted_connection_t>("200 ok\r\n");
  // A read that yields nothing yet is not the end of the stream. The channel has to wait and carry
  // on with the bytes it already has, so that the line still comes out whole.
  connection->m_emptyReads = {{0, 1}, {3, 1}};
  nfc::authd_channel_t channel(connection);
  EXPECT_EQ(channel.read_line(), "200 ok");
  // Two empty reads are scripted and two waits are expected, so the channel must not wait before
  // reads that deliver data.
  EXPECT_EQ(connection->m_recvWaits, 2);
  EXPECT_EQ(connection->m_lastWaitMs, 60000);

  auto silent = std::make_shared<scripted_connection_t>("200 o");
  // Unlike the closed connection above, this one stays open and says nothing after its last byte,
  // which has to end in a timeout.
  silent->m_silentAtEnd = true;
  nfc::authd_channel_t quiet(silent);
  nfc::authd_message_t message;
  try {
    quiet.receive_message(message);
    // Catching the timeout type here also proves that adding the outer lines keeps the type of the
    // exception, so callers can still tell silence from other failures.
    ADD_FAILURE() << "read";
  } catch (const net::net_timeout_exc_t& e) {
    const auto lines = lines_of(e);
    // The size is asserted first because the next checks index into the vector. The innermost text
    // is left open.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], next);
    EXPECT_EQ(lines[2], failed);
  }
}

TEST(AuthdChannelTest, SendsTheCommandWithCrLfAcrossPartialWrites) {
  auto connection = std::make_shared<scripted_connection_t>("");
  // The command and its CR LF are 22 bytes. With writes cut to 3 bytes, the channel has to
  // continue from where the last write stopped, and a stalled write must neither lose nor repeat
  // bytes.
  connection->m_writeStalls = 2;
  connection->m_writeChunk = 3;
  nfc::authd_channel_t channel(connection);
  // The second argument is a masked form of the command. The output check shows that the first
  // argument is what goes on the wire.
  channel.send_message("SESSION 52 a1-secret", "SESSION ****");
  EXPECT_EQ(connection->output(), "SESSION 52 a1-secret\r\n");
  EXPECT_EQ(connection->m_sendWaits, 2);
}

// In refused rows the version and the TLS flag are fillers that are not compared.
struct hello_case_t {
  const char* name;
  std::int32_t code;
  std::vector<std::string> texts;
  std::int32_t major;
  std::int32_t minor;
  bool ssl;
  // The innermost message line when the greeting is refused.
  std::string error;
};

class AuthdHelloTest : public testing::TestWithParam<hello_case_t> {};

TEST_P(AuthdHelloTest, ReadsVersionAndTlsFlag) {
  const auto& c = GetParam();
  nfc::authd_message_t message;
  message.set_code(c.code);
  // The Empty row adds no line at all, so the parser meets a message with a valid code and nothing
  // to look at.
  for (const auto& text : c.texts) message.add_line(text);
  nfc::authd_hello_t hello;
  if (c.error.empty()) {
    hello.parse(message);
    // The parts are compared as numbers: "1.10" is major 1 and minor 10, not the fraction 1.1.
    EXPECT_EQ(hello.version(), std::make_pair(c.major, c.minor));
    EXPECT_EQ(hello.is_ssl_required(), c.ssl);
    return;
  }
  try {
    hello.parse(message);
    ADD_FAILURE() << "accepted";
  } catch (const exc::runtime_exc_t& e) {
    // The outer line quotes the greeting in its text form. The expected value comes from the same
    // to_string, whose exact output is pinned by the rendering test at the end.
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{
                               c.error, "Failed to parse authd hello message:\n" + message.to_string("\r\n")}));
  }
}

// The rows fix where letter case matters. The opening words are accepted in lower case and in
// capitals, but "VERSION" is not taken for "Version" and "ssl" does not set the flag. "SSL" counts
// even inside a longer word such as "NFCSSL". Blanks and a tab may precede the number, and both
// parts need digits, so "1" and "1.x" are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthdHelloTest,
    testing::Values(
        hello_case_t{"Plain", 220, {"VMware Authentication Daemon Version 1.10"}, 1, 10, false, ""},
        hello_case_t{"SslInsideAWord",
                     220,
                     {"VMware Authentication Daemon Version 1.0, ServerDaemonProtocol:SOAP, MKSDisplayProtocol:VNC , "
                      "VMXARGS supported, NFCSSL supported/t"},
                     1,
                     0,
                     true,
                     ""},
        hello_case_t{"SslWord", 220, {"VMware Authentication Daemon Version\t 2.5 , SSL Required"}, 2, 5, true, ""},
        hello_case_t{"LowerSsl", 220, {"vmware authentication daemon Version 1.0 ssl required"}, 1, 0, false, ""},
        hello_case_t{"Capitals",
                     220,
                     {"VMWARE AUTHENTICATION DAEMON VERSION 1.0"},
                     0,
                     0,
                     false,
                     "Version not specified in the hello message."},
        hello_case_t{"NoMinor",
                     220,
                     {"VMware Authentication Daemon Version 1"},
                     0,
                     0,
                     false,
                     "Version not specified in the hello message."},
        hello_case_t{"NoMinorDigits",
                     220,
                     {"VMware Authentication Daemon Version 1.x"},
                     0,
                     0,
                     false,
                     "Version not specified in the hello message."},
        hello_case_t{"Prolog",
                     220,
                     {"Hello Authentication Daemon Version 1.0"},
                     0,
                     0,
                     false,
                     "Invalid prolog of the authd hello message: [Hello Authentication Daemon Version 1.0]."},
        hello_case_t{"Code",
                     221,
                     {"VMware Authentication Daemon Version 1.0"},
                     0,
                     0,
                     false,
                     "Unexpected code of the authd hello message: [221]. Hello line: [VMware Authentication Daemon "
                     "Version 1.0]."},
        hello_case_t{"Empty", 220, {}, 0, 0, false, "Authd hello message is empty."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthdMessageTest, RendersInWireFormWithoutTheFinalTerminator) {
  nfc::authd_message_t message;
  // A message without lines renders as nothing, with no code and no flag.
  EXPECT_EQ(message.to_string("\r\n"), "");
  message.set_code(220);
  message.add_line("first");
  message.add_line("second");
  // This is the form the channel reads: '-' on every line but the last, four blanks before each
  // line after the first, and the separator between lines only.
  EXPECT_EQ(message.to_string("\r\n"), "220-first\r\n    220 second");
  message.clear();
  // A cleared message has code -1, not 0, so it differs from one whose code was set to 0.
  EXPECT_EQ(message.get_code(), -1);
  EXPECT_TRUE(message.get_lines().empty());
}

}  // namespace authd_protocol_test
