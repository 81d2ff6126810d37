// SPDX-License-Identifier: GPL-3.0-or-later
// The XDR writer, reader and record buffer and the RPC calls built on them,
// against bytes written down from the layouts: padding, unit order, the
// rewrite rule, record marks, the AUTH_SYS credential and the MNT argument.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/byte_text.h"
#include "nfs/rpc/mount_client.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/xdr.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace {

using testsupport::hex;

std::string written(const nfs::CXDRData& data) { return hex(data.GetData(), static_cast<std::size_t>(data.GetSize())); }

std::string finished(const nfs::CXDRRecordBuffer& buffer, bool last) {
  std::vector<std::uint8_t> out;
  buffer.Finish(out, last);
  return hex(out);
}

TEST(XdrBytes, EncodingsMatchTheLayouts) {
  struct row_t {
    const char* name;
    std::function<std::string()> encode;
    std::string expected;
  };
  const std::vector<row_t> rows = {
      {"five raw bytes pad to eight",
       [] {
         nfs::CXDRData data(0);
         data.WriteRaw("abcde", 5);
         return written(data);
       },
       "6162636465000000"},
      {"a 64-bit value is the high unit, then the low",
       [] {
         nfs::CXDRData data(0);
         data.WriteUInt64(0x0000000100000002ull);
         return written(data);
       },
       "0000000100000002"},
      {"flags and signed values are whole units",
       [] {
         nfs::CXDRData data;
         data.WriteBool(true);
         data.WriteBool(false);
         data.WriteUInt(static_cast<std::uint32_t>(-2));
         return written(data);
       },
       "0000000100000000fffffffe"},
      {"a rewrite after five written bytes keeps the position",
       [] {
         nfs::CXDRData data;
         data.WriteUInt(1);
         data.WriteRaw("x", 1);
         data.RewriteUInt(0, 0xAABBCCDD);
         return written(data) + " " + std::to_string(data.GetSize());
       },
       "aabbccdd78000000 8"},
      {"fixed data of eight bytes has no length unit",
       [] {
         nfs::CXDRData data(4);
         data.WriteFixedData("verifier", 8);
         return written(data);
       },
       "7665726966696572"},
      {"a string of nine characters takes sixteen bytes",
       [] {
         nfs::CXDRRecordBuffer buffer;
         buffer.PutString("localhost", 9);
         return hex(buffer.GetData(), buffer.GetSize());
       },
       "000000096c6f63616c686f7374000000"},
      {"the last fragment's mark of a 100-byte record",
       [] {
         nfs::CXDRRecordBuffer buffer;
         buffer.PutUInt(0);
         for (int i = 0; i < 24; ++i) buffer.PutUInt(0x11111111u * static_cast<std::uint32_t>(i % 8));
         return finished(buffer, true).substr(0, 16);
       },
       "8000006000000000"},
      {"a mark without the last-fragment bit",
       [] {
         nfs::CXDRRecordBuffer buffer;
         buffer.PutUInt(0);
         buffer.Append("abcd", 4);
         return finished(buffer, false);
       },
       "0000000461626364"},
      {"a port mapper GETPORT call of 60 bytes",
       [] {
         auto request = nfs::MakeRpcRequest(100000, 2, 3, nfs::kAuthNone, "client");
         for (const std::uint32_t unit : {100005u, 3u, 6u, 0u}) request->GetData()->WriteUInt(unit);
         request->Complete(0x01020304);
         return written(*request->GetData());
       },
       "80000038"
       "01020304"
       "0000000000000002000186a00000000200000003"
       "0000000000000000"
       "0000000000000000"
       "000186a50000000300000006"
       "00000000"},
      {"AUTH_SYS with a five-character name: credential length 28, verifier at 64",
       [] {
         auto request = nfs::MakeRpcRequest(100005, 3, 0, nfs::kAuthSys, std::string("hosta\0ignored", 13));
         request->Complete(7);
         return written(*request->GetData());
       },
       "80000044"
       "00000007"
       "0000000000000002000186a50000000300000000"
       "00000001"
       "0000001c"
       "00000000"
       "00000005686f737461000000"
       "000000000000000000000000"
       "0000000000000000"},
      {"the MNT argument of a five-character path at offset 72 for an eight-character name",
       [] {
         auto request = nfs::MakeMount3MntRequest("/vol1", "machine8");
         request->Complete(1);
         return written(*request->GetData()).substr(72 * 2);
       },
       "000000052f766f6c31000000"},
      {"an empty mount path is one unit 0",
       [] {
         auto request = nfs::MakeMount3MntRequest("", "machine8");
         request->Complete(1);
         return written(*request->GetData()).substr(72 * 2);
       },
       "00000000"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.encode(), row.expected) << row.name;
}

TEST(XdrBytes, MisuseFailsWithItsTextAndWritesNothing) {
  struct row_t {
    const char* name;
    std::function<void(nfs::CXDRData&)> misuse;
    std::string message;
  };
  const std::vector<row_t> rows = {
      {"fixed data of six bytes", [](nfs::CXDRData& d) { d.WriteFixedData("abcdef", 6); },
       "Failed to serialize binary value because it is length is not quantity of 4 (6)."},
      {"rewrite of the last unit", [](nfs::CXDRData& d) { d.RewriteUInt(4, 1); },
       "Failed to rewrite value. Current position 8, Rewrite position 4"},
      {"read of the last unit", [](nfs::CXDRData& d) { d.ReadUIntAt(4); },
       "Failed to read value. Current position 8, Read position 4"},
      {"rewrite past the end", [](nfs::CXDRData& d) { d.RewriteUInt(~0ull - 1, 1); },
       "Failed to rewrite value. Current position 8, Rewrite position 18446744073709551614"},
  };
  for (const auto& row : rows) {
    nfs::CXDRData data;
    data.WriteUInt(0x01020304);
    data.WriteUInt(0x05060708);
    EXPECT_EQ(testsupport::what_of([&] { row.misuse(data); }), row.message) << row.name;
    EXPECT_EQ(written(data), "0102030405060708") << row.name;
  }
  nfs::CXDRRecordBuffer shortRecord;
  shortRecord.Append("abc", 3);
  EXPECT_EQ(testsupport::what_of([&] { finished(shortRecord, true); }), "Invalid length of the XDR stream: \"3\".");
  EXPECT_EQ(testsupport::what_of([] { nfs::MakeRpcRequest(100003, 3, 0, 2, "host"); }), "Unknown auth type [2]");
  nfs::CXDRData fourBytes;
  fourBytes.WriteUInt(9);
  EXPECT_EQ(testsupport::what_of([&] { fourBytes.ReadUIntAt(0); }),
            "Failed to read value. Current position 4, Read position 0");
}

TEST(XdrBytes, AnotherHolderOfTheBufferKeepsItsBytes) {
  nfs::CXDRData data(8);
  data.WriteUInt(0x11111111);
  data.WriteUInt(0x22222222);
  const auto held = data.GetBuffer();
  data.WriteUInt(0x33333333);  // grows
  data.RewriteUInt(0, 0x44444444);
  EXPECT_EQ(hex(*held), "1111111122222222");
  EXPECT_EQ(written(data), "444444442222222233333333");
  EXPECT_EQ(data.GetBuffer()->size(), 12u) << "a growing write allocates exactly what it needs";
}

TEST(XdrBytes, ReaderTakesWhatRemainsOrFailsWithoutOverrun) {
  struct row_t {
    const char* name;
    std::string input;
    std::function<std::string(CXDRReader&)> read;
    std::string result;  // what was read, or the failure's first line
    std::uint64_t position;
  };
  const auto text = [](const std::vector<std::uint8_t>& bytes) { return hex(bytes); };
  const std::vector<row_t> rows = {
      {"a unit", "0000002a", [](CXDRReader& r) { return std::to_string(r.UInt()); }, "42", 4},
      {"a unit from three bytes", "000000", [](CXDRReader& r) { return std::to_string(r.UInt()); },
       "Wrong SUNRPC format in UInt()", 0},
      {"a 64-bit value", "0000000100000002", [](CXDRReader& r) { return std::to_string(r.UInt64()); }, "4294967298",
       8},
      {"a 64-bit value from seven bytes", "00000001000000", [](CXDRReader& r) { return std::to_string(r.UInt64()); },
       "Wrong SUNRPC format in UInt64()", 0},
      {"five bytes with their padding", "000000056162636465000000",
       [&](CXDRReader& r) {
         std::vector<std::uint8_t> out;
         r.VarLenData(out);
         return text(out);
       },
       "6162636465", 12},
      {"five bytes without padding", "000000056162636465",
       [&](CXDRReader& r) {
         std::vector<std::uint8_t> out;
         r.VarLenData(out);
         return text(out);
       },
       "Wrong SUNRPC format in VarLenData()", 4},
      {"a length close to 2^32", "fffffffd61626364",
       [&](CXDRReader& r) {
         std::vector<std::uint8_t> out;
         r.VarLenData(out);
         return text(out);
       },
       "Wrong SUNRPC format in VarLenData()", 4},
      {"length 0 leaves the output as it was", "0000000011",
       [&](CXDRReader& r) {
         std::vector<std::uint8_t> out{0x7a, 0x7a};
         r.VarLenData(out);
         return text(out);
       },
       "7a7a", 4},
      {"eight fixed bytes in wire order", "0102030405060708ff",
       [](CXDRReader& r) {
         std::array<std::uint8_t, 8> out{};
         r.FixedLenData(out);
         return hex(out);
       },
       "0102030405060708", 8},
      {"eight fixed bytes from seven", "01020304050607",
       [](CXDRReader& r) {
         std::array<std::uint8_t, 8> out{};
         r.FixedLenData(out);
         return hex(out);
       },
       "The size of the requested fixed length binary data (8) exceeds the length of unprocessed SUN RPC frame (7).",
       0},
  };
  for (const auto& row : rows) {
    const auto bytes = util::hex_to_bytes(row.input);
    CXDRReader reader(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    std::string result;
    try {
      result = row.read(reader);
    } catch (const exc::exc_base_t& e) {
      result = e.get_first_msg();
    }
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(reader.GetPosition(), row.position) << row.name;
  }
}

TEST(XdrBytes, DirectSessionCallHeaderCarriesTheNextXid) {
  nfs::CXDRRecordBuffer first;
  first.PutUInt(0);
  const std::uint32_t xid = first.PutNfs3CallHeader(6, "hosta");
  nfs::CXDRRecordBuffer second;
  second.PutUInt(0);
  EXPECT_EQ(second.PutNfs3CallHeader(1, "hosta"), xid + 1);
  EXPECT_GE(xid, 2u) << "the counter starts at 1 and hands out the incremented value";
  const std::string xidHex = hex(std::string{static_cast<char>(xid >> 24), static_cast<char>(xid >> 16),
                                             static_cast<char>(xid >> 8), static_cast<char>(xid)});
  EXPECT_EQ(finished(first, true),
            "80000044" + xidHex +
                "0000000000000002000186a30000000300000006"
                "00000001"
                "0000001c"
                "00000000"
                "00000005686f737461000000"
                "000000000000000000000000"
                "0000000000000000");
}

TEST(XdrBytes, ReplyHeaderLeavesTheReaderAtTheResultsOrNamesWhatFailed) {
  struct row_t {
    const char* name;
    std::string reply;
    std::string outcome;  // the position after the header, or the whole failure
  };
  const std::vector<row_t> rows = {
      {"accepted with an AUTH_NONE verifier", "00000007000000010000000000000000000000000000000000000abc", "24"},
      {"accepted with a verifier of five bytes", "0000000700000001000000000000000100000005616263646500000000000000", "32"},
      {"cut in the accept state", "000000070000000100000000000000000000000000",
       "Wrong SUNRPC format in UInt()\n--tr:Failed to read RPC header"},
      {"a verifier longer than the reply", "00000007000000010000000000000000ffffffff",
       "Wrong SUNRPC format in VarLenData()\n--tr:Failed to read RPC header"},
  };
  for (const auto& row : rows) {
    const auto bytes = util::hex_to_bytes(row.reply);
    CXDRReader reader(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    std::string outcome;
    try {
      EXPECT_EQ(nfs::ReadRpcReplyHeader(reader), 7u) << row.name;
      outcome = std::to_string(reader.GetPosition());
    } catch (const exc::exc_base_t& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, row.outcome) << row.name;
  }
}

}  // namespace
