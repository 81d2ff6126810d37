// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/emulation/write_cache/write_cached_device.h"
#include "disks/emulation/write_cache/write_mem_cache.h"
#include "io/message/blob.h"
#include "io/message/generic_message.h"
#include "io/message/message_device.h"
#include "io/message/message_keys.h"
#include "io/message/values.h"
#include "tests/disks/disk_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace write_cache_test {

using disklib::emulation::CWriteCachedDevice;
using disklib::emulation::CWriteCachedMessageDevice;
using disklib::emulation::CWriteMemCache;
using disks_test::mem_device_t;
using io::message::CGenericMessage;
using testing::ElementsAre;
using testing::HasSubstr;
namespace keys = io::message::keys;
namespace msg = io::message;

// Checks a cache that keeps writes in memory and leaves the device under it unchanged, first
// directly, then behind a block device and behind a message device. CWriteMemCache stores written
// extents and lays them over what is read from the device. CWriteCachedMessageDevice answers fully
// cached reads itself, passes others to a handler and overlays the cached bytes on the reply,
// while a write waits for overlapping reads still on their way. The handler here is driven by
// hand, so the tests decide when replies arrive. A randomized run then compares every read with a
// plain array used as a model.
constexpr std::uint64_t kDevice = 8192;

std::shared_ptr<mem_device_t> backing(std::uint64_t size = kDevice) {
  auto device = std::make_shared<mem_device_t>(size, 0, "flat.img");
  // Neighbouring bytes differ, so data read from an offset a few bytes off shows up in the
  // comparison.
  for (std::uint64_t i = 0; i < size; ++i) device->bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return device;
}

struct write_t {
  std::uint64_t offset, size;
  // The whole write repeats this one byte, so the result shows which write supplied each position.
  std::uint8_t fill;
};
using extents_t = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(WriteMemCache, ExtentsReadsAndCoverage) {
  struct row_t {
    const char* name;
    std::vector<write_t> writes;
    extents_t extents;
    std::uint64_t readAt, readSize;
    // Compared with the device's call log, so a read that fetches too much or splits differently
    // fails even if the bytes are right.
    std::vector<std::string> backingReads;  // of the read through [readAt, +readSize)
    // Pairs of a range and whether IsCached must accept it. A range of size zero counts as cached
    // wherever it starts.
    std::vector<std::pair<extents_t::value_type, bool>> cached;
  } rows[] = {
      {"overlapping second write keeps the first extent and adds its tail",
       {{0, 512, 0xA1}, {256, 512, 0xB2}},
       {{0, 512}, {512, 256}},
       0, 768, {}, {{{0, 768}, true}, {{0, 769}, false}, {{700, 0}, true}}},
      {"a write over a gap fills only the gap",
       {{0, 100, 1}, {200, 100, 2}, {50, 200, 3}},
       {{0, 100}, {100, 100}, {200, 100}},
       0, 400, {"read 300 100"}, {{{0, 300}, true}, {{0, 301}, false}}},
      {"read through around one extent reads only the uncovered stretches",
       {{512, 512, 0xC3}},
       {{512, 512}},
       100, 1000, {"read 100 412", "read 1024 76"}, {{{512, 512}, true}, {{511, 2}, false}, {{600, 100}, true}}},
      {"adjacent extents cover their union",
       {{0, 512, 1}, {512, 512, 2}},
       {{0, 512}, {512, 512}},
       0, 1024, {}, {{{0, 1024}, true}, {{100, 900}, true}}},
      {"a one-byte gap breaks coverage",
       {{0, 512, 1}, {513, 511, 2}},
       {{0, 512}, {513, 511}},
       0, 1024, {"read 512 1"}, {{{0, 1024}, false}, {{513, 511}, true}, {{0, 0}, true}}},
      {"a write inside an extent changes it in place",
       {{1000, 1000, 1}, {1200, 10, 9}},
       {{1000, 1000}},
       1000, 1000, {}, {{{1000, 1000}, true}}},
      {"a write up to the device end is accepted",
       {{kDevice - 10, 10, 7}},
       {{kDevice - 10, 10}},
       kDevice - 20, 20, {"read 8172 10"}, {{{kDevice - 10, 10}, true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto device = backing();
    const auto original = device->bytes;
    // A plain copy of the device that receives the same writes in the same order, and so holds
    // what a reader must see.
    auto model = original;
    CWriteMemCache cache(device);
    for (const auto& w : row.writes) {
      const std::vector<std::uint8_t> data(w.size, w.fill);
      cache.Write(data.data(), w.offset, w.size);
      std::memset(model.data() + w.offset, w.fill, w.size);
    }
    // Extents stay as first created. Writes at 0 and 256, both of 512 bytes, leave {0, 512} with
    // its second half overwritten and add only {512, 256} for the tail.
    EXPECT_EQ(cache.Extents(), row.extents);
    // Clears the log, so that only the calls made by the following read are compared.
    device->calls.clear();
    std::vector<std::uint8_t> got(row.readSize, 0xEE);
    cache.Read(got.data(), row.readAt, row.readSize, true);
    EXPECT_EQ(got, std::vector<std::uint8_t>(model.begin() + row.readAt, model.begin() + row.readAt + row.readSize));
    EXPECT_EQ(device->Calls(), row.backingReads);
    // Without read through the uncovered bytes keep what the buffer had.
    std::vector<std::uint8_t> kept(row.readSize, 0xEE);
    cache.Read(kept.data(), row.readAt, row.readSize, false);
    // Turns the earlier result into the expected one: each position the cache does not hold goes
    // back to the 0xEE that the buffer contained before the call.
    for (std::uint64_t i = 0; i < row.readSize; ++i)
      if (!cache.IsCached(row.readAt + i, 1)) got[i] = 0xEE;
    EXPECT_EQ(kept, got);
    for (const auto& [range, expected] : row.cached)
      EXPECT_EQ(cache.IsCached(range.first, range.second), expected) << range.first << "+" << range.second;
    EXPECT_EQ(device->bytes, original);  // never written
  }
}

TEST(WriteMemCache, RefusesAWritePastTheDeviceEnd) {
  CWriteMemCache cache(backing());
  const std::vector<std::uint8_t> data(11, 1);
  // The first offset passes the end by one byte: 8182 + 11 = 8193. The second is 2^64 - 6, where
  // adding 11 overflows to 5, so comparing the plain sum with the device size would let it
  // through.
  for (const std::uint64_t offset : {kDevice - 10, ~std::uint64_t{0} - 5}) {
    const auto what = testsupport::what_of([&] { cache.Write(data.data(), offset, 11); });
    EXPECT_THAT(what, HasSubstr("Attempted to write beyond device boundary."));
    EXPECT_THAT(what, HasSubstr("Failed to write into memory backed device. Requested offset: [" +
                                std::to_string(offset) + "]. Data size: [11]."));
  }
  // A refused write leaves no extent behind, not even for the part that would have fitted.
  EXPECT_TRUE(cache.Extents().empty());
}

TEST(WriteCachedDevice, WritesStayInMemoryAndTheNameSaysSo) {
  auto device = backing();
  const auto original = device->bytes;
  auto cached = CWriteCachedDevice::Create(device);
  const std::vector<std::uint8_t> data(300, 0x5C);
  cached->Write(data.data(), 1000, 300);
  std::vector<std::uint8_t> got(400);
  cached->Read(got.data(), 950, 400);
  auto expected = std::vector<std::uint8_t>(original.begin() + 950, original.begin() + 1350);
  // The read starts 50 bytes before the write, so the written bytes 1000 to 1299 appear at
  // positions 50 to 349.
  std::fill(expected.begin() + 50, expected.begin() + 350, 0x5C);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(device->bytes, original);
  EXPECT_EQ(cached->GetName(), "flat.img (cached)");
  EXPECT_EQ(cached->GetSize(), kDevice);
  EXPECT_EQ(cached->GetSectorSize(), 4096u);
}

// A handler whose requests the test takes and answers by hand.
class gated_handler_t : public msg::IMessageDevice {
 public:
  std::shared_ptr<msg::IMessageQueue> GetRequestQueue() override { return requests; }
  // Only the request and reply queues are served; the forward and backward directions stay null.
  std::shared_ptr<msg::IMessageQueue> GetForwardQueue() override { return nullptr; }
  std::shared_ptr<msg::IMessageQueue> GetBackwardQueue() override { return nullptr; }
  std::shared_ptr<msg::IMessageQueue> GetReplyQueue() override { return replies; }

  // Answers the next forwarded request with `fill` bytes; the request, or empty.
  std::shared_ptr<CGenericMessage> AnswerNext(std::uint8_t fill) {
    auto request = std::dynamic_pointer_cast<CGenericMessage>(requests->PopWithTimeout(10000));
    // An empty pointer means that no request came in time, and the caller's comparison then fails.
    if (!request) return request;
    // Only a read needs data and a result length; other messages go back as they came.
    if (request->Get<msg::UInt8>(keys::MessageType)->GetValue() == msg::ERead) {
      const auto length = request->Get<msg::UInt32>(keys::Length)->GetValue();
      request->Set(keys::Buffer, std::make_shared<msg::Blob>(length, fill));
      request->Set(keys::ResLen, msg::UInt32::Create(length));
    }
    // The same object is sent back, which lets the tests recognise replies by comparing pointers.
    replies->Push(request);
    return request;
  }

  std::shared_ptr<msg::CSyncMessageQueue> requests = msg::CSyncMessageQueue::Create();
  std::shared_ptr<msg::CSyncMessageQueue> replies = msg::CSyncMessageQueue::Create();
};

// Carries no buffer: whoever answers the read, the cache or the handler, adds it.
std::shared_ptr<CGenericMessage> read_request(std::uint64_t offset, std::uint32_t length) {
  auto m = CGenericMessage::Create();
  m->Set(keys::MessageType, msg::UInt8::Create(msg::ERead));
  m->Set(keys::Offset, msg::UInt64::Create(offset));
  m->Set(keys::Length, msg::UInt32::Create(length));
  return m;
}

// Has no length key; the size of the blob says how much is written.
std::shared_ptr<CGenericMessage> write_request(std::uint64_t offset, const std::vector<std::uint8_t>& data) {
  auto m = CGenericMessage::Create();
  m->Set(keys::MessageType, msg::UInt8::Create(msg::EWrite));
  m->Set(keys::Offset, msg::UInt64::Create(offset));
  m->Set(keys::Buffer, std::make_shared<msg::Blob>(data.data(), data.size()));
  return m;
}

std::shared_ptr<CGenericMessage> info_request() {
  auto m = CGenericMessage::Create();
  m->Set(keys::MessageType, msg::UInt8::Create(msg::EInfo));
  return m;
}

// The message must be a CGenericMessage with its buffer already set, since both are dereferenced
// unchecked. The bytes are copied out, so the result outlives the message.
std::vector<std::uint8_t> buffer_of(const std::shared_ptr<msg::IMessage>& m) {
  const auto blob = std::dynamic_pointer_cast<CGenericMessage>(m)->Get<msg::Blob>(keys::Buffer);
  return {blob->GetData(), blob->GetData() + blob->GetLength()};
}

struct message_fixture_t {
  message_fixture_t() {
    cache = std::make_shared<CWriteMemCache>(backing());
    device = std::make_shared<CWriteCachedMessageDevice>(handler, cache);
    // Started last, once the handler and the cache it works with are in place.
    device->Start();
  }
  void Push(const std::shared_ptr<CGenericMessage>& m) { device->GetRequestQueue()->Push(m); }
  // Gives null when nothing arrives in time or the queue has been closed.
  msg::message_ptr_t Reply() { return device->GetReplyQueue()->PopWithTimeout(10000); }
  void Write(std::uint64_t offset, std::size_t size, std::uint8_t fill) {
    auto w = write_request(offset, std::vector<std::uint8_t>(size, fill));
    Push(w);
    // Waits for the reply, so the bytes are in the cache before the test goes on. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(Reply(), w);
  }

  // Declared first, so it exists before the constructor body passes it on, and it is destroyed
  // last, after the device that uses it.
  std::shared_ptr<gated_handler_t> handler = std::make_shared<gated_handler_t>();
  std::shared_ptr<CWriteMemCache> cache;
  std::shared_ptr<CWriteCachedMessageDevice> device;
};

TEST(WriteCachedMessageDevice, AFullyCachedReadIsAnsweredWithoutTheHandler) {
  message_fixture_t f;
  f.Write(0, 1024, 0x42);
  // Bytes 100 to 599 lie inside the cached 0 to 1023, so the cache alone can answer.
  auto read = read_request(100, 500);
  f.Push(read);
  const auto reply = f.Reply();
  ASSERT_EQ(reply, read);
  EXPECT_EQ(buffer_of(reply), std::vector<std::uint8_t>(500, 0x42));
  EXPECT_EQ(read->Get<msg::UInt32>(keys::ResLen)->GetValue(), 500u);
  // The handler's first request is the info that came after the read.
  auto info = info_request();
  f.Push(info);
  EXPECT_EQ(f.handler->AnswerNext(0), info);
  EXPECT_EQ(f.Reply(), info);
}

TEST(WriteCachedMessageDevice, AHandlerReadComesBackWithTheCachedBytesOverIt) {
  message_fixture_t f;
  f.Write(256, 256, 0x42);
  // Only 256 to 511 are cached. The handler is asked for the whole range, and the cached bytes are
  // laid over its answer afterwards.
  auto read = read_request(0, 1024);
  f.Push(read);
  ASSERT_EQ(f.handler->AnswerNext(0x11), read);
  ASSERT_EQ(f.Reply(), read);
  std::vector<std::uint8_t> expected(1024, 0x11);
  std::fill(expected.begin() + 256, expected.begin() + 512, 0x42);
  EXPECT_EQ(buffer_of(read), expected);
}

TEST(WriteCachedMessageDevice, AWriteOverlappingAReadOnItsWayWaitsForThatReadsReply) {
  message_fixture_t f;
  auto read = read_request(0, 512);
  // Covers 256 to 767 and so overlaps the pending read of 0 to 511. Applied at once, its bytes
  // would be laid over the reply to a read that was sent before it.
  auto write = write_request(256, std::vector<std::uint8_t>(512, 0x77));
  auto later = read_request(4096, 512);
  f.Push(read);
  f.Push(write);
  // Touches neither of the other ranges, but requests are taken in order, so it is held up behind
  // the waiting write.
  f.Push(later);
  ASSERT_EQ(f.handler->AnswerNext(0x11), read);
  // The later read reaches the handler only once the write is done, and the
  // first read's reply holds none of the write's bytes and comes first.
  ASSERT_EQ(f.handler->AnswerNext(0x22), later);
  EXPECT_EQ(f.Reply(), read);
  EXPECT_EQ(buffer_of(read), std::vector<std::uint8_t>(512, 0x11));
  EXPECT_EQ(f.Reply(), write);
  EXPECT_EQ(f.Reply(), later);
  EXPECT_EQ(buffer_of(later), std::vector<std::uint8_t>(512, 0x22));
}

TEST(WriteCachedMessageDevice, AWriteBesideAPendingReadGoesOn) {
  message_fixture_t f;
  auto read = read_request(0, 512);
  f.Push(read);
  // Starts at 512, the first byte after the read; ranges exclude their end, so the two do not
  // overlap.
  auto write = write_request(512, std::vector<std::uint8_t>(512, 0x77));
  f.Push(write);
  EXPECT_EQ(f.Reply(), write);  // while the read is still with the handler
  ASSERT_EQ(f.handler->AnswerNext(0x11), read);
  EXPECT_EQ(f.Reply(), read);
}

TEST(WriteCachedMessageDevice, AReplyMatchingNoPendingReadIsStillDelivered) {
  message_fixture_t f;
  auto pending = read_request(0, 512);
  f.Push(pending);
  ASSERT_EQ(f.handler->requests->PopWithTimeout(10000), pending);  // held by the handler
  log_capture_t log;
  // Neither offset nor length matches the pending read of 0 to 511. The reply is logged with the
  // list of pending requests and still passed on.
  auto stray = read_request(9999, 16);
  stray->Set(keys::Buffer, std::make_shared<msg::Blob>(16, std::uint8_t{0x33}));
  // Goes straight into the handler's reply queue, without a request having passed through the
  // device.
  f.handler->replies->Push(stray);
  EXPECT_EQ(f.Reply(), stray);
  EXPECT_THAT(log.text(), HasSubstr("Pending read request was not found: offset 9999, requested length 16, actual "
                                    "length 16. All pending requests:"));
  EXPECT_THAT(log.text(), HasSubstr("[ 0, 512 )"));
}

TEST(WriteCachedMessageDevice, StopsWhileAWriteWaitsForAReadNobodyAnswers) {
  message_fixture_t f;
  auto read = read_request(0, 512);
  f.Push(read);
  ASSERT_EQ(f.handler->requests->PopWithTimeout(10000), read);
  // Overlaps the read that the test has taken and keeps unanswered, so the request thread is left
  // waiting.
  f.Push(write_request(0, std::vector<std::uint8_t>(16, 1)));
  f.device.reset();  // joins both threads; must not hang on the waiting write
  SUCCEED();
}

TEST(WriteCachedMessageDevice, RefusesOtherMessageTypes) {
  message_fixture_t f;
  log_capture_t log;
  auto m = CGenericMessage::Create();
  // The types sent elsewhere here are read, write and info; this one is refused, which ends the
  // request loop.
  m->Set(keys::MessageType, msg::UInt8::Create(msg::EUnmount));
  f.Push(m);
  EXPECT_EQ(f.Reply(), nullptr);  // the loop ends and closes the queues
  EXPECT_THAT(log.text(), HasSubstr("Unexpected message type: [EUnmount]."));
  EXPECT_THAT(log.text(), HasSubstr("CWriteCachedMessageDevice: Failed to process CGenericMessage in RequestLoop"));
}

// Random reads and writes from one client against a model; the handler
// answers out of order. Every read must see exactly the writes sent before it.
TEST(WriteCachedMessageDeviceStress, ReadsSeeTheWritesSentBeforeThem) {
  // Fixed seeds give the same offsets, lengths and fills on every run; only the timing of the
  // threads differs.
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    auto device = backing(65536);
    auto model = device->bytes;
    auto handler = std::make_shared<gated_handler_t>();
    auto cached = std::make_shared<CWriteCachedMessageDevice>(handler, std::make_shared<CWriteMemCache>(device));
    cached->Start();
    // Plays the handler: collects up to three requests and answers them in random order. It reads
    // the length of each message, so it relies on getting reads only, since writes stay in the
    // cache.
    std::thread serve([&, seed] {
      std::mt19937 random(seed * 77);
      std::vector<std::shared_ptr<CGenericMessage>> held;
      for (;;) {
        // Waits long only while holding nothing. With requests in hand it waits briefly, because
        // the client may be unable to go on until they are answered.
        auto m = std::dynamic_pointer_cast<CGenericMessage>(handler->requests->PopWithTimeout(held.empty() ? 10000 : 1));
        if (m) held.push_back(m);
        if (!m || held.size() == 3) {
          // Nothing came and nothing is held, so the work is over and the thread ends.
          if (!m && held.empty()) return;
          std::shuffle(held.begin(), held.end(), random);
          for (auto& r : held) {
            const auto offset = r->Get<msg::UInt64>(keys::Offset)->GetValue();
            const auto length = r->Get<msg::UInt32>(keys::Length)->GetValue();
            // Reads the device from this thread without a lock, which works because the cache
            // leaves those bytes unchanged.
            r->Set(keys::Buffer, std::make_shared<msg::Blob>(device->bytes.data() + offset, length));
            handler->replies->Push(r);
          }
          held.clear();
        }
      }
    });
    std::mt19937 random(seed);
    // Keyed by message address. The same objects return as replies and all requests are created
    // before the first reply is taken, so an address stands for one request only.
    std::map<msg::IMessage*, std::vector<std::uint8_t>> expected;
    constexpr int kRequests = 3000;
    for (int i = 0; i < kRequests; ++i) {
      // The highest end is 59999 + 4096 = 64095, inside the 65536 bytes of the device.
      const std::uint64_t offset = random() % 60000;
      const std::uint32_t length = 1 + random() % 4096;
      if (random() % 2) {
        std::vector<std::uint8_t> data(length, static_cast<std::uint8_t>(random()));
        // The model changes at the moment of sending, so it reflects the order of requests and not
        // the order in which they are carried out.
        std::memcpy(model.data() + offset, data.data(), length);
        cached->GetRequestQueue()->Push(write_request(offset, data));
      } else {
        auto r = read_request(offset, length);
        // Copies the model as it stands now; writes sent later must not show in this read.
        expected[r.get()] = std::vector<std::uint8_t>(model.begin() + offset, model.begin() + offset + length);
        cached->GetRequestQueue()->Push(r);
      }
    }
    int mismatches = 0;
    for (int i = 0; i < kRequests; ++i) {
      const auto reply = cached->GetReplyQueue()->PopWithTimeout(10000);
      ASSERT_NE(reply, nullptr) << i;
      const auto it = expected.find(reply.get());
      // Replies to writes are not in the map and are only counted as received. Differences are
      // summed up, so a failure prints one number and not thousands of buffers.
      if (it != expected.end() && buffer_of(reply) != it->second) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    // The device is released before the join. The serving thread leaves its loop once a pop
    // returns nothing while it holds no request.
    cached.reset();
    serve.join();
  }
}

}  // namespace write_cache_test
