// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/channels.h"
#include "logging/log.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/pod_loop_server.h"
#include "tests/vsphere/vim/transfer_test_support.h"
#include "vsphere/vim/secured_channel.h"
#include "vsphere/vim/vi_connection_spec.h"

namespace {

using kolvavi::vi_connection_spec_t;
using testsupport::contains;
using testsupport::ends_with_line;
using testsupport::socket_pair_t;
using testsupport::text_field;
using testsupport::u32le;
using testsupport::what_of;

// Hides or shows details in the process log for the scope.
class log_flag_scope_t {
 public:
  // The current flag is read in the initializer, before the body overwrites it; swapping the two
  // would lose the value to restore.
  explicit log_flag_scope_t(bool hide) : m_previous(logging::get_process_log()->get_log_flag()) {
    logging::get_process_log()->set_log_flag(hide);
  }
  ~log_flag_scope_t() { logging::get_process_log()->set_log_flag(m_previous); }

 private:
  bool m_previous;
};

// Sender and receiver need a thread each, because the sender waits for a key from the other end.
// If sending fails, the caller gets the sender's exception; otherwise it gets the received
// specification or the receiver's exception.
std::shared_ptr<vi_connection_spec_t> transfer(const vi_connection_spec_t& spec) {
  socket_pair_t pair;
  // The async policy forces a real thread. A deferred task would first run at get(), which is not
  // reached while the sender waits for its key.
  auto receiver = std::async(std::launch::async, [&] {
    try {
      return kolvavi::receive_vi_connection_spec(pair.b);
    } catch (...) {
      pair.b->Close();  // the sender must not wait for a key that never comes
      throw;
    }
  });
  try {
    kolvavi::send_vi_connection_spec(spec, pair.a);
  } catch (...) {
    // Closing this end ends the receiver's read. wait() is used instead of get(), so the
    // receiver's follow-up error cannot replace the sender's, which is rethrown next.
    pair.a->Close();
    receiver.wait();
    throw;
  }
  return receiver.get();
}

TEST(ViConnectionSpec, TransferDeliversEveryField) {
  // The rows cover quotes and a space, empty texts, a negative port and the upper limits. In the
  // last one the host has exactly kViSpecMaxText bytes, and the credentials take 8 + 100 + 106 =
  // 214 bytes, the most that one block holds.
  const std::vector<vi_connection_spec_t> cases = {
      {"vc1", "vcenter.example.test", 443, "administrator@vsphere.local", "p@ss \"w0rd\"", "AB:CD:EF"},
      {"", "", 0, "", "", ""},
      {"negative", "h", -5, "l", "p", "t"},
      {"x", std::string(kolvavi::kViSpecMaxText, 'h'), 65535, std::string(100, 'l'), std::string(106, 'p'), "t"},
  };
  for (const auto& spec : cases) {
    // Cut to 80 characters, as the last row's host would otherwise fill the trace.
    SCOPED_TRACE(spec.ToString().substr(0, 80));
    const auto got = transfer(spec);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->GetConnectionId(), spec.GetConnectionId());
    EXPECT_EQ(got->GetHost(), spec.GetHost());
    EXPECT_EQ(got->GetPort(), spec.GetPort());
    EXPECT_EQ(got->GetLogin(), spec.GetLogin());
    EXPECT_EQ(got->GetPassword(), spec.GetPassword());
    EXPECT_EQ(got->GetThumbprint(), spec.GetThumbprint());
  }
}

// The clear part and the plaintext written from the layout, not by the sender.
TEST(ViConnectionSpec, ReceiverReadsTheLayoutWrittenByHand) {
  socket_pair_t pair;
  auto receiver = std::async(std::launch::async, [&] { return kolvavi::receive_vi_connection_spec(pair.b); });
  // The order is connection ID, host, port, thumbprint. The port travels as 32 bits, so 0xFFFFFFFE
  // has to come back as -2.
  const std::string clear = text_field("conn-7") + text_field("10.0.0.5") + u32le(0xFFFFFFFEu) + text_field("11:22");
  ASSERT_EQ(pair.a->Write(clear.data(), clear.size()), clear.size());
  kolvavi::secured_channel_writer_t writer(pair.a);
  const std::string plaintext = text_field("root") + text_field("secret");
  // Login and password share a single message, each behind its own count: 4 + 4 + 4 + 6 = 18
  // bytes.
  writer.WriteMessage(plaintext.data(), plaintext.size());
  const auto got = receiver.get();
  // ToString leaves out the connection ID and the password, so those two are checked separately.
  EXPECT_EQ(got->ToString(), "Host: 10.0.0.5;Port: -2;Login: root;Thumbprint: 11:22.");
  EXPECT_EQ(got->GetConnectionId(), "conn-7");
  EXPECT_EQ(got->GetPassword(), "secret");
}

TEST(ViConnectionSpec, SenderRefusesCredentialsLongerThanOneBlock) {
  // 8 bytes of counts plus 207 bytes of text is one more than a block holds.
  const vi_connection_spec_t spec("vc1", "host", 443, std::string(100, 'l'), std::string(107, 'p'), "t");
  socket_pair_t pair;
  auto receiver = std::async(std::launch::async, [&] { return kolvavi::receive_vi_connection_spec(pair.b); });
  const std::string error = what_of([&] { kolvavi::send_vi_connection_spec(spec, pair.a); });
  // The receiver is still waiting for credentials that will not come; without this close, get()
  // below would block.
  pair.a->Close();
  EXPECT_TRUE(ends_with_line(error,
                             "Failed to send specification of the VI SOAP connection. Target VI host: [host]. "
                             "Login: [" +
                                 std::string(100, 'l') + "]."))
      << error;
  // The cause has to be in the text as well as the outermost line, while the password must not
  // appear anywhere in it.
  EXPECT_TRUE(contains(error, "Cannot write data to the secured channel.")) << error;
  EXPECT_FALSE(contains(error, std::string(107, 'p'))) << error;
  const std::string received = what_of([&] { receiver.get(); });
  EXPECT_TRUE(ends_with_line(received, "Failed to receive specification of the VI SOAP connection.")) << received;
}

// `clear` holds the raw bytes sent before the stream ends, and `error` the cause expected beneath
// the top line that the cases share.
struct damaged_spec_case_t {
  const char* name;
  std::string clear;
  const char* error;
};

// A damaged clear part, or a peer that goes away, fails the receiver with its
// own line on top; a count over the bound fails before its bytes are read.
TEST(ViConnectionSpec, ReceiverRefusesDamagedOrCutTransfers) {
  // A complete clear part, so the last case fails only on the secured message that should follow
  // it.
  const std::string clearPart = text_field("id") + text_field("host") + u32le(443) + text_field("t");
  const std::vector<damaged_spec_case_t> cases = {
      {"closed at once", "",
       "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
      {"host cut short", text_field("id") + u32le(9) + "hos",
       "Failed to retrieve string from the IO device: received less bytes (3) than expected (9)."},
      {"host over the bound", text_field("id") + u32le(0x7FFFFFFF) + "host",
       "The host of the VI connection specification has [2147483647] bytes, more than [65536]."},
      {"thumbprint over the bound", text_field("id") + text_field("host") + u32le(1) + u32le(65537),
       "The thumbprint of the VI connection specification has [65537] bytes, more than [65536]."},
      {"closed after the clear part", clearPart, "Failed to retrieve data from the secured channel."},
  };
  // One thread is enough here: the few bytes fit in the socket's buffer, and the end of the stream
  // stops any read that wants more. In "host cut short" the count promises 9 bytes and 3 follow,
  // which gives the "(3) than expected (9)" text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    socket_pair_t pair;
    ASSERT_EQ(pair.a->Write(c.clear.data(), c.clear.size()), c.clear.size());
    pair.a->CloseWrite();
    const std::string error = what_of([&] { kolvavi::receive_vi_connection_spec(pair.b); });
    EXPECT_TRUE(ends_with_line(error, "Failed to receive specification of the VI SOAP connection.")) << error;
    EXPECT_TRUE(contains(error, c.error)) << error;
  }
}

// The dump's lines between the opening line and the closing brace.
std::vector<std::string> dump_lines(const std::string& log) {
  // Returns the labels found, not the log lines themselves, so line prefixes and values do not
  // affect the comparison. A line such as "Port: [902]." yields just "Port: ".
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (contains(line, "Specification of VI connection")) inside = true;
    if (!inside) continue;
    for (const char* field :
         {"Specification of VI connection", "{", "Connection ID: ", "Host: ", "Port: ", "Login: ", "}"})
      if (contains(line, field)) {
        // The first matching label wins and ends the search, so a line adds at most one entry; a
        // line inside the dump that matches none is dropped.
        lines.push_back(field);
        break;
      }
    // Stops at the first closing brace, so a later dump in the same log is not counted.
    if (contains(line, "}")) break;
  }
  return lines;
}

TEST(ViConnectionSpec, LogNeverShowsThePasswordAndShowsTheLoginOnlyWhenAllowed) {
  const vi_connection_spec_t spec("vc9", "esx.test", 902, "the-login", "the-password", "the-thumbprint");
  for (const bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "details hidden" : "details shown");
    // Has to be set before the transfer, since the dump is logged while that runs.
    log_flag_scope_t flag(hide);
    log_capture_t log;
    const auto got = transfer(spec);
    ASSERT_TRUE(got);
    const std::string text = log.text();
    EXPECT_FALSE(contains(text, "the-password")) << text;
    EXPECT_FALSE(contains(text, "the-thumbprint")) << text;
    // Compared with !hide, so the test fails both when a hidden login shows and when an allowed
    // one is absent.
    EXPECT_EQ(contains(text, "the-login"), !hide) << text;
    EXPECT_TRUE(contains(text, "Connection ID: [vc9].")) << text;
    EXPECT_TRUE(contains(text, "Port: [902].")) << text;
    std::vector<std::string> expected = {"Specification of VI connection", "{", "Connection ID: ", "Host: ", "Port: "};
    // With details hidden the Login line is missing altogether, not printed with a blank value.
    if (!hide) expected.push_back("Login: ");
    expected.push_back("}");
    EXPECT_EQ(dump_lines(text), expected) << text;
  }
}

}  // namespace
