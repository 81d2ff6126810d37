// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/network_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/synch/completion_port.h"
#include "io/area/area.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/io_dev_pool.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/options/options.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/transfer/multichannel/multichannel_test_support.h"

namespace {

using testsupport::le32;
using namespace alglib::transmission::net;
using testing::HasSubstr;
using testsupport::first_msg_of;

// The flush threshold given to the send managers below. Filler lengths are written relative to it,
// to land exactly on the limit or one byte past it.
constexpr std::uint64_t kMiB = 1048576;

// Areas are compared by their serialized bytes. The result is the bare record, without the command
// that precedes it on the wire.
std::string record_of(const io::area::area_ptr_t& area) {
  auto sink = std::make_shared<mctest::string_dev_t>();
  io::binary_stream_tt stream(sink);
  io::area::serialize_area(area, stream);
  return sink->bytes;
}

io::area::area_ptr_t filler(std::uint64_t id, std::uint64_t length) {
  return io::area::CFillerArea::CreateSparseShared(id, 0, length, 4096, {});
}

// A small area with three bytes of content; `id` serves as both the area's id and the block's.
io::area::area_ptr_t data_area(std::uint64_t id) {
  auto content = io::block::AllocContentBuf(3);
  std::memcpy(content->GetData(), "abc", 3);
  return std::make_shared<io::area::CDataArea>(id, io::block::CreateFibBlock(0, id, content));
}

std::shared_ptr<io::io_dev_t> bytes_dev(const std::string& bytes) {
  return std::make_shared<io::mem_dev_tt<std::vector<std::uint8_t>>>(
      std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

// Each record follows a four-byte little-endian command: 1 announces an area and 2 ends the
// stream, for which ReceiveArea returns null.
TEST(SimpleBlockChannel, ReceiverFollowsTheCommands) {
  const auto first = data_area(1);
  const auto second = filler(2, 8192);
  CSimpleRecvMngr receiver(bytes_dev(le32(1) + record_of(first) + le32(1) + record_of(second) + le32(2)));
  const auto a = receiver.ReceiveArea();
  const auto b = receiver.ReceiveArea();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(record_of(a), record_of(first));
  EXPECT_EQ(record_of(b), record_of(second));
  EXPECT_EQ(receiver.ReceiveArea(), nullptr);

  struct case_t {
    std::string stream;
    const char* expected;
  };
  // 0 and 3 lie on either side of the two known commands. The last stream has only two of the four
  // command bytes, so the read itself fails.
  const case_t bad[] = {
      {le32(3), "Unexpected blocks transmission command: [3]."},
      {le32(0), "Unexpected blocks transmission command: [0]."},
      {std::string(2, '\1'),
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
  };
  for (const auto& c : bad) {
    CSimpleRecvMngr damaged(bytes_dev(c.stream));
    EXPECT_EQ(first_msg_of([&] { damaged.ReceiveArea(); }), c.expected);
  }
}

// Counts what reaches the target of the buffered device: each flush is one write.
class counting_dev_t : public io::io_dev_t {
 public:
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  // Reports the full size as written, so the buffered device has no remainder to send again and
  // `writes` counts flushes alone.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    ++writes;
    bytes.append(static_cast<const char*>(buffer), size);
    return size;
  }
  int writes = 0;
  std::string bytes;
};

// A flush needs a run of filler strictly longer than the threshold, counted across consecutive
// filler areas.
TEST(SimpleBlockChannel, FillerRunsFlushPastTheThreshold) {
  struct case_t {
    const char* name;
    std::vector<io::area::area_ptr_t> areas;
    int flushes;
  };
  // Traced against 1048576: two halves give exactly that and no flush, while 524288 + 524289 =
  // 1048577 flushes. After a flush the count is 0, so another full 1048576 stays within the limit.
  // In the fourth case the run would reach 1048577 if the data area did not reset it.
  const case_t cases[] = {
      {"exactly the threshold", {filler(1, kMiB / 2), filler(2, kMiB / 2)}, 0},
      {"one byte over", {filler(1, kMiB / 2), filler(2, kMiB / 2 + 1)}, 1},
      {"count starts again after a flush", {filler(1, kMiB + 1), filler(2, kMiB)}, 1},
      {"a data area between resets", {filler(1, kMiB), data_area(2), filler(3, 1)}, 0},
      {"data areas only", {data_area(1), data_area(2), data_area(3)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = std::make_shared<counting_dev_t>();
    // The buffer is larger than all the filler lengths of any case together, so a write before
    // Finalize comes from the threshold and not from a full buffer.
    auto buffered = io::buffered_io_dev_t::create(target, 8 * kMiB);
    auto manager = std::make_shared<CSimpleSendMngr>(buffered, kMiB);
    // The subscription takes a weak pointer, which is why the manager is held in a shared_ptr and
    // has to be kept alive here.
    buffered->Subscribe(std::weak_ptr<io::IBufferedIoDevFlushSink>(manager));
    for (const auto& area : c.areas) manager->SendArea(area);
    // Checked before Finalize, which adds a write of its own.
    EXPECT_EQ(target->writes, c.flushes);
    const auto port = std::make_shared<synch::completion_port_t>();
    manager->Finalize(port);
    EXPECT_FALSE(port->is_failed()) << port->get_error_text();
    std::string expected;
    // Flushes may change when bytes leave but not the bytes: every case has to produce the same
    // sequence of command and record, closed by command 2.
    for (const auto& area : c.areas) expected += le32(1) + record_of(area);
    EXPECT_TRUE(testsupport::same_bytes(target->bytes, expected + le32(2))) << "the end command is flushed by Finalize";
  }
}

// Without an explicit threshold the manager takes the option's value, given in megabytes, and
// converts it to bytes.
TEST(SimpleBlockChannel, FlushThresholdComesFromTheOption) {
  auto target = std::make_shared<counting_dev_t>();
  CSimpleSendMngr manager(io::buffered_io_dev_t::create(target));
  EXPECT_EQ(manager.GetFlushThreshold(),
            static_cast<std::uint64_t>(CAgentOptions::Instance().GetPipelineMaxSparseSizeMb()) * kMiB);
}

// The manager learns of the outside flush through its subscription. Had it kept the old count, the
// second filler would bring it to 1048576 + 1 and cause a second write.
TEST(SimpleBlockChannel, FlushByOthersRestartsTheFillerCount) {
  auto target = std::make_shared<counting_dev_t>();
  auto buffered = io::buffered_io_dev_t::create(target, 8 * kMiB);
  auto manager = std::make_shared<CSimpleSendMngr>(buffered, kMiB);
  buffered->Subscribe(std::weak_ptr<io::IBufferedIoDevFlushSink>(manager));
  manager->SendArea(filler(1, kMiB));
  buffered->Flush();
  manager->SendArea(filler(2, 1));
  EXPECT_EQ(target->writes, 1) << "only the outside flush";
}

class failing_dev_t : public io::io_dev_t {
 public:
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  std::uint64_t Write(const void*, std::uint64_t) override { throw exc::runtime_exc_t("link down"); }
};

// The default settings give a simple session, and nothing is sent before Finalize. Its end command
// is therefore the first data to reach the failing device, and the error has to land on the port
// instead of escaping as an exception.
TEST(SimpleBlockChannel, FinalizeFailureReachesThePort) {
  auto target = std::make_shared<failing_dev_t>();
  auto manager = PrepareUploadSession(netmngr_cfg_t(), io::buffered_io_dev_t::create(target), target, 0);
  const auto port = std::make_shared<synch::completion_port_t>();
  manager->Finalize(port);
  ASSERT_TRUE(port->is_failed());
  EXPECT_EQ(port->get_first_error_msg(), "link down");
}

// Connection pools of both ends, registered in the runtime context.
struct pools_t {
  std::vector<std::shared_ptr<io::io_dev_t>> sendData, recvData;
  std::shared_ptr<io::io_dev_t> sendControl, recvControl;
  std::shared_ptr<io::io_dev_pool_t> sendPool, recvPool;
  std::uint32_t sendId = 0, recvId = 0;

  pools_t() {
    mctest::bound_upload_stop_wait();
    for (int i = 0; i < 3; ++i) {
      auto pair = mctest::socket_pair();
      if (i < 2) {
        sendData.push_back(pair[0]);
        recvData.push_back(pair[1]);
      } else {
        sendControl = pair[0];
        recvControl = pair[1];
      }
    }
    // Both pools number their connections from ordered_id(0), data first and control last. The two
    // ends of a connection so share an id, and settings made from the sending pool also fit the
    // receiving one.
    sendPool = mctest::make_pool(sendData, sendControl);
    recvPool = mctest::make_pool(recvData, recvControl);
    // Sessions are prepared with these ids and not with the pools themselves.
    sendId = CCommonLibCtx::Instance()->RegisterConnectionsPool(1000, sendPool);
    recvId = CCommonLibCtx::Instance()->RegisterConnectionsPool(1000, recvPool);
  }
};

TEST(NetworkSessions, SettingsNameThePoolsConnections) {
  pools_t pools;
  const auto settings = MakeNetworkSettings(pools.sendId);
  EXPECT_TRUE(settings->IsMultiChannel());
  // The control connection is listed too: ids 0 and 1 are the data connections, id 2 is the
  // control connection.
  EXPECT_EQ(settings->GetConnectionIds(),
            (std::set<util::guid_t>{mctest::ordered_id(0), mctest::ordered_id(1), mctest::ordered_id(2)}));
  EXPECT_TRUE(CheckNetworkSettings(*settings, pools.sendId));
  netmngr_cfg_t foreign = *settings;
  // One id that the pool does not hold is enough to make the check fail, even though the others
  // match.
  foreign.AddConnectionId(util::guid_t::create_new());
  EXPECT_FALSE(CheckNetworkSettings(foreign, pools.sendId));

  // A registered pool without connections yields simple settings, not an error.
  auto empty = std::make_shared<io::io_dev_pool_t>(nullptr);
  const auto emptyId = CCommonLibCtx::Instance()->RegisterConnectionsPool(1000, empty);
  EXPECT_FALSE(MakeNetworkSettings(emptyId)->IsMultiChannel());
  EXPECT_TRUE(CheckNetworkSettings(netmngr_cfg_t(), 0xFFFFFFF0u)) << "simple settings need no pool";
}

TEST(NetworkSessions, AreasCrossUnchangedSimpleAndMultiChannel) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-channel" : "simple");
    pools_t pools;
    // Simple mode uses default settings and sends the areas over the session pair. Multi-channel
    // settings come from the sending pool alone and are used by both ends.
    const auto settings = multi ? MakeNetworkSettings(pools.sendId) : std::make_shared<netmngr_cfg_t>();
    const mctest::areas_t areas(6, 65536);
    auto session = mctest::socket_pair();
    std::vector<std::string> received;
    // Preparing and draining the receiver on its own thread lets both ends of the session run at
    // once.
    std::thread downloader([&] {
      auto receiver = PrepareDownloadSession("t", *settings, session[1], pools.recvId);
      while (auto area = receiver->ReceiveArea()) received.push_back(record_of(area));
    });
    const auto port = std::make_shared<synch::completion_port_t>();
    {
      auto sender =
          PrepareUploadSession(*settings, io::buffered_io_dev_t::create(session[0]), session[0], pools.sendId);
      for (const auto& area : areas.list) sender->SendArea(area);
      sender->Finalize(port);
    }
    downloader.join();
    EXPECT_FALSE(port->is_failed()) << port->get_error_text();
    // Has to stop the test on a mismatch, since the loop indexes the sent list by the received
    // count.
    ASSERT_EQ(received.size(), areas.list.size());
    for (std::size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i], record_of(areas.list[i])) << i;
  }
}

// A connection id makes the settings multi-channel, and the pool id is one this test never
// registers, so preparation fails on both sides. The message has to say which direction was being
// prepared.
TEST(NetworkSessions, PreparationFailureNamesTheSession) {
  netmngr_cfg_t settings;
  settings.SetConnectionIds({util::guid_t::create_new()});
  auto device = std::make_shared<mctest::string_dev_t>();
  EXPECT_THAT(testsupport::what_of([&] { PrepareDownloadSession("t", settings, device, 0xFFFFFFF1u); }),
              HasSubstr("Failed to prepare network net for download session."));
  EXPECT_THAT(testsupport::what_of(
                  [&] { PrepareUploadSession(settings, io::buffered_io_dev_t::create(device), device, 0xFFFFFFF1u); }),
              HasSubstr("Failed to prepare network net for upload session."));
}

}  // namespace
