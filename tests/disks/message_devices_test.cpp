// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/device_message_adapter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/handler_message_device.h"
#include "io/message/exception_message.h"
#include "io/message/generic_message.h"
#include "io/message/values.h"
#include "tests/disks/disk_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

namespace keys = io::message::keys;
using disklib::CDevice2MessageDeviceAdapter;
using disklib::CHandlerMessageDevice;
using disks_test::mem_device_t;
using io::message::CGenericMessage;
using io::message::message_ptr_t;
using testing::ElementsAre;
using testing::HasSubstr;

using bytes_t = std::vector<std::uint8_t>;

// Every wait of these tests ends within this.
constexpr auto kBound = std::chrono::seconds(10);

std::shared_ptr<CGenericMessage> request(std::uint8_t type) {
  auto message = CGenericMessage::Create();
  message->Set(keys::MessageType, io::message::UInt8::Create(type));
  return message;
}

std::shared_ptr<CGenericMessage> read_request(std::uint64_t offset, std::uint32_t length) {
  auto message = request(io::message::ERead);
  message->Set(keys::Offset, io::message::UInt64::Create(offset));
  message->Set(keys::Length, io::message::UInt32::Create(length));
  return message;
}

std::shared_ptr<CGenericMessage> write_request(std::uint64_t offset, const bytes_t& bytes) {
  auto message = request(io::message::EWrite);
  message->Set(keys::Offset, io::message::UInt64::Create(offset));
  message->Set(keys::Buffer, io::message::Blob::Create(bytes.data(), bytes.size()));
  return message;
}

bytes_t buffer_of(const std::shared_ptr<CGenericMessage>& reply) {
  const auto blob = reply->Get<io::message::Blob>(keys::Buffer);
  return bytes_t(blob->GetData(), blob->GetData() + blob->GetLength());
}

std::uint32_t res_len_of(const std::shared_ptr<CGenericMessage>& reply) {
  return reply->Get<io::message::UInt32>(keys::ResLen)->GetValue();
}

// The next reply, or a failure when none comes within the bound.
message_ptr_t pop_bounded(const std::shared_ptr<io::message::IMessageQueue>& queue) {
  auto popped = std::async(std::launch::async, [queue] { return queue->Pop(); });
  if (popped.wait_for(kBound) != std::future_status::ready) {
    // Wakes the reader, so that the future's destructor does not wait for ever.
    queue->Close();
    ADD_FAILURE() << "no reply within the bound";
    return nullptr;
  }
  return popped.get();
}

// Replies are the request objects themselves, in request order, whatever they ask.
void expect_served_in_order(io::message::IMessageDevice& front, mem_device_t& device) {
  const bytes_t bytes{'a', 'b', 'c'};
  const std::vector<std::shared_ptr<CGenericMessage>> requests{
      write_request(100, bytes), read_request(99, 5), request(io::message::EInfo), read_request(4000, 0),
      read_request(4090, 6)};
  for (const auto& r : requests) front.GetRequestQueue()->Push(r);
  std::vector<message_ptr_t> replies;
  for (std::size_t i = 0; i < requests.size(); ++i) replies.push_back(pop_bounded(front.GetReplyQueue()));
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(replies[i], requests[i]) << "reply " << i;

  EXPECT_EQ(res_len_of(requests[0]), 3u);
  EXPECT_EQ(buffer_of(requests[1]), (bytes_t{0, 'a', 'b', 'c', 0}));
  EXPECT_EQ(res_len_of(requests[1]), 5u);
  EXPECT_FALSE(requests[2]->IsKeyExist(keys::Buffer));
  EXPECT_FALSE(requests[2]->IsKeyExist(keys::ResLen));
  EXPECT_EQ(requests[2]->GetItems().size(), 1u) << "an info request travels back unchanged";
  EXPECT_TRUE(buffer_of(requests[3]).empty());
  EXPECT_EQ(res_len_of(requests[3]), 0u);
  EXPECT_EQ(buffer_of(requests[4]), disks_test::pattern(4090, 6));
  EXPECT_THAT(device.Calls(), ElementsAre("write 100 3", "read 99 5", "read 4000 0", "read 4090 6"));
}

std::shared_ptr<mem_device_t> small_device() {
  auto device = std::make_shared<mem_device_t>(4096);
  device->bytes = disks_test::pattern(0, 4096);
  std::fill(device->bytes.begin() + 99, device->bytes.begin() + 104, 0);
  return device;
}

TEST(DeviceMessageAdapter, ServesReadsWritesAndInfosInRequestOrder) {
  auto device = small_device();
  log_capture_t log;
  const auto front = device->CreateMessageDevice();
  ASSERT_NE(dynamic_cast<CDevice2MessageDeviceAdapter*>(front.get()), nullptr) << "the default message device";
  EXPECT_THAT(log.text(), HasSubstr("CDevice2MessageDeviceAdapter created"));
  expect_served_in_order(*front, *device);
}

TEST(DeviceMessageAdapter, ADeviceNotHeldByASharedPointerCannotServeMessages) {
  mem_device_t device(512);
  EXPECT_EQ(testsupport::what_of([&] { device.CreateMessageDevice(); }),
            "Device [mem.dev] is not held by a shared pointer: it cannot serve messages.");
}

// A request the worker cannot serve ends it: the error is logged, the request gets no reply,
// and a client waiting on the reply queue wakes with an empty pointer.
TEST(DeviceMessageAdapter, ARequestItCannotServeEndsTheLoopAndReleasesWaitingClients) {
  struct case_t {
    const char* name;
    std::function<message_ptr_t()> make;
    std::string text;
  };
  const case_t cases[] = {
      {"unmount", [] { return request(io::message::EUnmount); },
       "CDevice2MessageDeviceAdapter: Unexpected message type: [EUnmount]."},
      {"exception type", [] { return request(io::message::EException); },
       "CDevice2MessageDeviceAdapter: Unexpected message type: [EException]."},
      {"another class", [] { return io::message::CExceptionMessage::CreateFromText("x", 1); },
       "CDevice2MessageDeviceAdapter: unexpected message class"},
      {"offset of the wrong type",
       [] {
         auto message = request(io::message::ERead);
         message->Set(keys::Offset, io::message::UInt32::Create(1));
         message->Set(keys::Length, io::message::UInt32::Create(1));
         return message;
       },
       "CGenericMessage::Get<>(): Failed to cast key 'Offset'"},
      {"a failing device read", [] { return read_request(0, 16); }, "The medium cannot be read."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = small_device();
    device->readFailure = "The medium cannot be read.";
    log_capture_t log;
    auto adapter = std::make_shared<CDevice2MessageDeviceAdapter>(device);
    const auto replies = adapter->GetReplyQueue();
    auto waiting = std::async(std::launch::async, [replies] { return replies->Pop(); });
    adapter->GetRequestQueue()->Push(c.make());
    ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(waiting.get(), nullptr);
    EXPECT_EQ(adapter->GetRequestQueue()->Pop(), nullptr) << "every queue is closed";
    adapter.reset();
    EXPECT_THAT(log.text(), HasSubstr(c.text));
    EXPECT_THAT(log.text(), HasSubstr("CDevice2MessageDeviceAdapter: failed to process CGenericMessage in MessageLoop"));
  }
}

TEST(DeviceMessageAdapter, DestroyingAnAdapterWhoseWorkerWaitsReturns) {
  auto adapter = std::make_shared<CDevice2MessageDeviceAdapter>(small_device());
  const auto replies = adapter->GetReplyQueue();
  auto destroyed = std::async(std::launch::async, [adapter = std::move(adapter)]() mutable { adapter.reset(); });
  ASSERT_EQ(destroyed.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(replies->Pop(), nullptr) << "the reply queue was closed on the way";
}

TEST(HandlerMessageDevice, RelaysRequestsAndRepliesOfItsHandlerInOrder) {
  auto device = small_device();
  auto adapter = std::make_shared<CDevice2MessageDeviceAdapter>(device);
  CHandlerMessageDevice relay(adapter);
  EXPECT_EQ(relay.GetForwardQueue(), adapter->GetRequestQueue());
  EXPECT_EQ(relay.GetBackwardQueue(), adapter->GetReplyQueue());
  relay.Start();
  relay.Start();
  expect_served_in_order(relay, *device);
  relay.Stop();
  EXPECT_EQ(adapter->GetRequestQueue()->Pop(), nullptr) << "stopping the relay closes its handler's queues too";
  EXPECT_EQ(adapter->GetReplyQueue()->Pop(), nullptr);
}

// The handler still holds requests when the relay's request queue is closed: the handler's
// queues close too, the relay's loops end, and replies not yet relayed are lost.
TEST(HandlerMessageDevice, ClosingItsRequestQueueEndsHandlerAndBothLoops) {
  auto device = small_device();
  auto adapter = std::make_shared<CDevice2MessageDeviceAdapter>(device);
  auto relay = std::make_shared<CHandlerMessageDevice>(adapter);
  log_capture_t log;
  relay->Start();
  const auto replies = relay->GetReplyQueue();
  auto waiting = std::async(std::launch::async, [replies] { return replies->Pop(); });
  relay->GetRequestQueue()->Close();
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiting.get(), nullptr);
  auto stopped = std::async(std::launch::async, [relay = std::move(relay)]() mutable { relay.reset(); });
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
  EXPECT_THAT(log.text(), HasSubstr("CHandlerMessageDevice: request message queue aborted"));
  EXPECT_THAT(log.text(), HasSubstr("CHandlerMessageDevice: response message queue aborted"));
  EXPECT_EQ(adapter->GetRequestQueue()->Pop(), nullptr);
}

TEST(HandlerMessageDevice, AStoppedOrNeverStartedRelayEndsAtOnce) {
  auto adapter = std::make_shared<CDevice2MessageDeviceAdapter>(small_device());
  auto idle = std::make_shared<CHandlerMessageDevice>(adapter);
  idle->Stop();
  idle->Start();
  idle->GetRequestQueue()->Push(request(io::message::EInfo));
  EXPECT_EQ(idle->GetReplyQueue()->Pop(), nullptr) << "a closed relay does not start";
  EXPECT_EQ(testsupport::what_of([] { CHandlerMessageDevice relay(nullptr); }),
            "CHandlerMessageDevice: Incorrect parameter <handler: {null}>");
}

}  // namespace
