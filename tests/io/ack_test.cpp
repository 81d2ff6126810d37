// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/ack.h"

#include <gtest/gtest.h>

#include "core/io/mem_stream.h"
#include "tests/core/io/test_devices.h"
#include "tests/logging/log_lines.h"
#include "tests/support/exception_text.h"

namespace {

using test::bytes;

using testsupport::what_of;

// Records the waits instead of sleeping.
class AckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = io::set_ack_sleep([this](std::int32_t ms) { waits.push_back(ms); });
  }
  void TearDown() override { io::set_ack_sleep(std::move(m_previous)); }

  std::vector<std::int32_t> waits;

 private:
  io::ack_sleep_t m_previous;
};

std::shared_ptr<cnt::array_t<char>> buffer_of(const std::string& s) {
  return std::make_shared<cnt::array_t<char>>(s.begin(), s.end());
}

TEST_F(AckTest, SendersWriteTheDocumentedBytesAndWaitOnlyWhereSaid) {
  struct case_t {
    const char* name;
    std::function<void(io::ack_stream_t&)> send;
    std::string bytes;
    bool waits;
  };
  const std::vector<case_t> cases = {
      {"positive", [](auto& s) { io::send_positive_ack(s); }, bytes({0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"negative", [](auto& s) { io::send_negative_ack(s, "abc"); },
       bytes({0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}) + "abc", false},
      {"negative and wait", [](auto& s) { io::send_negative_ack_and_wait(s, "abc"); },
       bytes({0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}) + "abc", true},
      {"try negative", [](auto& s) { io::try_send_negative_ack(s, ""); }, bytes({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
       true},
      {"try negative with code", [](auto& s) { io::try_send_negative_ack_with_code(s, "abc", 5); },
       bytes({0xFC, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 3, 0, 0, 0}) + "abc", true},
      {"already exists", [](auto& s) { io::send_already_exists_ack(s, "abc"); },
       bytes({0xFD, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}) + "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waits.clear();
    io::mem_stream_tt<> stream;
    c.send(stream);
    const auto out = stream.get_buffer();
    EXPECT_EQ(std::string(out->begin(), out->end()), c.bytes);
    EXPECT_EQ(waits, c.waits ? std::vector<std::int32_t>{2000} : std::vector<std::int32_t>{});
  }
}

TEST_F(AckTest, FailedSendsAreRethrownWithTheSendersLineOrLoggedAndSwallowed) {
  auto device = std::make_shared<test::scripted_dev_t>("", 0);
  io::binary_stream_tt stream(device);
  const std::string shortWrite =
      "Failed to write value to the binary stream: written less bytes (0) than expected (4).";
  EXPECT_EQ(what_of([&] { io::send_positive_ack(stream); }),
            shortWrite + "\n--tr:Failed to send positive acknowledge.");
  EXPECT_EQ(what_of([&] { io::send_negative_ack(stream, "x"); }),
            shortWrite + "\nFailed to send negative acknowledge.");
  EXPECT_EQ(what_of([&] { io::send_negative_ack_and_wait(stream, "x"); }),
            shortWrite + "\nFailed to send negative acknowledge.");
  EXPECT_EQ(what_of([&] { io::send_already_exists_ack(stream, "x"); }),
            shortWrite + "\nFailed to send negative acknowledge.");
  EXPECT_TRUE(waits.empty());

  log_capture_t log;
  io::try_send_negative_ack(stream, "x");
  io::try_send_negative_ack_with_code(stream, "x", 3);
  EXPECT_TRUE(waits.empty());
  const auto lines = test::log_lines(log);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "ERR |Failed to send negative acknowledge.");
  EXPECT_EQ(lines[1], ">>  |" + shortWrite);
  EXPECT_EQ(lines[3], "ERR |Failed to send negative acknowledge.");
}

TEST(AckReceive, RefusalsBecomeExceptionsOfTheirKind) {
  {
    io::mem_stream_tt<> stream(buffer_of(bytes({0xFD, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}) + "abc"));
    try {
      io::receive_ack(stream);
      FAIL() << "nothing thrown";
    } catch (const exc::CAlreadyExistsExc& e) {
      EXPECT_STREQ(e.what(), "File already exists: [abc]");
      EXPECT_EQ(e.get_path(), "abc");
    }
  }
  {
    io::mem_stream_tt<> stream(buffer_of(bytes({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})));
    try {
      io::receive_ack(stream);
      FAIL() << "nothing thrown";
    } catch (const exc::CRemoteExc& e) {
      EXPECT_STREQ(e.what(), "");
      EXPECT_EQ(e.get_code(), 0);
    }
  }
  {
    io::mem_stream_tt<> stream(buffer_of(bytes({0xFC, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 3, 0, 0, 0}) + "abc"));
    try {
      io::receive_ack(stream);
      FAIL() << "nothing thrown";
    } catch (const exc::CRemoteExc& e) {
      EXPECT_STREQ(e.what(), "abc");
      EXPECT_EQ(e.get_code(), 5);
    }
  }
}

TEST(AckReceive, ReceiversConsumeExactlyTheAcknowledgement) {
  io::mem_stream_tt<> stream(buffer_of(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}) + "xNEXT"));
  io::receive_ack(stream);
  EXPECT_EQ(stream.get_remaining(), 13u);
  std::shared_ptr<exc::exc_base_t> error;
  EXPECT_FALSE(io::try_receive_ack(stream, error));
  ASSERT_TRUE(std::dynamic_pointer_cast<exc::CRemoteExc>(error));
  EXPECT_STREQ(error->what(), "x");
  EXPECT_EQ(stream.get_remaining(), 4u);
}

TEST(AckReceive, UnknownCodesAreReportedByEachReceiverInItsOwnWay) {
  {
    io::mem_stream_tt<> stream(buffer_of(bytes({7, 0, 0, 0})));
    EXPECT_EQ(what_of([&] { io::receive_ack(stream); }), "Unknown acknowledge code: [7].");
  }
  {
    io::mem_stream_tt<> stream(buffer_of(bytes({0xFB, 0xFF, 0xFF, 0xFF})));
    std::shared_ptr<exc::exc_base_t> error;
    EXPECT_EQ(what_of([&] { io::try_receive_ack(stream, error); }), "Unknown acknowledge code: [4294967291].");
  }
  {
    io::mem_stream_tt<> stream(buffer_of(bytes({0xFB, 0xFF, 0xFF, 0xFF})));
    std::string text = "old";
    std::int32_t code = 9;
    EXPECT_FALSE(io::receive_ack_text(stream, text, code));
    EXPECT_EQ(text, "Unknown acknowledge code: [-5].");
    EXPECT_EQ(code, 9);
  }
}

TEST(AckReceive, TextReceiverFillsTextAndCode) {
  io::mem_stream_tt<> stream(buffer_of(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0, 2, 0, 0, 0}) +
                                       "no" + bytes({0xFD, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}) + "p"));
  std::string text = "untouched";
  std::int32_t code = 0;
  EXPECT_TRUE(io::receive_ack_text(stream, text, code));
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(io::receive_ack_text(stream, text, code));
  EXPECT_EQ(text, "no");
  EXPECT_EQ(code, 6);
  EXPECT_FALSE(io::receive_ack_text(stream, text, code));
  EXPECT_EQ(text, "p");
}

TEST(AckReceive, AStreamEndingInsideTheReasonFailsWithTheStringMessage) {
  io::mem_stream_tt<> stream(buffer_of(bytes({0xFE, 0xFF, 0xFF, 0xFF, 10, 0, 0, 0}) + "abc"));
  EXPECT_EQ(what_of([&] { io::receive_ack(stream); }),
            "Failed to retrieve string from the IO device: received less bytes (3) than expected (10).");
  io::mem_stream_tt<> cut(buffer_of(bytes({0xFF, 0xFF})));
  EXPECT_EQ(what_of([&] { io::receive_ack(cut); }),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).");
}

}  // namespace
