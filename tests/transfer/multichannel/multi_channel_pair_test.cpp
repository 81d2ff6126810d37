// SPDX-License-Identifier: GPL-3.0-or-later
// The two managers joined by socket pairs: the byte-level operations beside
// areas, and a sender whose data connection is gone.
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/synch/completion_port.h"
#include "core/util/le_coding.h"
#include "logging/options/options.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/multichannel/multichannel_test_support.h"
#include "transfer/multichannel/multi_recv_mngr.h"
#include "transfer/multichannel/multi_send_mngr.h"
#include "transfer/multichannel/recv_queue.h"
#include "transfer/multichannel/traffic_block.h"

namespace {

using alglib::transmission::net::CMultiRecvMngr;
using alglib::transmission::net::CMultiSendMngr;
using testing::HasSubstr;

// The ends are index-aligned: senderData[i] is connected to receiverData[i]. Pools are built from
// these vectors later, so a test may close or replace one end first and know which connection it
// touches.
struct paired_t {
  std::vector<std::shared_ptr<io::io_dev_t>> senderData, receiverData;
  std::shared_ptr<io::io_dev_t> senderControl, receiverControl;

  explicit paired_t(int connections) {
    mctest::bound_upload_stop_wait();
    // One pass more than `connections`: with 2, passes 0 and 1 make data pairs and pass 2 makes
    // the control pair.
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

// The receive calls have to mirror the upload calls: raw bytes, then one content buffer, then the
// end. The reader has its own thread so that the transfer is drained while this thread is still
// sending.
TEST(MultiChannelPair, RawBytesAndContentBuffersArriveInOrder) {
  paired_t pairs(2);
  const std::string raw = nettest::pattern(2500000, 4);
  const std::string buffered = nettest::pattern(70000, 8);
  std::string rawReceived;
  std::string bufferedReceived;
  bool endSeen = false;
  CMultiRecvMngr receiver("pair", mctest::make_pool(pairs.receiverData, pairs.receiverControl));
  std::thread reader([&] {
    std::vector<std::uint8_t> bytes(raw.size());
    // A failed ASSERT leaves only this lambda, not the test. The strings then stay empty and
    // endSeen stays false, so the checks after the join fail.
    ASSERT_TRUE(receiver.ReceiveData(bytes));
    rawReceived.assign(bytes.begin(), bytes.end());
    const auto content = receiver.ReceiveContentBuffer();
    ASSERT_TRUE(content);
    bufferedReceived.assign(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
    // A null buffer marks the end of the transfer, which is expected only once Finalize has run on
    // the sender.
    endSeen = !receiver.ReceiveContentBuffer();
  });
  const auto port = std::make_shared<synch::completion_port_t>();
  {
    CMultiSendMngr sender(mctest::make_pool(pairs.senderData, pairs.senderControl));
    EXPECT_EQ(sender.UploadData(raw.data(), raw.size()), raw.size());
    auto content = io::block::AllocContentBuf(buffered.size());
    std::memcpy(content->GetData(), buffered.data(), buffered.size());
    sender.UploadContentBuffer(*content);
    sender.Finalize(port);
  }
  // The reader writes these locals without a lock, so they may be read only after the join.
  reader.join();
  EXPECT_FALSE(port->is_failed()) << port->get_error_text();
  EXPECT_TRUE(testsupport::same_bytes(rawReceived, raw));
  EXPECT_TRUE(testsupport::same_bytes(bufferedReceived, buffered));
  EXPECT_TRUE(endSeen);
}

// No receiver runs here. The failure may surface as an exception from SendArea or only through
// Finalize, and the port has to be failed in both cases.
TEST(MultiChannelPair, LostConnectionsFailTheUploadWhileAStuckWriterIsWokenUp) {
  paired_t pairs(2);
  // The far ends of data connection 1 and of the control connection are gone
  // before anything is sent; data connection 0's is open but never read, so
  // its upload thread blocks in a write until the failure closes it.
  std::static_pointer_cast<mctest::fd_dev_t>(pairs.receiverData[1])->Close();
  std::static_pointer_cast<mctest::fd_dev_t>(pairs.receiverControl)->Close();
  const mctest::areas_t areas(3, 1048576);
  const auto port = std::make_shared<synch::completion_port_t>();
  std::string sendError;
  {
    CMultiSendMngr sender(mctest::make_pool(pairs.senderData, pairs.senderControl));
    // Catching the exception here lets Finalize run even when a SendArea call throws.
    sendError = testsupport::what_of([&] {
      for (const auto& area : areas.list) sender.SendArea(area);
    });
    sender.Finalize(port);
  }
  ASSERT_TRUE(port->is_failed());
  // Either the producer met the stored failure already, or Finalize handed it over.
  if (sendError != testsupport::kNoException) {
    EXPECT_THAT(sendError, HasSubstr(port->get_first_error_msg()));
  }
  // Which of the lost connections is noticed first depends on thread timing, so the messages for a
  // data block, a control read and the end message are all accepted.
  EXPECT_THAT(port->get_error_text(),
              testing::AnyOf(HasSubstr("Failed to send block"), HasSubstr("Unable to read traffic control message"),
                             HasSubstr("Failed to send EOF upload message.")));
}

// A sender's data connection that flips the first payload byte of one
// block on the wire; the sender keeps its own copy intact.
class damaging_dev_t : public io::io_dev_t, public io::closeable_dev_t {
 public:
  damaging_dev_t(std::shared_ptr<mctest::fd_dev_t> inner, std::uint64_t blockId)
      : m_inner(std::move(inner)), m_blockId(blockId) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override { return m_inner->Read(buffer, size); }
  // Relies on a block arriving in one Write, with its little-endian id in the first eight bytes
  // and its payload right after the header. The size test comes first, so the id is not read from
  // a shorter buffer. No flag limits the damage to one time: a resend of the same block through
  // this device would be flipped too.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (size <= alglib::transmission::net::kTrafficHeaderSize || util::load_le<std::uint64_t>(bytes) != m_blockId)
      return m_inner->Write(buffer, size);
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    // XOR with 0xFF inverts all eight bits, so the byte is sure to differ: 0x41 becomes 0xBE.
    copy[alglib::transmission::net::kTrafficHeaderSize] ^= 0xFF;
    return m_inner->Write(copy.data(), size);
  }
  void Close() override { m_inner->Close(); }

 private:
  std::shared_ptr<mctest::fd_dev_t> m_inner;
  std::uint64_t m_blockId;
};

TEST(MultiChannelPair, ADamagedBlockAndItsReplacementAreDumpedInTheTemporaryFolderWhenAsked) {
  testsupport::temp_dir_t dir;
  // Declared after `dir`, so it is destroyed first and the temporary folder setting is restored
  // before the directory object goes away.
  const mctest::dump_folder_scope_t dumpFolder(dir.path());
  // A dump of the same name left longer by an earlier transfer.
  const std::string correctedName = alglib::transmission::net::MakeTrafficDumpName(false, 2);
  // The dump is later compared as a whole file, so any of these x's left behind the new content
  // would fail the test.
  testsupport::write_file(dir / correctedName, std::string(3 * 1048576, 'x'));
  CAgentOptions::Instance().SetOptionByName("DumpCorruptedTraffic", "true");
  paired_t pairs(1);
  // Has to happen before make_pool copies the device pointers out of the vector. The wrapper keeps
  // the original socket device alive.
  pairs.senderData[0] =
      std::make_shared<damaging_dev_t>(std::static_pointer_cast<mctest::fd_dev_t>(pairs.senderData[0]), 2);
  const std::string raw = nettest::pattern(4000000, 6);
  std::string received;
  bool endSeen = false;
  const auto port = std::make_shared<synch::completion_port_t>();
  {
    CMultiRecvMngr receiver("dump", mctest::make_pool(pairs.receiverData, pairs.receiverControl));
    // Switched off before anything is sent, yet the dumps are still expected: the receiver has to
    // have picked up the option by the end of its construction. This also keeps dumping from
    // staying on for later tests.
    CAgentOptions::Instance().SetOptionByName("DumpCorruptedTraffic", "false");
    std::thread reader([&] {
      std::vector<std::uint8_t> bytes(raw.size());
      // On failure `received` stays empty and the comparison below reports it.
      if (receiver.ReceiveData(bytes)) received.assign(bytes.begin(), bytes.end());
      endSeen = !receiver.ReceiveContentBuffer();
    });
    {
      CMultiSendMngr sender(mctest::make_pool(pairs.senderData, pairs.senderControl));
      EXPECT_EQ(sender.UploadData(raw.data(), raw.size()), raw.size());
      sender.Finalize(port);
    }
    reader.join();
  }
  EXPECT_FALSE(port->is_failed()) << port->get_error_text();
  EXPECT_TRUE(testsupport::same_bytes(received, raw));
  EXPECT_TRUE(endSeen);
  // Block 2 holds the third payload-sized piece of the stream.
  const std::uint64_t payload =
      alglib::transmission::net::kTrafficBufferSize - alglib::transmission::net::kTrafficHeaderSize;
  // Blocks are numbered from 0, so block n starts at n * payload in the raw stream. The stream has
  // to reach past 2 * payload, or substr throws.
  const std::string original = raw.substr(2 * payload, payload);
  std::string damaged = original;
  damaged[0] = static_cast<char>(damaged[0] ^ 0xFF);
  // True selects the name of the dump of the damaged block, false that of its replacement. Both
  // files hold the payload alone, without the traffic header.
  EXPECT_TRUE(testsupport::same_bytes(
      testsupport::read_file(dir / alglib::transmission::net::MakeTrafficDumpName(true, 2)), damaged));
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(dir / correctedName), original));
}

}  // namespace

namespace {

// A record that writes its text through the transfer's stream and reads it back.
struct text_record_t : alglib::transmission::net::ISerializableObject {
  std::string text;
  bool failWrite = false;
  void Serialize(const std::shared_ptr<io::io_dev_t>& device) const override {
    // Thrown before the stream is touched, so a refused record contributes no bytes of its own.
    if (failWrite) throw std::runtime_error("record refused");
    io::binary_stream_tt(device).WriteString(text);
  }
  void Deserialize(const std::shared_ptr<io::io_dev_t>& device) override {
    io::binary_stream_tt(device).ReadString(text);
  }
};

// A record that throws while being written must fail only its own upload call. The two records
// before it still arrive, and the transfer still ends normally.
TEST(MultiChannelPair, SerializableObjectsWriteAndReadThemselvesAndAFailedOneNamesTheUpload) {
  paired_t pairs(2);
  std::vector<std::string> received;
  bool endSeen = false;
  CMultiRecvMngr receiver("pair", mctest::make_pool(pairs.receiverData, pairs.receiverControl));
  std::thread reader([&] {
    for (;;) {
      text_record_t record;
      // A marker value: at the end of the transfer ReceiveSerializable has to return false without
      // having changed the record.
      record.text = "untouched";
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
    // The same object is reused at once, while the receiver must still get "first".
    // UploadSerializable therefore has to be done with the record when it returns.
    record.text = nettest::pattern(1500000, 3);
    sender.UploadSerializable(record);
    record.failWrite = true;
    failure = testsupport::what_of([&] { sender.UploadSerializable(record); });
    sender.Finalize(port);
  }
  reader.join();
  EXPECT_THAT(failure, HasSubstr("record refused"));
  // The error text has to carry both the record's own message and the one added by the upload
  // call.
  EXPECT_THAT(failure, HasSubstr("Failed to upload serializable data."));
  EXPECT_FALSE(port->is_failed()) << port->get_error_text();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "first");
  EXPECT_TRUE(testsupport::same_bytes(received[1], nettest::pattern(1500000, 3)));
  EXPECT_TRUE(endSeen);
}

}  // namespace
