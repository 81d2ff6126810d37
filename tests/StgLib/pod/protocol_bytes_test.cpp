// SPDX-License-Identifier: GPL-3.0-or-later
// The byte forms of the remote-object protocol (argument container, packets, exception blobs, the
// asynchronous request header) against bytes written down from the layout, as literals and as
// built by tests/fixtures/pod_service.py; the damage each reader must refuse; and the buffers
// the protocol builds them in.
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/kolvafs_exceptions.h"
#include "StgLib/stglib/pod/args_container.h"
#include "StgLib/stglib/pod/async_request_header.h"
#include "StgLib/stglib/pod/packet.h"
#include "StgLib/stglib/pod/protocol_buffers.h"
#include "StgLib/stglib/pod/protocol_invoker.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/pod_test_connector.h"
#include "tests/support/temp_dir.h"

namespace pod_wire_test {

using stglib::pod::protocol::args_ptr_t;
using stglib::pod::protocol::CArgsContainer;
using stglib::pod::protocol::CFastBuffer;
using stglib::pod::protocol::CFastBufferIoDev;
using stglib::pod::protocol::CFastBufferStream;
using stglib::pod::protocol::COptimizedBufferedStream;
using stglib::pod::protocol::COptimizedBufferIoDev;
using stglib::pod::protocol::CPacket;
using stglib::pod::protocol::CProtocolInvoker;
using stglib::pod::protocol::SAsyncRequestHeader;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::first_msg_of;
using testsupport::hex;

std::string unhex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

using recording_dev_t = testsupport::scripted_dev_t;
using testsupport::packet_bytes;

std::string bytes_of(const std::function<void(io::binary_stream_tt&)>& write) {
  CFastBufferStream stream;
  write(stream);
  const auto buffer = stream.GetBuffer();
  return std::string(buffer->GetData(), buffer->GetSize());
}

std::string fixture_bytes(const std::string& name) {
  int status = -1;
  const std::string out =
      testsupport::run("/usr/bin/python3 '" + testsupport::pod_service_script() + "' bytes " + name, &status);
  EXPECT_EQ(status, 0) << out;
  return out.substr(0, out.find_first_of("\r\n"));
}

args_ptr_t is_flush_needed_args() {
  // Set in the reverse of their wire order.
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("ObjId", std::uint64_t{5});
  args->SetArg("MethodName", "IsFlushNeeded");
  args->SetArg("ClassName", "Patch");
  return args;
}

TEST(PodWireBytes, EachFormIsTheBytesOfItsLayout) {
  const std::string isFlushNeeded =
      "00000000"
      "0f000000" +
      hex(std::string("InvokePodObject")) +
      "5a000300"
      "09000000" +
      hex(std::string("ClassName")) +
      "01"
      "09000000"
      "05000000" +
      hex(std::string("Patch")) + "0a000000" + hex(std::string("MethodName")) +
      "01"
      "11000000"
      "0d000000" +
      hex(std::string("IsFlushNeeded")) + "05000000" + hex(std::string("ObjId")) +
      "09"
      "08000000"
      "0500000000000000"
      "7a";
  struct row_t {
    const char* name;
    std::function<std::string()> make;
    std::string literal;
    const char* fixture;
    std::size_t size;
  };
  const std::vector<row_t> rows = {
      {"empty container", [] { return bytes_of([](auto& s) { CArgsContainer().Serialize(s); }); }, "5a0000007a",
       nullptr, 5},
      {"ObjId = 5",
       [] {
         return bytes_of([](auto& s) {
           CArgsContainer args;
           args.SetArg("ObjId", std::uint64_t{5});
           args.Serialize(s);
         });
       },
       "5a000100"
       "05000000" +
           hex(std::string("ObjId")) +
           "09"
           "08000000"
           "0500000000000000"
           "7a",
       "objid-container", 27},
      {"ClassName = Stg",
       [] {
         return bytes_of([](auto& s) {
           CArgsContainer args;
           args.SetArg("ClassName", "Stg");
           args.Serialize(s);
         });
       },
       "5a000100"
       "09000000" +
           hex(std::string("ClassName")) +
           "01"
           "07000000"
           "03000000" +
           hex(std::string("Stg")) + "7a",
       nullptr, 30},
      {"IsFlushNeeded request on Patch 5",
       [] { return packet_bytes(CPacket::CreateRequest("InvokePodObject", is_flush_needed_args())); }, isFlushNeeded,
       "is-flush-needed", 113},
      {"its true reply",
       [] {
         auto args = std::make_shared<CArgsContainer>();
         args->SetArg("IsFlushNeeded", true);
         return packet_bytes(CPacket::CreateReply(args));
       },
       "01000000"
       "5a000100"
       "0d000000" +
           hex(std::string("IsFlushNeeded")) +
           "03"
           "01000000"
           "01"
           "7a",
       "is-flush-needed-true", 32},
      {"empty request", [] { return packet_bytes(CPacket::CreateRequest("", std::make_shared<CArgsContainer>())); },
       "00000000"
       "00000000"
       "5a0000007a",
       "empty-request", 13},
      {"disconnect",
       [] {
         auto device = std::make_shared<recording_dev_t>();
         CProtocolInvoker invoker(device);
         invoker.Disconnect();
         return device->all();
       },
       "01000000"
       "5a0000007a",
       "empty-reply", 9},
      {"CTStgNotUpgraded 7 blob",
       [] {
         const auto blob = exc::serialize_exception(*stglib::pod::protocol::CreateExceptionSerializers(),
                                                    stglib::tstg::CTStgNotUpgraded(7));
         return std::string(blob->data(), blob->size());
       },
       "07000000"
       "07000000",
       nullptr, 8},
      {"header 1, 4096, no error",
       [] { return bytes_of([](auto& s) { SAsyncRequestHeader(1, 4096, nullptr).Serialize(s); }); },
       "0100000000000000"
       "00100000"
       "01"
       "0ef8fcf5",
       nullptr, 17},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string made = row.make();
    EXPECT_EQ(hex(made), row.literal);
    EXPECT_EQ(made.size(), row.size);
    if (row.fixture) {
      EXPECT_EQ(hex(made), fixture_bytes(row.fixture));
    }
  }
}

TEST(PodWireBytes, SmallWritesOfAPacketReachTheConnectionAsOneWriteAndALargeOneAfterThem) {
  auto target = std::make_shared<recording_dev_t>();
  {
    COptimizedBufferIoDev device(target);
    const std::string a(4, 'a'), b(4, 'b'), c(1535, 'c'), d(1536, 'd');
    device.Write(a.data(), a.size());
    device.Write(b.data(), b.size());
    device.Write(c.data(), c.size());
    EXPECT_TRUE(target->writes.empty()) << "nothing goes before a flush";
    device.Flush();
    ASSERT_EQ(target->writes.size(), 1u);
    EXPECT_EQ(target->writes[0], a + b + c);
    EXPECT_EQ(target->writes[0].size(), 1543u);

    device.Write(a.data(), a.size());
    device.Write(d.data(), d.size());
    ASSERT_EQ(target->writes.size(), 3u);
    EXPECT_EQ(target->writes[1], a) << "pending bytes go first";
    EXPECT_EQ(target->writes[2], d) << "a large write goes on its own";

    device.Write(b.data(), b.size());
    char byte = 0;
    device.Read(&byte, 0);
    ASSERT_EQ(target->writes.size(), 4u) << "a read sends what is pending first";
    EXPECT_EQ(target->writes[3], b);
    device.Write(a.data(), a.size());
  }
  ASSERT_EQ(target->writes.size(), 5u) << "destruction flushes";
  EXPECT_EQ(target->writes[4], std::string(4, 'a'));

  // A packet leaves in one write.
  auto connection = std::make_shared<recording_dev_t>();
  CPacket::CreateRequest("InvokePodObject", is_flush_needed_args())->Write(connection);
  EXPECT_EQ(connection->writes.size(), 1u);
}

TEST(PodFastBuffer, ReservesItsLengthPlusSixteenKiBAndReadsAllOrNothing) {
  CFastBufferIoDev device;
  EXPECT_EQ(device.GetBuffer()->GetSize(), 0u);
  EXPECT_EQ(device.GetBuffer()->GetReservation(), 16384u);
  const char* first = device.GetBuffer()->GetData();
  device.Write("abcd", 4);
  EXPECT_EQ(device.GetBuffer()->GetSize(), 4u);
  EXPECT_EQ(device.GetBuffer()->GetData(), first) << "no reallocation within the slack";

  CFastBufferIoDev big;
  const std::string bytes(20000, 'x');
  big.Write(bytes.data(), bytes.size());
  EXPECT_EQ(big.GetBuffer()->GetReservation(), 36384u);

  CFastBufferIoDev reader(device.GetBuffer());
  char out[4] = {};
  ASSERT_EQ(reader.Read(out, 4), 4u);
  EXPECT_EQ(first_msg_of([&] { reader.Read(out, 1); }), "Attempted to read beyond buffer boundary.");
  CFastBufferIoDev again(device.GetBuffer());
  EXPECT_EQ(first_msg_of([&] { again.Read(out, 5); }), "Attempted to read beyond buffer boundary.");
  ASSERT_EQ(again.Read(out, 4), 4u) << "a failed read moves nothing";
  EXPECT_EQ(std::string(out, 4), "abcd");

  auto resized = std::make_shared<CFastBuffer>(10);
  resized->Resize(3);
  EXPECT_EQ(resized->GetSize(), 3u);
  EXPECT_EQ(resized->GetReservation(), 10u + 16384u) << "a smaller size gives nothing back";
}

// Read as from a connection, whose reads come up short at the end.
args_ptr_t read_container(const std::string& bytes) {
  io::binary_stream_tt stream(std::make_shared<recording_dev_t>(bytes));
  auto args = std::make_shared<CArgsContainer>();
  args->Deserialize(stream);
  return args;
}

std::string record(const std::string& name, int tag, const std::string& value) {
  std::string out;
  const auto nameLength = static_cast<std::uint32_t>(name.size());
  const auto valueLength = static_cast<std::uint32_t>(value.size());
  out.append(reinterpret_cast<const char*>(&nameLength), 4);
  out += name;
  out += static_cast<char>(tag);
  out.append(reinterpret_cast<const char*>(&valueLength), 4);
  return out + value;
}

std::string container_of(const std::vector<std::string>& records) {
  std::string out = unhex("5a00");
  const auto count = static_cast<std::uint16_t>(records.size());
  out.append(reinterpret_cast<const char*>(&count), 2);
  for (const auto& r : records) out += r;
  return out + "z";
}

TEST(PodArgsContainer, DamagedFormsFailWithTheirMessage) {
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } rows[] = {
      {"version 1", unhex("5a0100007a"), "Not supported."},
      {"no start marker", unhex("5b0000007a"), "Protocol synchronization error."},
      {"no end marker", unhex("5a00000079"), "Invalid protocol packet."},
      {"cut in the count", unhex("5a0000"),
       "Failed to retrieve value from the binary stream: received less bytes (1) than expected (2)."},
      {"name longer than the bytes", unhex("5a000100") + unhex("05000000") + "Obj",
       "Failed to retrieve string from the IO device: received less bytes (3) than expected (5)."},
      {"value longer than the bytes", unhex("5a000100") + record("A", 9, "").substr(0, 6) + unhex("08000000") + "abc",
       "Failed to retrieve value from the binary stream: received less bytes (3) than expected (8)."},
      {"name length above the bound", unhex("5a000100") + unhex("ffffffff") + "abc",
       "POD argument name length [4294967295] exceeds the maximum [65536]."},
      {"value length above the bound", unhex("5a000100") + record("A", 13, "").substr(0, 6) + unhex("f0ffffff") + "abc",
       "POD argument [A] value length [4294967280] exceeds the maximum [268435456]."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string what = testsupport::what_of([&] { read_container(row.bytes); });
    EXPECT_THAT(what, StartsWith(row.message));
    EXPECT_THAT(what, HasSubstr("Failed to unserialize POD arguments container."));
  }
}

TEST(PodArgsContainer, ReadsTheLaterOfTwoRecordsAndStopsAtItsEndMarker) {
  const std::string bytes =
      container_of({record("X", 7, unhex("01000000")), record("X", 7, unhex("02000000"))}) + "tail";
  auto buffer = std::make_shared<CFastBuffer>(bytes.size());
  std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
  CFastBufferStream stream(buffer);
  CArgsContainer args;
  args.Deserialize(stream);
  EXPECT_EQ(args.GetArgs().size(), 1u);
  EXPECT_EQ(args.GetArgUInt32("X"), 2u);
  std::string rest(4, '\0');
  stream.ReadExact(rest.data(), 4);
  EXPECT_EQ(rest, "tail") << "nothing past 'z' is read";
}

TEST(PodArgsContainer, GettersCheckNameTypeAndLength) {
  auto args = read_container(container_of({
      record("", 3, unhex("02")),
      record("Int", 6, unhex("05000000")),
      record("Long", 9, unhex("0700000000000000ffff")),
      record("Text", 1, unhex("09000000") + "abc"),
      record("Odd", 42, "?"),
  }));
  EXPECT_EQ(args->GetArgs().begin()->first, "") << "the empty name sorts first";
  EXPECT_TRUE(args->GetArgBool("")) << "a bool byte of 2 is true";
  EXPECT_EQ(args->GetArgUInt64("Long"), 7u) << "bytes beyond the type are ignored";
  EXPECT_EQ(args->GetArgType("Odd"), 42);

  const struct {
    const char* name;
    std::function<void()> get;
    std::string message;
  } rows[] = {
      {"u32 of an int32", [&] { args->GetArgUInt32("Int"); }, "Invalid argument type. Expected type: ["},
      {"text longer than its value", [&] { args->GetArgString("Text"); }, "Attempted to read beyond buffer boundary."},
      {"missing name", [&] { args->GetArgUInt64("None"); }, "Argument [None] was not found."},
      {"blob of a number", [&] { args->GetBlob("Int"); }, "Argument is not a binary blob."},
      {"unknown tag", [&] { args->GetArgString("Odd"); }, "Invalid argument type. Expected type: ["},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(first_msg_of(row.get), StartsWith(row.message));
  }

  // A received argument of an unknown tag goes out again unchanged.
  const std::string again = bytes_of([&](auto& s) { args->Serialize(s); });
  EXPECT_NE(again.find(record("Odd", 42, "?")), std::string::npos);
}

TEST(PodArgsContainer, SettersReplaceByNameAndRoundTripEveryType) {
  CArgsContainer args;
  args.SetArg("A", std::uint32_t{1});
  args.SetArg("A", "now text");
  args.SetArg("B", true);
  args.SetArg("C", std::uint16_t{0xBEEF});
  args.SetArg("D", std::int32_t{-2});
  args.SetArg("E", std::uint64_t{0x1122334455667788});
  args.SetArg("G", util::guid_t());
  auto blob = std::make_shared<CFastBuffer>(3);
  std::memcpy(blob->GetData(), "xyz", 3);
  args.SetBlob("F", blob);
  EXPECT_EQ(args.GetArgType("A"), stglib::pod::protocol::EString);
  EXPECT_EQ(args.GetArgs().at("G").value->GetSize(), 42u) << "the braced text of the zero GUID";
  EXPECT_EQ(args.GetBlob("F"), blob) << "a blob is the caller's buffer";

  const std::string bytes = bytes_of([&](auto& s) { args.Serialize(s); });
  EXPECT_EQ(bytes.substr(2, 2), unhex("0700")) << "A counts once";
  const auto back = read_container(bytes);
  EXPECT_EQ(back->GetArgString("A"), "now text");
  EXPECT_TRUE(back->GetArgBool("B"));
  EXPECT_EQ(back->GetArgUInt16("C"), 0xBEEF);
  EXPECT_EQ(back->GetArgInt32("D"), -2);
  EXPECT_EQ(back->GetArgUInt64("E"), 0x1122334455667788u);
  EXPECT_TRUE(back->GetArgGuid("G").is_null());
  const auto readBlob = back->GetBlob("F");
  EXPECT_EQ(std::string(readBlob->GetData(), readBlob->GetSize()), "xyz");
}

std::shared_ptr<CPacket> read_packet(const std::string& bytes) {
  return CPacket::ReadFrom(std::make_shared<recording_dev_t>(bytes));
}

TEST(PodPacket, ExceptionBlobsAreBoundedAndNeverPaddedWithZeros) {
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } rows[] = {
      {"short blob",
       unhex("02000000"
             "0a000000"
             "07000000"),
       "Failed to retrieve value from the binary stream: received less bytes (4) than expected (10)."},
      {"blob length above the bound",
       unhex("02000000"
             "f0ffffff"
             "616263"),
       "Exception blob length [4294967280] exceeds the maximum [16777216]."},
      {"command length above the bound",
       unhex("00000000"
             "f0ffffff"
             "616263"),
       "Command name length [4294967280] exceeds the maximum [65536]."},
      {"short command",
       unhex("00000000"
             "05000000"
             "616263"),
       "Failed to retrieve string from the IO device: received less bytes (3) than expected (5)."},
      {"cut kind", unhex("0200"),
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(first_msg_of([&] { read_packet(row.bytes); }), row.message);
  }
  const auto empty =
      read_packet(unhex("02000000"
                        "00000000"));
  ASSERT_TRUE(empty->GetExceptionBlob());
  EXPECT_TRUE(empty->GetExceptionBlob()->empty());
  EXPECT_EQ(first_msg_of([&] { empty->ThrowIfException(); }), "Exception blob is too small");
  EXPECT_EQ(first_msg_of([&] {
              read_packet(unhex("02000000"
                                "04000000"
                                "63000000"))
                  ->ThrowIfException();
            }),
            "Unknown exception type");
}

TEST(PodPacket, StorageExceptionsTravelAsTheirClasses) {
  struct derived_meta_t : stglib::tstg::CMetaCorruptedExc {
    derived_meta_t() : CMetaCorruptedExc("slot 3 is damaged") {}
  };
  const auto trip = [](const std::exception& e) {
    auto device = std::make_shared<recording_dev_t>();
    CPacket::CreateException(e)->Write(device);
    auto back = read_packet(device->all());
    std::string type;
    std::string text;
    try {
      back->ThrowIfException();
    } catch (const stglib::tstg::CMetaCorruptedExc& x) {
      type = "meta", text = x.what();
    } catch (const stglib::tstg::CTStgNotInitExc& x) {
      type = "notinit", text = x.what();
    } catch (const stglib::tstg::CTStgNotUpgraded& x) {
      type = "notupgraded " + std::to_string(x.GetVersion()), text = x.what();
    } catch (const stglib::kolvafs::stg_corrupted_exc_t& x) {
      type = "corrupted", text = x.what();
    } catch (const stglib::kolvafs::incompat_backupver_exc_t& x) {
      type = "incompatible", text = x.what();
    } catch (const exc::runtime_exc_t& x) {
      type = "runtime", text = x.what();
    }
    return type + ": " + text;
  };
  EXPECT_EQ(trip(derived_meta_t()), "meta: slot 3 is damaged");
  EXPECT_EQ(trip(stglib::tstg::CTStgNotInitExc()), "notinit: Storage not initialized.");
  EXPECT_EQ(trip(stglib::tstg::CTStgNotUpgraded(7)), "notupgraded 7: ");
  EXPECT_THAT(trip(stglib::kolvafs::stg_corrupted_exc_t("store")),
              StartsWith("corrupted: Storage [store] is corrupted."));
  EXPECT_EQ(trip(stglib::kolvafs::incompat_backupver_exc_t("Job.ksf", "1.X")),
            "incompatible: Backup [Job.ksf] is incompatible with the current product version. Backup version: [1.X].");
  EXPECT_EQ(trip(std::runtime_error("plain")), "runtime: plain");
}

TEST(PodAsyncRequestHeader, CrcCoversIdSizeAndFlagOnly) {
  const auto trip = [](const SAsyncRequestHeader& header) {
    const std::string bytes = bytes_of([&](auto& s) { header.Serialize(s); });
    auto buffer = std::make_shared<CFastBuffer>(bytes.size());
    std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
    CFastBufferStream stream(buffer);
    return SAsyncRequestHeader::Deserialize(stream);
  };
  const SAsyncRequestHeader one(9, 512, std::make_shared<std::runtime_error>("disk gone"));
  const SAsyncRequestHeader other(9, 512, std::make_shared<std::runtime_error>("another text"));
  EXPECT_EQ(one.crc, other.crc);
  EXPECT_NE(one.crc, SAsyncRequestHeader(9, 512, nullptr).crc);
  const auto back = trip(one);
  EXPECT_EQ(back->requestId, 9u);
  EXPECT_EQ(back->size, 512u);
  ASSERT_TRUE(back->error);
  EXPECT_STREQ(back->error->what(), "disk gone");

  SAsyncRequestHeader damaged(1, 4096, nullptr);
  damaged.crc ^= 1;
  EXPECT_EQ(first_msg_of([&] { trip(damaged); }), "Failed to deserialize async request header: CRC error");
  SAsyncRequestHeader lying(1, 4096, nullptr);
  lying.size = 4097;
  EXPECT_EQ(first_msg_of([&] { trip(lying); }), "Failed to deserialize async request header: CRC error");
  EXPECT_EQ(first_msg_of([&] {
              auto buffer = std::make_shared<CFastBuffer>(17);
              std::memcpy(buffer->GetData(),
                          unhex("0100000000000000"
                                "00100000"
                                "00"
                                "ffffff7f")
                              .data(),
                          17);
              CFastBufferStream stream(buffer);
              SAsyncRequestHeader::Deserialize(stream);
            }),
            "Async request header error text length [2147483647] exceeds the maximum [1048576].");
}

}  // namespace pod_wire_test
