// SPDX-License-Identifier: GPL-3.0-or-later
// The NFS version 3 records against bytes written down from their layouts:
// what the encoders write, what the decoders keep and refuse, and the
// accessors' failures.
#include "nfs/v3/nfs3_records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/platform_exceptions.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/xdr.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace {

using testing::HasSubstr;
using testsupport::hex;
using testsupport::what_of;

std::string Encoded(const std::function<void(nfs::CXDRData&)>& encode) {
  nfs::CXDRData data(0);
  encode(data);
  return hex(data.GetData(), static_cast<std::size_t>(data.GetSize()));
}

std::vector<std::uint8_t> Bytes(const std::string& hexText) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hexText.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hexText.substr(i, 2), nullptr, 16)));
  return bytes;
}

template <class R>
R Decoded(const std::string& hexText, void (*decode)(R&, CXDRReader&)) {
  CXDRReader reader(Bytes(hexText));
  R record;
  decode(record, reader);
  return record;
}

// Units of the fattr3 of a regular file: type 1, mode 0644, nlink 1, uid 7,
// gid 8, size 5, used 4096, rdev 0 0, fsid 9, fileid 10, times 1/2, 3/4, 5/6.
const std::string kFattr = "00000001" "000001a4" "00000001" "00000007" "00000008" "0000000000000005"
                           "0000000000001000" "00000000" "00000000" "0000000000000009" "000000000000000a"
                           "00000001" "00000002" "00000003" "00000004" "00000005" "00000006";

TEST(Nfs3Records, EncodersWriteTheFieldsInWireOrder) {
  const nfs::nfs_fh3 five = {1, 2, 3, 4, 5};
  struct row_t {
    const char* name;
    std::function<void(nfs::CXDRData&)> encode;
    std::string expected;
  };
  nfs::sattr3 serverTime;
  serverTime.set_atime = nfs::kSetToServerTime;
  nfs::sattr3 clientTime;
  clientTime.set_mode = true;
  clientTime.mode = 0755;
  clientTime.set_size = true;
  clientTime.size = 0x100000002ull;
  clientTime.set_mtime = nfs::kSetToClientTime;
  clientTime.mtime = {7, 8};
  const std::vector<row_t> rows = {
      {"a 5-byte handle pads to eight", [&](auto& out) { nfs::Serialize(five, out); }, "000000050102030405000000"},
      {"diropargs3: handle then name",
       [&](auto& out) { nfs::Serialize(nfs::diropargs3{five, "abc"}, out); },
       "000000050102030405000000" "0000000361626300"},
      {"sattr3 with set_atime 1 writes that unit alone",
       [&](auto& out) { nfs::Serialize(serverTime, out); },
       "00000000" "00000000" "00000000" "00000000" "00000001" "00000000"},
      {"sattr3 with set_mtime 2 writes the time after it",
       [&](auto& out) { nfs::Serialize(clientTime, out); },
       "00000001000001ed" "00000000" "00000000" "000000010000000100000002" "00000000" "000000020000000700000008"},
      {"SETATTR3args: handle, sattr3, guard with check",
       [&](auto& out) { nfs::Serialize(nfs::SETATTR3args{{9, 9, 9, 9}, {}, {true, {1, 2}}}, out); },
       "0000000409090909" "000000000000000000000000000000000000000000000000" "000000010000000100000002"},
      {"CREATE3args GUARDED carries a sattr3",
       [&](auto& out) {
         nfs::CREATE3args args;
         args.where = {{}, "f"};
         nfs::Serialize(args, out);
       },
       "00000000" "0000000166000000" "00000001" "000000000000000000000000000000000000000000000000"},
      {"CREATE3args EXCLUSIVE carries the verifier",
       [&](auto& out) {
         nfs::CREATE3args args;
         args.where = {{}, "f"};
         args.mode = nfs::kCreateExclusive;
         args.verf = {1, 2, 3, 4, 5, 6, 7, 8};
         nfs::Serialize(args, out);
       },
       "00000000" "0000000166000000" "00000002" "0102030405060708"},
      {"RENAME3args: source, then target",
       [&](auto& out) { nfs::Serialize(nfs::RENAME3args{{{1}, "a"}, {{2}, "bc"}}, out); },
       "0000000101000000" "0000000161000000" "0000000102000000" "0000000262630000"},
      {"READDIRPLUS3args: handle, cookie, verifier, counts",
       [&](auto& out) {
         nfs::Serialize(nfs::READDIRPLUS3args{{0xAA}, 0x0102030405060708ull, {9, 9, 9, 9, 9, 9, 9, 9}, 32768, 32768},
                        out);
       },
       "00000001aa000000" "0102030405060708" "0909090909090909" "00008000" "00008000"},
      {"WRITE3args: handle, offset, count, stable, data",
       [&](auto& out) {
         const std::uint8_t data[3] = {0xd, 0xe, 0xf};
         nfs::WRITE3args args{{0xAA}, 16, 3, nfs::kFileSync, data, 3};
         nfs::Serialize(args, out);
       },
       "00000001aa000000" "0000000000000010" "00000003" "00000002" "000000030d0e0f00"},
  };
  for (const auto& row : rows) EXPECT_EQ(Encoded(row.encode), row.expected) << row.name;
}

TEST(Nfs3Records, DecodersKeepTheArmThatWasSentAndStopAtDamage) {
  // LOOKUP success: handle, object attributes, directory attributes absent.
  const auto lookup = Decoded<nfs::LOOKUP3res>("00000000" "0000000301020300" "00000001" + kFattr + "00000000",
                                               &nfs::Deserialize);
  EXPECT_TRUE(lookup.Exists());
  EXPECT_EQ(lookup.GetHandle(), (nfs::nfs_fh3{1, 2, 3}));
  EXPECT_EQ(lookup.obj_attributes.attributes.mode, 0644u);
  EXPECT_EQ(lookup.obj_attributes.attributes.size, 5u);
  EXPECT_EQ(lookup.obj_attributes.attributes.ctime.nseconds, 6u);

  // A failed LOOKUP is read no further than its status.
  const auto missing = Decoded<nfs::LOOKUP3res>("00000002", &nfs::Deserialize);
  EXPECT_FALSE(missing.Exists());
  nfs::CNfsExc* none = nullptr;
  (void)none;
  EXPECT_EQ(what_of<nfs::CNfsExc>([&] { missing.GetHandle(); }),
            "No such file or directory.\nNFS status code: 2\nCannot retrieve handle from LOOKUP3res");
  const auto denied = Decoded<nfs::LOOKUP3res>("0000000d", &nfs::Deserialize);
  try {
    denied.Exists();
    ADD_FAILURE() << "status 13 must raise";
  } catch (const nfs::CNfsExc& e) {
    EXPECT_EQ(e.GetStatus(), 13u);
    EXPECT_THAT(e.what(), HasSubstr("Cannot check exist from LOOKUP3res"));
  }

  // READDIRPLUS: a value-follows of 2 ends the list like 0 and eof comes next.
  const std::string entry = "00000001" "0000000000000064" "0000000266300000" "0000000000000001" "00000000"
                            "00000001" "0000000268300000";
  const auto listing = Decoded<nfs::READDIRPLUS3res>(
      "00000000" "00000000" "5645524600000001" + entry + "00000002" "00000001" "ffffffff", &nfs::Deserialize);
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].name, "f0");
  EXPECT_EQ(listing.entries[0].fileid, 100u);
  EXPECT_EQ(listing.entries[0].GetHandle(), (nfs::nfs_fh3{'h', '0'}));
  EXPECT_EQ(what_of([&] { listing.entries[0].GetAttributes(); }),
            "No attributes were provided for the specified entry (name: 'f0', id: '100').");
  EXPECT_TRUE(listing.eof);
  EXPECT_EQ(hex(listing.cookieverf), "5645524600000001");
  // A failed reply reads as the end of the directory.
  EXPECT_TRUE(Decoded<nfs::READDIRPLUS3res>("0000000d00000000", &nfs::Deserialize).eof);

  // READ with count 10 and 8 data bytes copies nothing.
  const auto read = Decoded<nfs::READ3res>("00000000" "00000000" "0000000a" "00000000" "00000008" "0102030405060708",
                                           &nfs::Deserialize);
  EXPECT_EQ(read.GetCount(), 10u);
  std::vector<std::uint8_t> buffer(10, 0xEE);
  EXPECT_EQ(what_of([&] { read.GetData(10, buffer.data()); }), "Unexpected data size. Received size: 8, Buffer size: 10");
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(10, 0xEE));
  read.GetData(8, buffer.data());
  EXPECT_EQ(hex(buffer.data(), 8), "0102030405060708");

  // FSINFO: the sizes after the object's attributes.
  const auto info = Decoded<nfs::FSINFO3res>(
      "00000000" "00000000" "00100000" "00010000" "00001000" "00100000" "00008000" "00001000" "00002000"
      "4000000000000000" "0000000000000001" "0000001b",
      &nfs::Deserialize);
  EXPECT_EQ(info.rtpref, 65536u);
  EXPECT_EQ(info.wtpref, 32768u);
  EXPECT_EQ(info.maxfilesize, 1ull << 62);
  EXPECT_EQ(info.properties, 0x1bu);

  // A handle longer than what is left, and a reply cut short, fail with the
  // reader's text and the record's line; nothing is allocated for the lie.
  EXPECT_EQ(what_of([] { Decoded<nfs::LOOKUP3res>("00000000" "7fffffff", &nfs::Deserialize); }),
            "Wrong SUNRPC format in VarLenData()\n--tr:Failed to unserialize LOOKUP3res");
  EXPECT_EQ(what_of([] { Decoded<nfs::FSINFO3res>("00000000" "00000000" "0010", &nfs::Deserialize); }),
            "Wrong SUNRPC format in UInt()\n--tr:Failed to unserialize FSINFO3res structure.");
  EXPECT_EQ(what_of([] { Decoded<nfs::READDIRPLUS3res>("00000000" "00000000" "56455246", &nfs::Deserialize); }),
            "The size of the requested fixed length binary data (8) exceeds the length of unprocessed SUN RPC "
            "frame (4).");
  // CREATE failure arm: the directory's wcc_data only.
  const auto exists = Decoded<nfs::CREATE3res>("00000011" "00000000" "00000000", &nfs::Deserialize);
  EXPECT_EQ(exists.status, 17u);
  EXPECT_THAT(what_of<nfs::CNfsExc>([&] { exists.GetHandle(); }), HasSubstr("Cannot retrieve handle from CREATE3res"));
}

TEST(Nfs3Records, HandleTextFidTypesAndIdentities) {
  const nfs::nfs_fh3 nine = {1, 0, 0, 0, 0, 0, 0, 0, 9};
  EXPECT_EQ(nfs::Nfs3HandleToText(nine), "010000000000000009");
  EXPECT_EQ(nfs::Nfs3HandleToFid(nine), 1u);
  EXPECT_EQ(nfs::Nfs3HandleToFid({0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe}), 0xfedcba9876543210ull);
  EXPECT_EQ(what_of([] { nfs::Nfs3HandleToFid({1, 2, 3, 4, 5, 6, 7}); }), "Cannot generate FID from file handle.");

  EXPECT_EQ(nfs::Nfs3TypeToNfsType(1), nfs::ENfsItemType::File);
  EXPECT_EQ(nfs::Nfs3TypeToNfsType(2), nfs::ENfsItemType::Directory);
  EXPECT_EQ(nfs::Nfs3TypeToNfsType(7), nfs::ENfsItemType::Fifo);
  for (const std::uint32_t bad : {0u, 8u, 9u})
    EXPECT_EQ(what_of<exc::CInvalidEnumValue>([&] { nfs::Nfs3TypeToNfsType(bad); }),
              "Invalid enum value: [" + std::to_string(bad) + " (0x0000000" + std::to_string(bad) +
                  ")], Enum type: [ftype3]\nNfs3TypeToNfsType");

  EXPECT_TRUE(nfs::CNfs3Id(5).IsEqual(nfs::CNfs3Id(5)));
  EXPECT_FALSE(nfs::CNfs3Id(5).IsEqual(nfs::CNfs3Id(6)));
  EXPECT_EQ(nfs::CNfs3Id(~0ull).ToString(), "18446744073709551615");
}

}  // namespace
