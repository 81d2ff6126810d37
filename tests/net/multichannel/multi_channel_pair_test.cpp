// SPDX-License-Identifier: GPL-3.0-or-later
// The two managers joined by socket pairs: the byte-level operations beside
// areas, and a sender whose data connection is gone.
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/completion_port.h"
#include "logging/options.h"
#include "net/multichannel/multi_recv_mngr.h"
#include "net/multichannel/multi_send_mngr.h"
#include "tests/net/multichannel/multichannel_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace {

using alglib::transmission::net::CMultiRecvMngr;
using alglib::transmission::net::CMultiSendMngr;
using testing::HasSubstr;

// Joins the sending and the receiving manager through socket pairs, so that whole transfers run
// inside one test. For n data connections paired_t makes n + 1 pairs, the last for control; the
// first end of a pair goes to the sender, the second to the receiver. Where a receiver takes part,
// it reads in its own thread while the test's thread uploads and then calls Finalize with a
// completion port, which shows whether the transfer failed. One test has no receiver and broken
// far ends instead. The last sends records that serialize themselves, one of which refuses.
struct paired_t {
  std::vector<std::shared_ptr<io::io_dev_t>> senderData, receiverData;
  std::shared_ptr<io::io_dev_t> senderControl, receiverControl;

  explicit paired_t(int connections) {
    // Set through the shared options instance, so the value stays in force for tests that run
    // later in the same process.
    CAgentOptions::Instance().SetOptionByName("MaxUploadStopTimeoutMs", "10000");
    // With 2 connections, rounds 0 and 1 make the data pairs and round 2 the control pair.
    for (int i = 0; i <= connections; ++i) {
      auto pair = mctest::socket_pair();
      if (i < connections) {
        senderData.push_back(pair[0]);
        receiverData.push_back(pair[1]);
      } else {
        senderControl = pair[0];
        receiverControl = pair[1];
      }
    }
  }
};

TEST(MultiChannelPair, RawBytesAndContentBuffersArriveInOrder) {
  paired_t pairs(2);
  const std::string raw = nettest::pattern(2500000, 4);
  const std::string buffered = nettest::pattern(70000, 8);
  std::string rawReceived;
  std::string bufferedReceived;
  bool endSeen = false;
  CMultiRecvMngr receiver("pair", mctest::make_pool(pairs.receiverData, pairs.receiverControl));
  std::thread reader([&] {
    // The vector's size tells ReceiveData how much to read, so it must match what the sender
    // uploads.
    std::vector<std::uint8_t> bytes(raw.size());
    // A failed ASSERT leaves only this lambda; the strings then stay empty and the comparisons
    // after the join fail too.
    ASSERT_TRUE(receiver.ReceiveData(bytes));
    rawReceived.assign(bytes.begin(), bytes.end());
    const auto content = receiver.ReceiveContentBuffer();
    ASSERT_TRUE(content);
    bufferedReceived.assign(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
    // The receive calls mirror the order of the uploads; after the one buffer, an empty result is
    // the end of the transfer.
    endSeen = !receiver.ReceiveContentBuffer();
  });
  // Outlives the sender, because its state is checked after the sender is destroyed.
  const auto port = std::make_shared<synch::completion_port_t>();
  {
    CMultiSendMngr sender(mctest::make_pool(pairs.senderData, pairs.senderControl));
    EXPECT_EQ(sender.UploadData(raw.data(), raw.size()), raw.size());
    auto content = io::block::AllocContentBuf(buffered.size());
    std::memcpy(content->GetData(), buffered.data(), buffered.size());
    sender.UploadContentBuffer(*content);
    sender.Finalize(port);
  }
  // The reader fills the strings and endSeen without a lock, so they are read only after this
  // join.
  reader.join();
  EXPECT_FALSE(port->is_failed()) << port->get_error_text();
  EXPECT_TRUE(testsupport::same_bytes(rawReceived, raw));
  EXPECT_TRUE(testsupport::same_bytes(bufferedReceived, buffered));
  EXPECT_TRUE(endSeen);
}

TEST(MultiChannelPair, LostConnectionsFailTheUploadWhileAStuckWriterIsWokenUp) {
  paired_t pairs(2);
  // The far ends of data connection 1 and of the control connection are gone
  // before anything is sent; data connection 0's is open but never read, so
  // its upload thread blocks in a write until the failure closes it.
  std::static_pointer_cast<mctest::fd_dev_t>(pairs.receiverData[1])->Close();
  // No receiver is built in this test, so nothing drains data connection 0 either.
  std::static_pointer_cast<mctest::fd_dev_t>(pairs.receiverControl)->Close();
  const mctest::areas_t areas(3, 1048576);
  const auto port = std::make_shared<synch::completion_port_t>();
  std::string sendError;
  {
    CMultiSendMngr sender(mctest::make_pool(pairs.senderData, pairs.senderControl));
    // The connections fail in the background, so SendArea may throw or may finish all areas first;
    // what_of records either outcome.
    sendError = testsupport::what_of([&] {
      for (const auto& area : areas.list) sender.SendArea(area);
    });
    // Called even if SendArea threw, since this is what passes the failure to the port.
    sender.Finalize(port);
  }
  // The checks below compare the port's error texts, which mean nothing unless it has failed.
  ASSERT_TRUE(port->is_failed());
  // Either the producer met the stored failure already, or Finalize handed it over.
  if (sendError != testsupport::kNoException) {
    EXPECT_THAT(sendError, HasSubstr(port->get_first_error_msg()));
  }
  // Timing decides which failure is recorded first: a block on data connection 1, the read on the
  // control connection, or the closing EOF message.
  EXPECT_THAT(port->get_error_text(),
              testing::AnyOf(HasSubstr("Failed to send block"), HasSubstr("Unable to read traffic control message"),
                             HasSubstr("Failed to send EOF upload message.")));
}

}  // namespace

namespace {

// A record that writes its text through the transfer's stream and reads it back.
struct text_record_t : alglib::transmission::net::ISerializableObject {
  std::string text;
  bool failWrite = false;
  void Serialize(const std::shared_ptr<io::io_dev_t>& device) const override {
    // Thrown before the stream is touched, so the refused record puts no bytes of its own into the
    // transfer.
    if (failWrite) throw std::runtime_error("record refused");
    io::binary_stream_tt(device).WriteString(text);
  }
  void Deserialize(const std::shared_ptr<io::io_dev_t>& device) override {
    io::binary_stream_tt(device).ReadString(text);
  }
};

TEST(MultiChannelPair, SerializableObjectsWriteAndReadThemselvesAndAFailedOneNamesTheUpload) {
  paired_t pairs(2);
  std::vector<std::string> received;
  bool endSeen = false;
  CMultiRecvMngr receiver("pair", mctest::make_pool(pairs.receiverData, pairs.receiverControl));
  std::thread reader([&] {
    for (;;) {
      text_record_t record;
      // A marker that shows whether the call that meets the end leaves the record alone.
      record.text = "untouched";
      // False means that the sender has finished, not that a record was bad; it is the loop's only
      // way out.
      if (!receiver.ReceiveSerializable(record)) {
        endSeen = record.text == "untouched";
        break;
      }
      received.push_back(record.text);
    }
  });
  const auto port = std::make_shared<synch::completion_port_t>();
  std::string failure;
  {
    CMultiSendMngr sender(mctest::make_pool(pairs.senderData, pairs.senderControl));
    text_record_t record;
    record.text = "first";
    sender.UploadSerializable(record);
    // The second record carries 1,500,000 bytes after one of 5, so both a tiny and a large record
    // must keep their bounds.
    record.text = nettest::pattern(1500000, 3);
    sender.UploadSerializable(record);
    record.failWrite = true;
    // The text must hold both the record's own message and the upload's, so the original cause is
    // not lost.
    failure = testsupport::what_of([&] { sender.UploadSerializable(record); });
    sender.Finalize(port);
  }
  reader.join();
  EXPECT_THAT(failure, HasSubstr("record refused"));
  EXPECT_THAT(failure, HasSubstr("Failed to upload serializable data."));
  // A record that refuses to serialize is reported to the caller alone: the port stays without an
  // error, and the receiver gets the two good records and then a normal end.
  EXPECT_FALSE(port->is_failed()) << port->get_error_text();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "first");
  EXPECT_TRUE(testsupport::same_bytes(received[1], nettest::pattern(1500000, 3)));
  EXPECT_TRUE(endSeen);
}

}  // namespace
