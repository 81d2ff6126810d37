// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/io/binary_stream.h"
#include "io/message/deserialization_context.h"
#include "io/message/exception_message.h"
#include "io/message/generic_message.h"
#include "tests/core/io/test_devices.h"
#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace {

using namespace io::message;
using test::hex;
using test::to_hex;
using testsupport::first_msg_or_foreign_of;
using testsupport::what_of;

struct stream_t {
  // The device is shared between this struct and the stream, so a test can still look at the bytes
  // written and the read position after the stream has used it.
  explicit stream_t(const std::string& bytes = {})
      : device(std::make_shared<test::scripted_dev_t>(bytes)), stream(device) {}
  // Members are initialised in declaration order and the stream is built from the device, so the
  // device has to stay first.
  std::shared_ptr<test::scripted_dev_t> device;
  io::binary_stream_tt stream;
};

// Serves as a second factory that can be told from the generic one by its address; the tests that
// register it never ask it for a message.
class null_factory_t : public IMessageFactory {
 public:
  std::shared_ptr<IMessage> CreateMessage(const SMessageHeader&, io::binary_stream_tt&) override { return nullptr; }
};

TEST(MessageFactories, FreshRegistryServesClassesZeroAndOneWithOneGenericFactory) {
  CMessageDeserializationContext registry;
  const auto generic = registry.FindFactory(kClassGeneric);
  ASSERT_TRUE(generic);
  // The pointers are compared, which shows that both classes share one factory object and not two
  // of the same type.
  EXPECT_EQ(registry.FindFactory(kClassException), generic);
  EXPECT_NE(std::dynamic_pointer_cast<CGenericMessageFactory>(generic), nullptr);
  // FindFactory answers null for an unregistered class, while GetFactory throws and names the
  // class.
  EXPECT_EQ(registry.FindFactory(2), nullptr);
  EXPECT_EQ(first_msg_or_foreign_of([&] { registry.GetFactory(106); }),
            "Message factory is not registered for message class [NAS Proxy message]");
}

TEST(MessageFactories, ASecondFactoryForAClassIsRefusedAndTheFirstKept) {
  CMessageDeserializationContext registry;
  const auto generic = registry.GetFactory(0);
  // The refusal must come before the registry is changed: the next lookup has to return the very
  // pointer fetched earlier.
  EXPECT_EQ(first_msg_or_foreign_of([&] { registry.RegisterFactory(0, std::make_shared<null_factory_t>()); }),
            "Message factory is already registered for message type [Generic message]");
  EXPECT_EQ(registry.GetFactory(0), generic);
  const auto proxy = std::make_shared<null_factory_t>();
  registry.RegisterFactory(106, proxy);
  EXPECT_EQ(registry.GetFactory(106), proxy);
}

TEST(MessageFactories, GenericClassReadsAGenericMessageAndInsistsOnSequenceZero) {
  CGenericMessageFactory factory;
  stream_t in(hex("EE 08 00 00 00 0F 71 83 77 00 00 00 00"));
  const auto message = factory.CreateMessage({0, 0}, in.stream);
  ASSERT_NE(std::dynamic_pointer_cast<CGenericMessage>(message), nullptr);

  stream_t none(hex("00"));
  // Null is a regular answer here and not an error, so callers have to test the message before
  // using it.
  EXPECT_EQ(factory.CreateMessage({0, 0}, none.stream), nullptr);

  stream_t seven(hex("EE 08 00 00 00 0F 71 83 77 00 00 00 00"));
  EXPECT_EQ(what_of([&] {
              factory.CreateMessage({0, 7}, seven.stream);
            }),
            "Invalid generic message sequence number: 7\n--tr:Failed to deserialize generic message");
  // The position is still 0, which shows that the sequence number is checked before a single byte
  // is taken from the stream.
  EXPECT_EQ(seven.device->position(), 0u);
}

TEST(MessageFactories, ClassesWithoutImplementationFailUnderTheFactoryTraceLine) {
  CGenericMessageFactory factory;
  stream_t in;
  EXPECT_EQ(what_of([&] {
              // The stream is empty, yet the error speaks of the class, so the class is judged
              // before the body is read. Class 106 has a name of its own; 5 falls back to the text
              // with its number.
              factory.CreateMessage({106, 0}, in.stream);
            }),
            "Invalid message class: NAS Proxy message\n--tr:Failed to deserialize generic message");
  EXPECT_EQ(what_of([&] {
              factory.CreateMessage({5, 0}, in.stream);
            }),
            "Invalid message class: Unknown message class (5)\n--tr:Failed to deserialize generic message");
  // A failure inside the read gets the same trace line as a refused header, after its own message.
  stream_t damaged(hex("EE 00 00 00 00"));
  EXPECT_EQ(what_of([&] {
              factory.CreateMessage({0, 0}, damaged.stream);
            }),
            "Failed to read from stream\n--tr:Failed to deserialize generic message");
}

TEST(ExceptionMessages, BodyIsTheLengthAndTheBlobBytes) {
  CGenericMessageFactory factory;
  stream_t in(hex("03 00 00 00 0A 0B 0C"));
  // The header is passed in by the caller and not read from the stream. The body is a four-byte
  // length, low byte first, followed by that many bytes.
  const auto message = std::dynamic_pointer_cast<CExceptionMessage>(factory.CreateMessage({1, 42}, in.stream));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->GetHeader(), (SMessageHeader{1, 42}));
  EXPECT_EQ(message->GetClass(), 1u);
  EXPECT_EQ(message->ToString(), "Class: Exception message, Sequence: 42");

  stream_t out;
  // Only the body is written, so the output equals the input bytes and the sequence number 42 does
  // not appear in it.
  message->Serialize(out.stream);
  EXPECT_EQ(to_hex(out.device->written), "03 00 00 00 0A 0B 0C");
}

TEST(ExceptionMessages, EmptyBlobIsFourZeroBytes) {
  CExceptionMessage message(std::make_shared<CExceptionMessage::blob_t>(), 3);
  stream_t out;
  message.Serialize(out.stream);
  EXPECT_EQ(to_hex(out.device->written), "00 00 00 00");
  stream_t in(out.device->written);
  const auto back = CExceptionMessage::Read(in.stream, 3);
  // A length of zero still gives a blob object, so GetBlob can be dereferenced without a null
  // test.
  EXPECT_TRUE(back->GetBlob()->empty());
}

TEST(ExceptionMessages, TruncatedOrOversizedBodiesAreRefused) {
  CGenericMessageFactory factory;
  // The length claims 5 bytes and 2 follow. The message states both numbers, and the factory adds
  // its trace line.
  stream_t cut(hex("05 00 00 00 0A 0B"));
  EXPECT_EQ(what_of([&] {
              factory.CreateMessage({1, 1}, cut.stream);
            }),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (5).\n"
            "--tr:Failed to deserialize generic message");
  // Low byte first, this is 0x01000001 = 16777217, one above the maximum. No body follows, so the
  // length error shows that the limit is tested before the body is read.
  stream_t huge(hex("01 00 00 01"));
  EXPECT_EQ(first_msg_or_foreign_of([&] { CExceptionMessage::Read(huge.stream, 1); }),
            "Exception message length (16777217) exceeds the maximum (16777216).");
  // Only half of the length field is present, so the expected count is 4, the size of the field
  // itself.
  stream_t no_length(hex("05 00"));
  EXPECT_EQ(first_msg_or_foreign_of([&] { CExceptionMessage::Read(no_length.stream, 1); }),
            "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4).");
}

TEST(ExceptionMessages, RemoteRuntimeErrorIsRaisedAgainWithItsOwnTypeAndTheTraceLine) {
  // The argument is already filled in when the text is compared on the other side: "[%1]" arrives
  // as "[D:]".
  exc::runtime_exc_t original("Disk is full [%1].", "D:");
  original.set_code(28);
  original.add_trace_msg("Writing block 5.");
  const auto sent = CExceptionMessage::Create(original, 77);
  EXPECT_EQ(sent->GetHeader(), (SMessageHeader{1, 77}));
  stream_t wire;
  sent->Serialize(wire.stream);

  CMessageDeserializationContext registry;
  stream_t in(wire.device->written);
  // The header is given again by hand because the wire bytes hold only the body. The sequence
  // number has to match, since Rethrow puts it in its trace line.
  const auto received = std::dynamic_pointer_cast<CExceptionMessage>(
      registry.GetFactory(kClassException)->CreateMessage({kClassException, 77}, in.stream));
  ASSERT_TRUE(received);
  EXPECT_EQ(*received->GetBlob(), *sent->GetBlob());
  try {
    received->Rethrow();
    // Without this, a Rethrow that returned normally would skip the checks in the handler and the
    // test would pass.
    ADD_FAILURE() << "nothing thrown";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), 28);
    EXPECT_STREQ(e.what(),
                 "Disk is full [D:].\n--tr:Writing block 5.\n"
                 "--tr:Regenerating unhandled exception (from remote side). Message sequence number: [77]");
  }
  // Called after Rethrow, yet the text lacks the "Regenerating" line: that line goes on the
  // exception thrown, and the stored blob stays as received.
  const auto rebuilt = received->GetException();
  ASSERT_TRUE(rebuilt);
  EXPECT_STREQ(rebuilt->what(), "Disk is full [D:].\n--tr:Writing block 5.");
}

TEST(ExceptionMessages, ForeignExceptionsAndTextsTravelAsTheirText) {
  const auto from_text = CExceptionMessage::CreateFromText("Peer gave up.", 5);
  EXPECT_EQ(testsupport::what_of([&] { from_text->Rethrow(); }),
            "Peer gave up.\n--tr:Regenerating unhandled exception (from remote side). Message sequence number: [5]");
  // For an exception from outside the project's own hierarchy the test relies on the text alone,
  // "index 9", and not on the type coming back.
  const auto from_std = CExceptionMessage::Create(std::out_of_range("index 9"), 6);
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { from_std->Rethrow(); }), "index 9");
}

TEST(ExceptionMessages, DamagedBlobFailsUnderTheTraceLine) {
  // Two bytes are accepted by the constructor; the size is checked when the exception is rebuilt,
  // so the error appears on use.
  const CExceptionMessage tiny(std::make_shared<CExceptionMessage::blob_t>(2, '\0'), 9);
  // The decoding failure takes the place of the remote exception and carries the same trace line,
  // which still tells which message was damaged.
  EXPECT_EQ(testsupport::what_of([&] { tiny.Rethrow(); }),
            "Exception blob is too small\n"
            "--tr:Regenerating unhandled exception (from remote side). Message sequence number: [9]");
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { tiny.GetException(); }), "Exception blob is too small");
}

TEST(MessageFactories, RegistryStressLookupsWhileRegistering) {
  CMessageDeserializationContext registry;
  constexpr int kClasses = 400;
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        // The range starts at 1000 to keep clear of the built-in classes 0 and 1. A lookup may run
        // before or after the registration, so null is allowed here.
        for (std::uint32_t c = 1000; c < 1000 + kClasses; ++c) found += registry.FindFactory(c) ? 1 : 0;
        // Class 0 is registered before any thread starts, so it must be found during every
        // insertion, also while the registry grows.
        if (!registry.FindFactory(0)) ADD_FAILURE() << "generic factory lost";
      }
    });
  }
  std::vector<std::thread> writers;
  std::atomic<int> refused{0};
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&] {
      // Both writers try every class: exactly one wins each.
      for (std::uint32_t c = 1000; c < 1000 + kClasses; ++c) {
        try {
          registry.RegisterFactory(c, std::make_shared<null_factory_t>());
        } catch (const exc::runtime_exc_t&) {
          ++refused;
        }
      }
    });
  }
  // The writers are joined before the flag is set, so the readers keep looking up for as long as
  // registrations go on. The readers are joined next because they hold references to the locals.
  for (auto& w : writers) w.join();
  done = true;
  for (auto& r : readers) r.join();
  // Two writers try 400 classes each, 800 attempts in all. One attempt per class succeeds, which
  // leaves exactly 400 refusals.
  EXPECT_EQ(refused.load(), kClasses);
  for (std::uint32_t c = 1000; c < 1000 + kClasses; ++c) EXPECT_TRUE(registry.FindFactory(c));
}

}  // namespace
