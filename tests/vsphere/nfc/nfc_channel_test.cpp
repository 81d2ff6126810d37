// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC channel's exact reads and writes with their waits, the file
// operations' bytes and answers, and the decoding of error replies.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/options/options.h"
#include "net/net_exceptions.h"
#include "tests/logging/log_capture.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_error_reply.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_file_ops.h"
#include "vsphere/nfc/nfc_message.h"
#include "vsphere/wait_seam.h"

namespace nfc_channel_test {

using nfc_test::lines_of;
using nfc_test::scripted_connection_t;

// Drives the NFC channel, the file operations and the error reply decoder over a scripted
// connection whose input, chunk sizes, stalls and empty reads are set before the call. The fixture
// replaces the process-wide sleep call with one that records pauses in g_sleeps, so retries are
// checked without waiting, and it sets the retry options to 4 attempts and 200 ms. Many tests also
// check the input left over, because the next message starts exactly where the last reply ended.
// The two tests at the end need no connection: they cover the advice to reconnect and the copying
// of exceptions.
std::vector<std::int32_t> g_sleeps;
// A plain function, since the hook is given its address; that is why the list is a global.
void record_sleep(std::int32_t ms) { g_sleeps.push_back(ms); }

// Records the channel's pauses instead of sleeping; sets the write options.
class NfcChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    // The list outlives each test, so pauses of the previous one must be cleared.
    g_sleeps.clear();
    // The previous call is kept so that TearDown can put it back for other tests in the process.
    m_previousSleep = kolvavi::SetSleepCall(&record_sleep);
    set_write_retries(4, 200);
  }
  void TearDown() override {
    kolvavi::SetSleepCall(m_previousSleep);
    // The options are a singleton, so a test that changed them must not pass its values on.
    set_write_retries(4, 200);
  }
  static void set_write_retries(int count, int pauseMs) {
    CAgentOptions::Instance().SetOptionByName("NfcWritingRetryCount", std::to_string(count));
    CAgentOptions::Instance().SetOptionByName("NfcWritingRetryTimeoutMs", std::to_string(pauseMs));
  }

  kolvavi::sleep_call_t m_previousSleep = nullptr;
};

// The message as it travels, type and zero bytes included. The length is passed because the text
// constructor would stop at the first zero.
std::string bytes(const nfc::nfc_msg_t& msg) {
  return std::string(reinterpret_cast<const char*>(msg.data()), msg.size());
}

TEST_F(NfcChannelTest, ReadOfNothingTouchesNothing) {
  auto connection = std::make_shared<scripted_connection_t>("abc");
  nfc::nfc_channel_rw_t channel(connection);
  // With a size of 0 the null pointer is fine, and the connection is not even asked.
  channel.read(nullptr, 0);
  EXPECT_EQ(connection->m_reads, 0);
}

TEST_F(NfcChannelTest, PartialAndLateReadsFillTheBuffer) {
  auto connection = std::make_shared<scripted_connection_t>("0123456789rest");
  // Reads give at most 3 bytes, so ten bytes come as 3, 3, 3 and 1. The last read may ask for just
  // one byte, or it would take part of "rest".
  connection->m_readChunk = 3;
  // Pairs of input position and number of empty reads there: three before the first byte, one
  // after the sixth.
  connection->m_emptyReads = {{0, 3}, {6, 1}};
  nfc::nfc_channel_rw_t channel(connection);
  std::string buffer(10, '\0');
  channel.read(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, "0123456789");
  EXPECT_EQ(connection->remaining(), "rest");
  // The first empty read at a position waits for the connection and further ones pause for 200 ms.
  // Position 0 gives one wait and two pauses, position 6 one wait, so the count starts afresh once
  // data has come.
  EXPECT_EQ(connection->m_recvWaits, 2);
  EXPECT_EQ(g_sleeps, (std::vector<std::int32_t>{200, 200}));
}

// A connection that stops giving data after its input, with the error expected for it; busy says
// whether that must be the busy class.
struct read_fault_t {
  const char* name;
  std::string input;
  int emptyReads;
  std::vector<std::string> lines;
  bool busy;
};

class NfcChannelReadFaultTest : public NfcChannelTest, public testing::WithParamInterface<read_fault_t> {};

TEST_P(NfcChannelReadFaultTest, FailsWithItsClassAndLines) {
  const auto& c = GetParam();
  auto connection = std::make_shared<scripted_connection_t>(c.input);
  // The empty reads are placed at the end of the input, after 3 of the 8 bytes. Four of them use
  // up the attempts; after a single one the next read finds the end of the stream.
  connection->m_emptyReads = {{c.input.size(), c.emptyReads}};
  nfc::nfc_channel_rw_t channel(connection);
  std::string buffer(8, '\0');
  try {
    channel.read(buffer.data(), buffer.size());
    ADD_FAILURE() << "read";
  } catch (const nfc::exc::nfc_exc_t& e) {
    EXPECT_EQ(lines_of(e), c.lines);
    // Both cases are caught as nfc_exc_t, and the pointer cast gives null when the object is not
    // the busy class.
    EXPECT_EQ(dynamic_cast<const nfc::exc::nfc_busy_exc_t*>(&e) != nullptr, c.busy);
  }
}

// The busy error comes out with its own line alone, while the closed channel also gets a line
// naming the chunk size.
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcChannelReadFaultTest,
    testing::Values(read_fault_t{"Silent", "abc", 4, {"NFC server [esx.test] is busy."}, true},
                    read_fault_t{"ClosedMidChunk",
                                 "abc",
                                 1,
                                 {"Channel closed by the remote peer.",
                                  "Failed to download data chunk from the NFC channel. Size of the chunk: [8]."},
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NfcChannelTest, WritesRetryAsTheOptionsSay) {
  {
    // Four attempts: a wait, two logged retries, then the host counts as busy.
    auto connection = std::make_shared<scripted_connection_t>("");
    // More stalls than there are attempts, so no byte ever gets through.
    connection->m_writeStalls = 100;
    nfc::nfc_channel_rw_t channel(connection);
    log_capture_t log;
    try {
      channel.write("data", 4);
      ADD_FAILURE() << "written";
    } catch (const nfc::exc::nfc_busy_exc_t& e) {
      EXPECT_EQ(e.get_server(), "esx.test");
    }
    // The first stalled write waits for the connection, the second and third log retries 0 and 1
    // and pause 200 ms each, and the fourth ends in the busy error: four writes, one wait, two
    // pauses.
    EXPECT_EQ(connection->m_writes, 4);
    EXPECT_EQ(connection->m_sendWaits, 1);
    EXPECT_NE(log.text().find("NFC write retry : '0'."), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("NFC write retry : '1'."), std::string::npos) << log.text();
    EXPECT_EQ(g_sleeps, (std::vector<std::int32_t>{200, 200}));
  }
  // The lowest counts: with 0 the channel gives up without a write, with 1 after a single one.
  for (const int count : {0, 1}) {
    set_write_retries(count, 0);
    auto connection = std::make_shared<scripted_connection_t>("");
    connection->m_writeStalls = 100;
    nfc::nfc_channel_rw_t channel(connection);
    try {
      channel.write("data", 4);
      ADD_FAILURE() << "written";
    } catch (const nfc::exc::nfc_exc_t& e) {
      // With so few attempts the error is a plain timeout with the chunk line, not the busy class,
      // so a caller must not expect busy for each stalled write.
      EXPECT_EQ(dynamic_cast<const nfc::exc::nfc_busy_exc_t*>(&e), nullptr);
      EXPECT_EQ(lines_of(e), (std::vector<std::string>{"NFC connection timeout.",
                                                       "Failed to upload data chunk over the NFC channel. Size of "
                                                       "the chunk: [4]."}));
    }
    EXPECT_EQ(connection->m_writes, count);
    EXPECT_EQ(connection->output(), "");
  }
}

TEST_F(NfcChannelTest, PartialWritesSendEverything) {
  auto connection = std::make_shared<scripted_connection_t>("");
  // 23 bytes in pieces of 5 take four full writes and one of 3, with a stall in between that must
  // neither lose nor repeat bytes.
  connection->m_writeChunk = 5;
  connection->m_writeStalls = 1;
  nfc::nfc_channel_rw_t channel(connection);
  const std::string data(23, 'x');
  channel.write(data.data(), data.size());
  EXPECT_EQ(connection->output(), data);
}

// An answer to a file operation: the status is at offset 12, where 0 means done, and the count of
// bytes that follow a refusal is at offset 4. The count is signed, so -3 is stored as 0xFFFFFFFD.
nfc::nfc_msg_t answer(std::uint16_t status, std::int32_t trailing, std::uint32_t type = 0) {
  nfc::nfc_msg_t msg(type);
  msg.set_u32(4, static_cast<std::uint32_t>(trailing));
  msg.set_u32(12, status);
  return msg;
}

// The expected request of 264 bytes. Each field is written as its lowest byte only, so values up
// to 255 can be given; the rest stays zero.
std::string request_bytes(std::uint8_t type, std::uint8_t length, std::uint8_t folder, std::uint8_t names) {
  std::string block(264, '\0');
  block[0] = static_cast<char>(type);
  block[4] = static_cast<char>(length);
  block[8] = static_cast<char>(folder);
  block[12] = static_cast<char>(names);
  return block;
}

TEST_F(NfcChannelTest, FileOperationsSendTheirRequestAndNames) {
  struct op_case_t {
    std::function<void(const std::shared_ptr<net::network_connection_t>&)> run;
    std::string sent;
  };
  // The length counts a NUL for each name: "ab" and "c" make 2 + 1 + 1 + 1 = 5 with 2 names. The
  // strings are given their size because they hold zeros inside.
  const std::vector<op_case_t> cases{
      {[](const auto& c) { nfc::file::delete_file("a", c); }, request_bytes(31, 2, 0, 1) + std::string("a\0", 2)},
      {[](const auto& c) { nfc::file::create_folder("dir", c); }, request_bytes(34, 4, 1, 1) + std::string("dir\0", 4)},
      {[](const auto& c) { nfc::file::rename_file("ab", "c", c); },
       request_bytes(32, 5, 0, 2) + std::string("ab\0c\0", 5)},
  };
  for (const auto& c : cases) {
    // A done answer counts whatever its other bytes say.
    nfc::nfc_msg_t done = answer(0, 9, 3);
    auto connection = std::make_shared<scripted_connection_t>(bytes(done) + "next");
    c.run(connection);
    EXPECT_EQ(connection->output(), c.sent);
    // The answer announced 9 further bytes, but with status 0 that count is ignored and the next
    // message stays whole.
    EXPECT_EQ(connection->remaining(), "next");
  }
}

// The input after a delete request, what must be left of it once the command is refused, and the
// lines of the error.
struct refusal_case_t {
  const char* name;
  std::string input;
  std::string remaining;
  std::vector<std::string> lines;
};

class NfcFileOpRefusalTest : public NfcChannelTest, public testing::WithParamInterface<refusal_case_t> {};

TEST_P(NfcFileOpRefusalTest, FailsAndTakesOnlyItsBytes) {
  const auto& c = GetParam();
  auto connection = std::make_shared<scripted_connection_t>(c.input);
  try {
    // The request goes out first and the script answers it with a refusal, so the call has to
    // throw.
    nfc::file::delete_file("f", connection);
    ADD_FAILURE() << "done";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e), c.lines);
  }
  // Taking too few or too many bytes would leave the connection out of step for the next command.
  EXPECT_EQ(connection->remaining(), c.remaining);
}

// Builds an error reply: class at offset 4, code at 8, text length at 12. The last is the offset
// where an ordinary answer has its status, so the type has to be looked at first.
nfc::nfc_msg_t error_reply(std::uint32_t errorClass, std::uint32_t code, std::uint32_t length) {
  nfc::nfc_msg_t msg(nfc::NFC_ERROR);
  msg.set_u32(4, errorClass);
  msg.set_u32(8, code);
  msg.set_u32(12, length);
  return msg;
}

const std::string refused = "The NFC server failed to execute the specified command.";
const std::string deleteFailed = "Failed to delete NFC file [f].";

// A refusal drops the bytes it announces: 7 here, none for -3. A count of 65537 is refused itself
// and nothing is read for it. For an error reply the text is read and joined to the code without a
// blank, which gives "[3].busy".
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcFileOpRefusalTest,
    testing::Values(
        refusal_case_t{"SevenBytesDropped", bytes(answer(1, 7)) + "1234567next", "next", {refused, deleteFailed}},
        refusal_case_t{"NegativeCount", bytes(answer(1, -3)) + "next", "next", {refused, deleteFailed}},
        refusal_case_t{"CountOverBound",
                       bytes(answer(1, 65537)) + "next",
                       "next",
                       {"Length of the bytes after a refused NFC command is out of range: [65537].", deleteFailed}},
        // An ERROR reply refuses even though its offset 12, the text length here, is 0.
        refusal_case_t{"ErrorReplyEmptyText",
                       bytes(error_reply(0, 3, 0)) + "next",
                       "next",
                       {refused, "NFC error: [3].", deleteFailed}},
        refusal_case_t{"ErrorReplyWithText",
                       bytes(error_reply(0, 3, 4)) + "busynext",
                       "next",
                       {refused, "NFC error: [3].busy", deleteFailed}}),
    [](const auto& info) { return std::string(info.param.name); });

// The length is what the reply announces and the text is what really follows; they differ where
// the length is 0xFFFFFFFF, which stands for no text.
struct error_case_t {
  const char* name;
  std::uint32_t errorClass;
  std::uint32_t code;
  std::uint32_t length;
  std::string text;
  // Which class is thrown: "isnot_disk", "locked", "nodisk" or "nfc".
  std::string kind;
  std::vector<std::string> lines;
};

class NfcErrorReplyTest : public NfcChannelTest, public testing::WithParamInterface<error_case_t> {};

TEST_P(NfcErrorReplyTest, RaisesTheClassAndTakesExactlyTheText) {
  const auto& c = GetParam();
  // A message follows the text; the next read must see it whole.
  auto connection = std::make_shared<scripted_connection_t>(c.text + "NEXT");
  auto channel = std::make_shared<nfc::nfc_channel_rw_t>(connection);
  try {
    nfc::exc::raise_error_reply("[ds] vm/a.vmdk", error_reply(c.errorClass, c.code, c.length), channel);
  } catch (const nfc::exc::nfc_exc_t& e) {
    // Starts from the base class and is overwritten by the more exact class that matches.
    std::string kind = "nfc";
    if (dynamic_cast<const nfc::exc::nfc_file_isnot_disk_exc_t*>(&e)) kind = "isnot_disk";
    if (dynamic_cast<const nfc::exc::nfc_file_locked_exc_t*>(&e)) kind = "locked";
    if (dynamic_cast<const nfc::exc::nfc_nodisk_exc_t*>(&e)) kind = "nodisk";
    EXPECT_EQ(kind, c.kind);
    std::vector<std::string> lines;
    // The prefix makes the trace flag part of the compared text, so a line that changes its kind
    // fails as well.
    for (const auto& line : e.get_lines()) lines.push_back((line.trace ? "trace: " : "") + line.text);
    EXPECT_EQ(lines, c.lines);
  }
  EXPECT_EQ(connection->remaining(), "NEXT");
}

const std::string locked = "File does not exist or locked. VMFS path: [[ds] vm/a.vmdk].";

// The class selects the wording, 0 for NFC and 1 for DiskLib, and the code counts only together
// with it: 25 means a missing disk in class 0 but is a plain error in class 1. Text is shown up to
// its first zero, so "ab\0cd" gives "ab" although all five bytes are taken. Codes print as signed
// numbers, so 0xFFFFFFFE is -2.
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcErrorReplyTest,
    testing::Values(
        error_case_t{"NotADisk",
                     0,
                     15,
                     0,
                     "",
                     "isnot_disk",
                     {"The specified file is not a disk. File path: [[ds] vm/a.vmdk].", "trace: NFC error: [15]."}},
        error_case_t{"Locked",
                     1,
                     4,
                     6,
                     "in use",
                     "locked",
                     {locked,
                      "Please, try to download specified file using connection to the ESX server where the VM "
                      "registered.",
                      "trace: DiskLib error: [4].in use"}},
        error_case_t{"NoDisk", 0, 25, 0xFFFFFFFFu, "", "nodisk", {locked, "trace: NFC error: [25]."}},
        error_case_t{"DiskLib25", 1, 25, 3, "abc", "nfc", {"DiskLib error: [25].abc"}},
        error_case_t{"InnerZero", 0, 7, 5, std::string("ab\0cd", 5), "nfc", {"NFC error: [7].ab"}},
        error_case_t{"NegativeCode", 0, 0xFFFFFFFEu, 0xFFFFFFFFu, "", "nfc", {"NFC error: [-2]."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NfcChannelTest, ErrorTextThatCannotBeReadIsLeftOut) {
  // Announced 10 bytes, only 3 arrive before the end.
  auto closed = std::make_shared<scripted_connection_t>("abc");
  // The failed read does not escape: the description falls back to class and code, and the three
  // bytes that did arrive are not shown.
  EXPECT_EQ(nfc::exc::describe_error_reply(error_reply(1, 9, 10), std::make_shared<nfc::nfc_channel_rw_t>(closed)),
            "DiskLib error: [9].");
  // Over the bound: nothing is read or allocated.
  auto big = std::make_shared<scripted_connection_t>("abc");
  EXPECT_EQ(
      nfc::exc::describe_error_reply(error_reply(0, 1, 0x80000000u), std::make_shared<nfc::nfc_channel_rw_t>(big)),
      "NFC error: [1].");
  EXPECT_EQ(big->remaining(), "abc");
  // Another type is no error reply: nothing is read.
  auto other = std::make_shared<scripted_connection_t>("abc");
  // Built straight from a message of type 22, so the constructor itself has to check the type
  // before it reads a length or text from it.
  const nfc::exc::nfc_exc_t e(nfc::nfc_msg_t(nfc::NFC_DISK_OPEN_REPLY), std::make_shared<nfc::nfc_channel_rw_t>(other));
  EXPECT_EQ(
      lines_of(e),
      (std::vector<std::string>{"Invalid NFC message specified: [22]. Cannot retrieve description of the NFC error."}));
  EXPECT_EQ(other->remaining(), "abc");
}

TEST(NfcExceptionTest, ReconnectIsAdvisedWhereANewConnectionMayHelp) {
  // Pointers to the common base let different classes share the list while each object keeps its
  // own class, which decides the answer. The two disk errors are nfc_exc_t as well, so they have
  // to be told apart from the plain one that advises a reconnect. A network timeout gets no such
  // advice, unlike a TCP error.
  const std::vector<std::pair<std::shared_ptr<std::exception>, bool>> cases{
      {std::make_shared<net::tcp::tcp_exc_t>("reset", 104), true},
      {std::make_shared<nfc::exc::nfc_exc_t>("protocol"), true},
      {std::make_shared<nfc::exc::nfc_busy_exc_t>("esx"), true},
      {std::make_shared<nfc::exc::nfc_file_locked_exc_t>("p"), true},
      {std::make_shared<nfc::exc::nfc_nodisk_exc_t>("p"), false},
      {std::make_shared<nfc::exc::nfc_file_isnot_disk_exc_t>("p"), false},
      {std::make_shared<nfc::stgconn::no_stgconn_exc_t>(), false},
      {std::make_shared<net::net_timeout_exc_t>("timeout"), false},
      {std::make_shared<::exc::runtime_exc_t>("plain"), false},
  };
  for (const auto& [e, expected] : cases) {
    // Passed by reference, since a copy as std::exception would lose the class.
    EXPECT_EQ(nfc::check_nfc_result(*e), expected) << e->what();
  }
}

TEST(NfcExceptionTest, RethrowKeepsTheClassAndServer) {
  const nfc::exc::nfc_busy_exc_t busy("esx-7");
  // Held through the base class, so only a virtual rethrow can bring the real class back; throwing
  // the dereferenced pointer would cut the object down to its base.
  const std::shared_ptr<::exc::exc_base_t> held = busy.clone();
  try {
    held->rethrow();
  } catch (const nfc::exc::nfc_busy_exc_t& e) {
    EXPECT_EQ(e.get_server(), "esx-7");
    EXPECT_EQ(lines_of(e), (std::vector<std::string>{"NFC server [esx-7] is busy."}));
  }
  const auto typed = busy.clone_typed();
  ASSERT_NE(dynamic_cast<nfc::exc::nfc_busy_exc_t*>(typed.get()), nullptr);
}

}  // namespace nfc_channel_test
