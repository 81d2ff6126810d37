// SPDX-License-Identifier: GPL-3.0-or-later
// The simple block channel and the network sessions against the python ends
// of tests/fixtures/block_channel_peer.py (written from the record layouts)
// and over 127.0.0.1.
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "core/io/mem_stream.h"
#include "core/synch/completion_port.h"
#include "fs/host/hostfs_operations.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/area/area.h"
#include "io/area/data_area.h"
#include "io/area/error_area.h"
#include "io/area/filler_area.h"
#include "io/io_dev_pool.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/options/options.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/multichannel/multichannel_test_support.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/multichannel/network_session.h"
#include "transfer/transmission_pipe.h"

namespace block_channel_peer_test {

using namespace alglib::transmission::net;
using testsupport::first_msg_of;

constexpr std::uint64_t kMiB = 1048576;

// Two lower-case digits for each byte, high half first: 0xAB becomes "ab". This is the form in
// which the records give digests, so both can be compared as text.
std::string hex_of(const std::uint8_t* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// An area field by field, in the words of the python end's report.
std::string describe(const io::area::area_ptr_t& area) {
  // Builds one line for each area. The common head comes first, then a part that depends on the
  // area's class. Two areas count as equal in these tests when their lines are equal, so a field
  // left out here would go unchecked.
  const io::area::area_ext_info_t& ext = area->GetExtInfo();
  char head[256];
  // The order is type, id, offset, length, then the eight extension fields in the order of a
  // record's "ext" list. For the first record below this gives "area 1 0 0 3 1,0,0,3,0,0,0,0".
  std::snprintf(head, sizeof(head), "area %u %llu %llu %llu %u,%llu,%llu,%llu,%llu,%u,%u,%u", area->GetType(),
                static_cast<unsigned long long>(area->GetId()), static_cast<unsigned long long>(area->GetOffset()),
                static_cast<unsigned long long>(area->GetLength()), ext.flags,
                static_cast<unsigned long long>(ext.reserved1), static_cast<unsigned long long>(ext.reserved2),
                static_cast<unsigned long long>(ext.endPosition), static_cast<unsigned long long>(ext.reserved3),
                ext.reservedBytes[0], ext.reservedBytes[1], ext.reservedBytes[2]);
  std::string text = head;
  // Error and filler areas return before the block part, which is written for data areas.
  if (const auto error = std::dynamic_pointer_cast<io::area::CErrorArea>(area))
    return text + " file " + std::to_string(error->GetFileId()) + " error " + std::to_string(error->GetErrorId());
  if (const auto filler = std::dynamic_pointer_cast<io::area::CFillerArea>(area))
    return text + " sparse " + std::to_string(filler->IsSparse() ? 1 : 0) + " block_size " +
           std::to_string(filler->GetBlockSize());
  const io::block::fib_block_ref_t fib = area->GetFibBlock(0);
  const std::string blockId = std::to_string(fib->GetIdentity().GetBlockId());
  // A sparse block returns here, before GetDataBlock is called, because it has no bytes, digest or
  // key set to describe.
  if (fib->IsSparse()) return text + " sparse block " + blockId;
  io::block::CDataBlock& data = fib->GetDataBlock();
  const std::string digest =
      data.HasDigest() ? hex_of(reinterpret_cast<const std::uint8_t*>(data.GetDigest().data()), data.GetDigest().size())
                       : "-";
  const auto keySet = data.GetKeySetIdPtr();
  const std::string keySetText = keySet ? keySet->ToString() : "-";
  // The content may be absent, which is shown as size 0 and crc 0. The crc covers the bytes as
  // they are held, not unpacked: the record with pattern 1000 and size 4096 prints "size 4096" and
  // "content 1000".
  const io::block::CContentBuf* content = data.GetContentBuf();
  const std::size_t size = content != nullptr ? content->GetSize() : 0;
  const unsigned long crc = size != 0 ? crc32(0L, content->GetData(), static_cast<uInt>(size)) : 0;
  char tail[64];
  std::snprintf(tail, sizeof(tail), " content %zu crc %08lx", size, crc);
  // GetCompression gives a small number that to_string prints in decimal, so a plain block shows
  // as 255. A missing digest or key set shows as "-".
  return text + " block " + blockId + " size " + std::to_string(data.GetDataSize()) + " compression " +
         std::to_string(data.GetCompression()) + " digest " + digest + " keyset " + keySetText + tail;
}

// The crc32 of the python end's pattern bytes (seed * 31 + j) % 251, as it reports it.
std::string pattern_crc(std::size_t size, int seed) {
  // For seed 3 the bytes start at 93, since 3 * 31 = 93, and fall back to 0 at j = 158, where 93 +
  // 158 = 251. The formula has to stay equal to the one in the python fixture, or each crc built
  // from it stops matching.
  std::string bytes(size, '\0');
  for (std::size_t j = 0; j < size; ++j) bytes[j] = static_cast<char>((seed * 31 + j) % 251);
  char text[16];
  std::snprintf(text, sizeof(text), "%08lx",
                crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return text;
}

// The stream the python end writes for the records (JSON).
std::string python_stream(const std::string& records) {
  return testsupport::run_python_fixture("block_channel_peer.py", records, "write");
}

// The device gets its own copy of the bytes, so the caller may pass a temporary string, as the
// tests do.
std::shared_ptr<io::io_dev_t> bytes_dev(const std::string& bytes) {
  return std::make_shared<io::mem_dev_tt<std::vector<std::uint8_t>>>(
      std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

// Every area until the end command, described; a failure ends the list with its first message.
std::vector<std::string> receive_all(IRecvMngr& receiver) {
  // A null area means the end command and adds "end". Areas read before a failure stay in the list
  // ahead of the error line, so a test can check how far the stream got. Exceptions of other types
  // are not caught here.
  std::vector<std::string> lines;
  try {
    while (const auto area = receiver.ReceiveArea()) lines.push_back(describe(area));
    lines.push_back("end");
  } catch (const exc::exc_base_t& e) {
    lines.push_back("error " + e.get_first_msg());
  }
  return lines;
}

// The eight extension fields of a record that gives no "ext", as describe prints them.
constexpr const char* kZeroExt = "0,0,0,0,0,0,0,0";

TEST(SimpleBlockChannel, ReceiverReadsRecordsWrittenFromTheLayout) {
  struct case_t {
    const char* name;
    const char* records;
    std::vector<std::string> expected;
  };
  // Each stream is written by the python end and read by the receiver. Command 1 brings an area, 2
  // ends the stream, and 3 is refused. The content 616263 is hex for three bytes. A filler may
  // have an uneven length, such as 8193 with blocks of 4096, but its offset must fall on a block
  // boundary, so offset 100 is refused. A stream that stops without command 2 fails on the four
  // bytes of the next command instead of passing for a normal end.
  const case_t cases[] = {
      {"commands 1, 1, 2: two areas, then the end",
       R"([{"command": 1, "area": {"type": 1, "id": 0, "block_id": 0, "offset": 0, "content": "616263",
                                   "digest": "00112233445566778899aabbccddeeff",
                                   "keyset": "0102030405060708090a0b0c0d0e0f10", "ext": [1, 0, 0, 3, 0, 0, 0, 0]}},
           {"command": 1, "area": {"type": 2, "sparse": 1, "id": 1, "offset": 65536, "length": 8193,
                                   "block_size": 4096}},
           {"command": 2}])",
       {"area 1 0 0 3 1,0,0,3,0,0,0,0 block 0 size 3 compression 255 digest 00112233445566778899aabbccddeeff "
        "keyset 0102030405060708090a0b0c0d0e0f10 content 3 crc 352441c2",
        std::string("area 2 1 65536 8193 ") + kZeroExt + " sparse 1 block_size 4096", "end"}},
      // The body's sparse flag decides the kind, whatever the type said.
      {"every kind, reserved fields carried",
       R"([{"command": 1, "area": {"type": 1, "id": 7, "block_id": 5, "offset": 5242880, "pattern": [1000, 3],
                                   "size": 4096, "compression": 7, "ext": [0, 1, 2, 0, 4, 5, 6, 255]}},
           {"command": 1, "area": {"type": 1, "id": 8, "block_id": 6, "offset": 6291456, "sparse": 1,
                                   "length": 4096}},
           {"command": 1, "area": {"type": 2, "sparse": 0, "id": 9, "offset": 0, "length": 1, "block_size": 1048576}},
           {"command": 1, "area": {"type": 3, "sparse": 1, "id": 10, "offset": 8192, "length": 4096,
                                   "block_size": 4096}},
           {"command": 1, "area": {"type": 4, "id": 11, "file": 12, "error": -5, "ext": [1, 0, 0, 9, 0, 0, 0, 0]}},
           {"command": 2}])",
       {"area 1 7 5242880 4096 0,1,2,0,4,5,6,255 block 5 size 4096 compression 7 digest - keyset - content 1000 crc " +
            pattern_crc(1000, 3),
        std::string("area 1 8 6291456 4096 ") + kZeroExt + " sparse block 6",
        std::string("area 3 9 0 1 ") + kZeroExt + " sparse 0 block_size 1048576",
        std::string("area 2 10 8192 4096 ") + kZeroExt + " sparse 1 block_size 4096",
        std::string("area 4 11 0 0 ") + kZeroExt + " file 12 error -5", "end"}},
      {"command 3",
       R"([{"command": 1, "area": {"type": 4, "id": 0, "file": 1, "error": 2}}, {"command": 3}])",
       {std::string("area 4 0 0 0 ") + kZeroExt + " file 1 error 2",
        "error Unexpected blocks transmission command: [3]."}},
      {"unknown area type",
       R"([{"command": 1, "area": {"type": 5, "id": 0, "file": 1, "error": 2}}])",
       {"error Failed to deserialize area object because its type is unknown: [5]."}},
      {"filler not on a block boundary",
       R"([{"command": 1, "area": {"type": 3, "sparse": 1, "id": 0, "offset": 100, "length": 4096,
                                   "block_size": 4096}}])",
       {"error Area is not block-aligned. Area offset: [100]. Block size: [4096]"}},
      {"stream ends before the end command",
       R"([{"command": 1, "area": {"type": 4, "id": 0, "file": 1, "error": 2}}])",
       {std::string("area 4 0 0 0 ") + kZeroExt + " file 1 error 2",
        "error Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSimpleRecvMngr receiver(bytes_dev(python_stream(c.records)));
    // The whole list is compared in order, so an extra area or one after an error line fails the
    // test as well.
    EXPECT_THAT(receive_all(receiver), testing::ElementsAreArray(c.expected));
  }
}

// Counts what reaches the target of the buffered device: each flush is one write.
class counting_dev_t : public io::io_dev_t {
 public:
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  // Reports the full size as written, so the buffered device sees its flush as complete and does
  // not have to write the rest again.
  std::uint64_t Write(const void*, std::uint64_t size) override {
    ++writes;
    return size;
  }
  int writes = 0;
};

TEST(SimpleBlockChannel, SessionTakesTheFlushThresholdFromTheOption) {
  // The options are shared by the whole process, so the old value is kept and loaded again at the
  // end for the tests that follow.
  const std::int64_t saved = CAgentOptions::Instance().GetPipelineMaxSparseSizeMb();
  transfertest::options_guard_t::Load({{"PipelineMaxSparseSizeMb", 1}});
  struct case_t {
    const char* name;
    std::vector<std::uint64_t> fillers;  // 0 stands for a data area
    int flushes;
  };
  // The sizes of fillers in a row are added up and a flush comes once the sum is above the option.
  // 524288 + 524288 is exactly 1 MiB and does not flush, while one byte more does. A data area
  // starts the sum again, so the last case has two runs that each stay below the limit.
  const case_t cases[] = {
      {"1 MiB exactly", {kMiB / 2, kMiB / 2}, 0},
      {"1 MiB and one byte", {kMiB / 2, kMiB / 2 + 1}, 1},
      {"a data area between", {kMiB / 2, 0, kMiB / 2 + 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = std::make_shared<counting_dev_t>();
    // A buffer of 8 MiB is far larger than these few records, so it does not fill up by itself and
    // a write to the target comes from the threshold. The last argument, 0, stands for no
    // connection pool.
    auto manager = PrepareUploadSession(netmngr_cfg_t(), io::buffered_io_dev_t::create(target, 8 * kMiB), target, 0);
    std::uint64_t id = 0;
    for (const std::uint64_t length : c.fillers) {
      if (length == 0) {
        auto content = io::block::AllocContentBuf(3);
        manager->SendArea(std::make_shared<io::area::CDataArea>(id, io::block::CreateFibBlock(0, id, content)));
      } else {
        manager->SendArea(io::area::CFillerArea::CreateSparseShared(id, 0, length, 4096, {}));
      }
      ++id;
    }
    // Read while the manager and its buffer still exist and without Finalize, so what is written
    // when they end is not counted.
    EXPECT_EQ(target->writes, c.flushes);
  }
  transfertest::options_guard_t::Load({{"PipelineMaxSparseSizeMb", saved}});
}

// The areas a sender test sends: every kind, with reserved fields set.
std::vector<io::area::area_ptr_t> sample_areas() {
  std::vector<io::area::area_ptr_t> areas;
  // 70000 is more than 65536, so the content length does not fit in 16 bits and a record that cut
  // it would be noticed.
  const std::string bytes = nettest::pattern(70000, 4);
  auto content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  auto data = std::make_shared<io::area::CDataArea>(0, io::block::CreateFibBlock(0, 0, content));
  data->GetExtInfo().SetEndPosition(70000);
  // Prints as 171 in the last extension field, so a sender that drops the reserved bytes is
  // caught.
  data->GetExtInfo().reservedBytes[2] = 0xAB;
  areas.push_back(data);
  // The length is 3 * 65536 + 5 = 196613, so the last block is only partly covered. The offset is
  // 2 * 65536, since a filler must start on a block boundary.
  areas.push_back(io::area::CFillerArea::CreateSparseShared(1, 131072, 3 * 65536 + 5, 65536, {}));
  areas.push_back(io::area::CFillerArea::CreateShared(2, 1048576, 65536, 65536, {}));
  areas.push_back(io::area::CErrorArea::CreateShared(3, 44, -2));
  return areas;
}

// Puts the interpreter and the script in front of the given arguments. The pattern picks the
// listening port out of the line that the peer prints, and the tests then connect to that port.
std::unique_ptr<testsupport::peer_process_t> channel_peer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"/usr/bin/python3", nettest::fixture("block_channel_peer.py")});
  return std::make_unique<testsupport::peer_process_t>(std::move(arguments), R"(PORT (\d+))");
}

TEST(NetworkSessionsOverLoopback, SimpleUploadReachesAPythonReceiverInTheRecordLayout) {
  testsupport::temp_dir_t dir;
  // The peer has to be started first, because its port is known only after it has printed it.
  const auto peer = channel_peer({"receive", dir / "report"});
  const auto device = mctest::client_connections_t::connect(peer->port());
  const auto areas = sample_areas();
  const auto port = std::make_shared<synch::completion_port_t>();
  {
    // The scope ends the sender, and with it the buffered device, before the port and the report
    // are looked at. Finalize takes the port, so a failed end of the upload is read from there.
    auto sender = PrepareUploadSession(netmngr_cfg_t(), io::buffered_io_dev_t::create(device), device, 0);
    for (const auto& area : areas) sender->SendArea(area);
    sender->Finalize(port);
  }
  EXPECT_FALSE(port->is_failed()) << port->get_error_text();
  // The report is read only after the peer says that it is written, otherwise the test could see a
  // missing or half-written file. The peer's output is shown if that line does not come.
  ASSERT_TRUE(peer->wait_for("REPORT written", 30)) << peer->output();
  // The expected report is made with describe from the areas that were sent, so the python end
  // must find the same fields in the record layout.
  std::string expected;
  for (const auto& area : areas) expected += describe(area) + "\n";
  EXPECT_EQ(testsupport::read_file(dir / "report"), expected + "end\n");
}

TEST(NetworkSessionsOverLoopback, SimpleDownloadReadsAPythonSender) {
  const auto peer = channel_peer(
      {"serve", R"([{"command": 1, "area": {"type": 1, "id": 0, "block_id": 0, "offset": 0, "pattern": [200000, 9],
                                            "digest": "ffeeddccbbaa99887766554433221100"}},
                    {"command": 1, "area": {"type": 2, "sparse": 1, "id": 1, "offset": 1048576, "length": 1048576,
                                            "block_size": 1048576}},
                    {"command": 2}])"});
  const auto device = mctest::client_connections_t::connect(peer->port());
  // Pool id 0 and default settings give the simple channel on the one connection. The 200000
  // content bytes can arrive in several pieces, and the receiver must join them, as the crc over
  // the full length shows.
  const auto receiver = PrepareDownloadSession("t", netmngr_cfg_t(), device, 0);
  EXPECT_THAT(receive_all(*receiver),
              testing::ElementsAre(std::string("area 1 0 0 200000 ") + kZeroExt +
                                       " block 0 size 200000 compression 255 digest "
                                       "ffeeddccbbaa99887766554433221100 keyset - content 200000 crc " +
                                       pattern_crc(200000, 9),
                                   std::string("area 2 1 1048576 1048576 ") + kZeroExt + " sparse 1 block_size 1048576",
                                   "end"));
}

// Both ends in this process, every connection through the python relay on 127.0.0.1.
TEST(NetworkSessionsOverLoopback, AreasCrossARelayUnchangedSimpleAndMultiChannel) {
  mctest::bound_upload_stop_wait();
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-channel" : "simple");
    nettest::local_listener_t listener;
    // Four connections for multi-channel are two for data, one for control and one for the
    // session's own device. The simple channel uses just the last kind.
    const int connections = multi ? 4 : 1;
    const auto relay = mctest::peer(
        {"relay", "--target", std::to_string(listener.port), "--connections", std::to_string(connections)});
    // Two data connections and the control one (multi-channel), then the session's own device.
    std::unique_ptr<mctest::client_connections_t> clients;
    if (multi) clients = std::make_unique<mctest::client_connections_t>(relay->port(), 2, true);
    // Connected after the pool's connections. The accepted list is used by position below, so
    // changing this order would give the session the wrong socket.
    const auto sendDevice = mctest::client_connections_t::connect(relay->port());
    const auto accepted = mctest::accept_all(listener, connections);
    // The last accepted connection matches sendDevice: index 3 for multi-channel and index 0 for
    // the simple channel.
    const auto recvDevice = accepted.back();

    // Both ids stay 0 for the simple channel, which has no pools.
    std::uint32_t sendPoolId = 0, recvPoolId = 0;
    // The context holds pools weakly.
    std::shared_ptr<io::io_dev_pool_t> sendPool, recvPool;
    std::shared_ptr<netmngr_cfg_t> settings = std::make_shared<netmngr_cfg_t>();
    if (multi) {
      sendPool = clients->pool();
      // The far end of the client pool, in the same order: the first two connections carry data
      // and the third is the control one.
      recvPool = mctest::make_pool({accepted[0], accepted[1]}, accepted[2]);
      sendPoolId = CCommonLibCtx::Instance()->RegisterConnectionsPool(1000, sendPool);
      recvPoolId = CCommonLibCtx::Instance()->RegisterConnectionsPool(1000, recvPool);
      // Made from the sender's pool id, but the receiver uses these settings too and gets its own
      // pool through recvPoolId.
      settings = MakeNetworkSettings(sendPoolId);
      ASSERT_TRUE(settings->IsMultiChannel());
    }
    const mctest::areas_t areas(6, 65536);
    std::vector<std::string> received;
    // Both ends live in this process, so the receiver needs its own thread. If the areas were sent
    // before anyone read them, the sender could block once the socket buffers were full.
    std::thread downloader([&] {
      auto receiver = PrepareDownloadSession("t", *settings, recvDevice, recvPoolId);
      received = receive_all(*receiver);
    });
    const auto port = std::make_shared<synch::completion_port_t>();
    {
      // The sender ends with this scope, before the join, so the downloader is not waited for
      // while the sender still holds unsent data.
      auto sender = PrepareUploadSession(*settings, io::buffered_io_dev_t::create(sendDevice), sendDevice, sendPoolId);
      for (const auto& area : areas.list) sender->SendArea(area);
      sender->Finalize(port);
    }
    // The downloader fills received, so the list may be read only after the join.
    downloader.join();
    EXPECT_FALSE(port->is_failed()) << port->get_error_text();
    std::vector<std::string> expected;
    for (const auto& area : areas.list) expected.push_back(describe(area));
    expected.push_back("end");
    // Equality includes the order: with several data connections the areas must still come out in
    // the order they were sent.
    EXPECT_EQ(received, expected);
  }
}

// Areas from a receive manager, as a transmission's source.
class channel_source_t : public io::area::area_read_dev_t {
 public:
  explicit channel_source_t(std::shared_ptr<IRecvMngr> receiver) : m_receiver(std::move(receiver)) {}
  // Passes the null of the end command on, which is how the transmission learns that the source
  // has ended. Errors of the receiver pass through as exceptions.
  io::area::area_ptr_t ReadArea() override { return m_receiver->ReceiveArea(); }
  std::string GetName() override { return "block channel"; }
  // The size of each area is set by the stream, so the limit has nothing to act on here.
  void SetMaxAreaBlocks(std::uint64_t) override {}

 private:
  std::shared_ptr<IRecvMngr> m_receiver;
};

// A peer whose areas skip an id: the areas after the gap can never be
// delivered in order, and the run must say so instead of waiting for the
// hang detector.
TEST(SimpleBlockChannel, SourceSkippingAnAreaIdFailsTheTransmissionNamingIt) {
  struct case_t {
    const char* name;
    std::vector<int> ids;
    std::string expected;
  };
  // With ids 0, 1 and 3 the first two can be delivered, area 2 is missing and one later area is
  // left over. With ids 1 and 2 nothing can be delivered, so area 0 is named with two left over.
  // The full sequence shows that the check does not fire on a normal end.
  const case_t cases[] = {
      {"one gap",
       {0, 1, 3},
       "The source of the file ended without area [2]: [1] later areas cannot be delivered in file order."},
      {"first missing",
       {1, 2},
       "The source of the file ended without area [0]: [2] later areas cannot be delivered in file order."},
      {"no gap", {0, 1, 2}, testsupport::kNoException},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each area record is followed by a comma, and the closing end command makes the list valid
    // JSON. Every area is one full block of 4096 bytes at offset id * 4096, so the ids are the
    // only thing out of line.
    std::string records = "[";
    for (const int id : c.ids)
      records += R"({"command": 1, "area": {"type": 1, "id": )" + std::to_string(id) + R"(, "block_id": )" +
                 std::to_string(id) + R"(, "offset": )" + std::to_string(id * 4096) + R"(, "pattern": [4096, 1]}}, )";
    records += R"({"command": 2}])";
    auto source =
        std::make_shared<channel_source_t>(std::make_shared<CSimpleRecvMngr>(bytes_dev(python_stream(records))));
    auto writer = std::make_shared<transfertest::memory_writer_t>();
    auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(4096, 0);
    cfg->SetCpuNumber(2);
    // Ordering makes the gap matter: areas after it are held back until the missing id comes.
    cfg->EnableOrdering();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(first_msg_of([&] { alglib::transmission::RunFileTransmission(source, writer, cfg); }), c.expected);
    // The message alone does not show how the run ended. The time limit makes sure that the gap
    // was noticed when the source ended, and not after a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "ended by the stall check";
  }
}

}  // namespace block_channel_peer_test

namespace block_channel_peer_test {

// A peer's data area whose block is still marked encrypted never reaches the
// restored file as if its bytes were the file's, whatever compression it claims.
TEST(SimpleBlockChannel, AnAreaStillMarkedEncryptedIsRefusedBeforeTheFileGetsItsBytes) {
  struct case_t {
    const char* name;
    const char* keyset;  // nullptr: a plain block
    int compression;
  };
  // The two encrypted cases differ in the compression they claim, since a block marked packed
  // could take another way through the pipeline than a plain one. The last case shows that the
  // same set-up does restore a block with no key set.
  const case_t cases[] = {
      {"encrypted, stored plain", "5a000000000000000000000000000000", 255},
      {"encrypted, marked packed", "5a000000000000000000000000000000", 2},
      {"plain", nullptr, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The JSON object is left open here so that a key set can be added, and it is closed when the
    // records are put together.
    std::string area = R"({"type": 1, "id": 0, "block_id": 0, "offset": 0, "pattern": [4096, 3], "compression": )" +
                       std::to_string(c.compression);
    if (c.keyset != nullptr) area += std::string(R"(, "keyset": ")") + c.keyset + "\"";
    const std::string records = R"([{"command": 1, "area": )" + area + R"(}}, {"command": 2}])";
    auto source =
        std::make_shared<channel_source_t>(std::make_shared<CSimpleRecvMngr>(bytes_dev(python_stream(records))));
    testsupport::temp_dir_t dir;
    const std::string target = dir / "restored.bin";
    fslib::hostfs::hostfs_operations_t fs;
    auto writer = std::make_shared<fslib::seq_fileblocks_writer_t>(fs.CreateNewFile(target, 4096, true));
    // No key sets are given, so no decryptor is asked for and the block comes to the later stages
    // with its encrypted mark still on.
    auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(4096, 0);
    cfg->SetCpuNumber(2);
    cfg->EnableOrdering();
    const std::string text =
        testsupport::what_of([&] { alglib::transmission::RunFileTransmission(source, writer, cfg); });
    // If the file cannot be opened, the string stays 4096 zero bytes, whose crc is not that of the
    // pattern. Otherwise it shrinks to what was read, so a short or empty file gives the crc of
    // its real content.
    std::string restored(4096, '\0');
    if (FILE* file = std::fopen(target.c_str(), "rb")) {
      restored.resize(std::fread(restored.data(), 1, restored.size(), file));
      std::fclose(file);
    }
    char crc[16];
    std::snprintf(crc, sizeof(crc), "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(restored.data()), static_cast<uInt>(restored.size())));
    // The error alone would not be enough, because the run could fail after the bytes were
    // written. The crc of the file is checked too, and it must differ from that of the peer's
    // bytes.
    if (c.keyset != nullptr) {
      EXPECT_THAT(text,
                  testing::HasSubstr("The given block is encrypted. Key set: [5a000000000000000000000000000000]."));
      EXPECT_NE(crc, pattern_crc(4096, 3)) << "the block's bytes reached the file";
    } else {
      EXPECT_EQ(text, testsupport::kNoException);
      EXPECT_EQ(crc, pattern_crc(4096, 3));
    }
  }
}

}  // namespace block_channel_peer_test
