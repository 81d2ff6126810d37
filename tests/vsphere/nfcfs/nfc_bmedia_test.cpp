// SPDX-License-Identifier: GPL-3.0-or-later
// Backup storages kept as monolithic sparse disks on the datastore, over the
// fake NFC host (which serves the image as its virtual disk) and the simulator.
#include "vsphere/nfcfs/nfc_bmedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "io/disk/hosted_sparse.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/vsphere/nfcfs/nfcfs_datastore_loopback.h"
#include "vsphere/nfc/disk/robust_disk_session.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"

namespace nfc_bmedia_test {

using fslib::nfcfs::kNfcStorageDiskSize;
using fslib::nfcfs::bmedia::nfc_bmedia_t;
using nfcfs_test::datastore_loopback_t;
using nfcfs_test::random_bytes;

constexpr std::uint64_t kGiB = 1024 * 1024 * 1024;
constexpr std::uint64_t kLimit = kNfcStorageDiskSize - 512;

// The bytes `qemu-io -r` reads from the image's virtual disk.
std::string QemuRead(const std::string& image, std::uint64_t offset, std::uint64_t count) {
  const std::string out = testsupport::run("qemu-io -r -f vmdk -c 'read -v " + std::to_string(offset) + " " +
                                           std::to_string(count) + "' '" + image + "' 2>&1");
  std::string bytes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // "<hex offset>:  <hex bytes>  <text>"
    const auto colon = line.find(":  ");
    if (colon == std::string::npos || colon < 8 || line.find_first_not_of("0123456789abcdef") != colon) {
      continue;
    }
    std::istringstream hex(line.substr(colon + 3, line.find("  ", colon + 3) - colon - 3));
    for (std::string pair; hex >> pair;) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
  }
  return bytes;
}

std::string Le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

class NfcBackupStorageTest : public testing::Test {
 protected:
  io::file::file_io_dev_ptr_t OpenStg(std::uint64_t size, const std::string& name = "s.stg") {
    return nfc_bmedia_t().GetStgOperations()->OpenStg(size, ds.nfc_path(name));
  }
  io::file::file_io_dev_ptr_t OpenStg4Read(const std::string& name = "s.stg") {
    return nfc_bmedia_t().GetStgOperations()->OpenStg4Read(ds.nfc_path(name));
  }
  // Writes the header straight to the storage's disk.
  void PutHeader(const std::string& name, std::uint64_t size, const std::string& reserved = std::string(504, '\0')) {
    auto reconnector = std::make_shared<nfc::stgconn::stg_reconnector_t>(ds.loop->reference());
    nfc::disk::robust_disk_session_t session(reconnector, name, false);
    const std::string header = Le64(size) + reserved;
    session.write(0, header.data(), header.size());
  }

  datastore_loopback_t ds;
};

TEST_F(NfcBackupStorageTest, NewStorageIsAnEmptySparseImageWithItsHeader) {
  const auto image = io::disk::hosted_sparse_image_t("s.stg", kNfcStorageDiskSize, 1024, true).Serialize();
  {
    auto device = OpenStg(kGiB);
    EXPECT_EQ(device->GetSize(), kGiB);
  }
  // The upload is the empty image: same size, same header, same descriptor
  // but for its content id.
  EXPECT_EQ(
      ds.events("uploaded [nfcds] s.stg " + std::to_string(image->size()) + " " + std::to_string(image->size()) + " "),
      1)
      << ds.loop->host.output();
  std::string file = ds.bytes_of("s.stg");
  ASSERT_GT(file.size(), image->size());
  file.resize(image->size());
  // Since then the header's grain was allocated: its entry in the first
  // table of each directory (directories at sectors named at 48 and 56).
  const auto u32At = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(file[at + i]);
    return v;
  };
  for (const std::size_t field : {48u, 56u}) {
    const std::size_t table = std::size_t{u32At(u32At(field) * 512u)} * 512u;
    EXPECT_NE(u32At(table), 0u);
    file.replace(table, 4, 4, '\0');
  }
  // Each serialisation draws its own content id.
  std::string expected(image->data(), image->size());
  for (std::string* bytes : {&file, &expected}) {
    const auto at = bytes->find("\nCID=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(std::regex_match(bytes->substr(at + 5, 8), std::regex("[0-9a-f]{8}")));
    bytes->replace(at + 5, 8, 8, 'x');
  }
  EXPECT_EQ(file.substr(0, 512), expected.substr(0, 512));
  EXPECT_TRUE(testsupport::same_bytes(file, expected));

  int status = -1;
  const std::string check = testsupport::run("qemu-img check -f vmdk '" + ds.file("s.stg") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("No errors were found"), std::string::npos) << check;
  const std::string info = testsupport::run("qemu-img info -f vmdk '" + ds.file("s.stg") + "' 2>&1");
  EXPECT_NE(info.find("virtual size: 2 TiB (2199021158400 bytes)"), std::string::npos) << info;
  EXPECT_EQ(QemuRead(ds.file("s.stg"), 0, 512), Le64(kGiB) + std::string(504, '\0'));
}

TEST_F(NfcBackupStorageTest, RandomWritesAndReadsFollowAModelAndLieOneSectorIn) {
  std::string model(1024 * 1024, '\0');
  std::mt19937 engine(7);
  {
    auto device = OpenStg(model.size());
    for (int step = 0; step < 60; ++step) {
      const std::uint64_t at = engine() % (model.size() + 1);
      const std::size_t length = 1 + engine() % 200000;
      ASSERT_EQ(device->Seek(static_cast<std::int64_t>(at), io::file::file_io_dev_t::kFromBegin), at);
      if (step % 3 == 2) {
        std::string got(length, '\0');
        const std::uint64_t expected = std::min<std::uint64_t>(length, model.size() - at);
        ASSERT_EQ(device->Read(got.data(), length), expected);
        ASSERT_TRUE(testsupport::same_bytes(got.substr(0, expected), model.substr(at, expected))) << step;
        continue;
      }
      const std::string bytes = random_bytes(length, step);
      ASSERT_EQ(device->Write(bytes.data(), length), length);
      if (at + length > model.size()) model.resize(at + length);
      model.replace(at, length, bytes);
      ASSERT_EQ(device->GetSize(), model.size());
      ASSERT_EQ(device->Seek(0, io::file::file_io_dev_t::kFromCurrent), at + length);
    }
    std::string all(model.size(), '\0');
    device->Seek(0, io::file::file_io_dev_t::kFromBegin);
    ASSERT_EQ(device->Read(all.data(), all.size()), model.size());
    EXPECT_TRUE(testsupport::same_bytes(all, model));
  }
  // Released: the cache reached the disk; storage byte x is disk byte 512 + x.
  EXPECT_EQ(QemuRead(ds.file("s.stg"), 0, 8), Le64(model.size()));
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{70000}, std::uint64_t{model.size() - 300}}) {
    EXPECT_TRUE(testsupport::same_bytes(QemuRead(ds.file("s.stg"), 512 + at, 300), model.substr(at, 300))) << at;
  }
  int status = -1;
  const std::string check = testsupport::run("qemu-img check -f vmdk '" + ds.file("s.stg") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;

  auto reopened = OpenStg(kGiB);
  EXPECT_EQ(reopened->GetSize(), model.size());
  std::string head(1000, '\0');
  ASSERT_EQ(reopened->Read(head.data(), head.size()), head.size());
  EXPECT_TRUE(testsupport::same_bytes(head, model.substr(0, 1000)));
}

TEST_F(NfcBackupStorageTest, ExistingStorageKeepsItsHeaderAndReadOnlyRefusesWrites) {
  { OpenStg(kGiB); }
  PutHeader("s.stg", 5000);
  EXPECT_EQ(OpenStg(kGiB)->GetSize(), 5000u);
  auto device = OpenStg4Read();
  EXPECT_EQ(device->GetSize(), 5000u);
  const std::string text = testsupport::what_of([&] { device->Write("x", 1); });
  EXPECT_EQ(text.substr(0, text.find('\n')), "NFC backup storage opened in read-only mode.");
  EXPECT_NE(text.find("Failed to write data to the NFC backup storage. Data offset: [0]. Data size: [1]. Storage "
                      "size: [5000]. Backup storage path: [" +
                      nfcfs_test::written_nfc_path(ds, "s.stg") + "]. NFC storage: [nfcds]."),
            std::string::npos)
      << text;
  EXPECT_EQ(QemuRead(ds.file("s.stg"), 0, 8), Le64(5000));

  const std::string missing = testsupport::what_of([&] { OpenStg4Read("none.stg"); });
  EXPECT_EQ(missing.substr(0, missing.find('\n')), "NFC backup storage does not exist.");
  EXPECT_NE(missing.find("Failed to open NFC backup storage. Backup path: [" + ds.nfc_path("none.stg") +
                         "]. ESX storage: [nfcds]. Is read-only mode: [true]."),
            std::string::npos)
      << missing;
}

TEST_F(NfcBackupStorageTest, DeclaredSizeStopsWhereTheDiskEnds) {
  const std::string limitText = "New storage size exceeds physical storage limit. Requested storage size: [";
  // A write that ends at the disk's last byte passes; one byte more fails
  // and leaves size and header as they were.
  const struct {
    std::uint64_t tail;
    bool passes;
  } cases[] = {{10, true}, {11, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    std::filesystem::remove(ds.file("edge.stg"));
    auto device = OpenStg(kLimit - 10, "edge.stg");
    device->Seek(0, io::file::file_io_dev_t::kFromEnd);
    const std::string bytes(c.tail, 'E');
    const std::string text = testsupport::first_msg_of([&] { device->Write(bytes.data(), bytes.size()); });
    if (c.passes) {
      EXPECT_EQ(text, testsupport::kNoException);
      EXPECT_EQ(device->GetSize(), kLimit);
      device->Flush();
      EXPECT_EQ(QemuRead(ds.file("edge.stg"), kNfcStorageDiskSize - 10, 10), bytes);
    } else {
      EXPECT_EQ(text, limitText + std::to_string(kLimit + 1) + "].");
      EXPECT_EQ(device->GetSize(), kLimit - 10);
    }
    device.reset();
    EXPECT_EQ(QemuRead(ds.file("edge.stg"), 0, 8), Le64(c.passes ? kLimit : kLimit - 10));
  }
  EXPECT_EQ(testsupport::first_msg_of([&] { OpenStg(kLimit + 1, "over.stg"); }),
            limitText + std::to_string(kLimit + 1) + "].");

  // A header past the limit is damage.
  PutHeader("edge.stg", kLimit + 1);
  EXPECT_EQ(testsupport::first_msg_of([&] { OpenStg4Read("edge.stg"); }),
            "NFC backup storage corrupted: Declared storage size (" + std::to_string(kLimit + 1) +
                ") exceed physical storage size (" + std::to_string(kLimit) + ").");
}

TEST_F(NfcBackupStorageTest, AppendingWritesDeclareTheirSizeAtFlushAfterTheData) {
  // The disk writes the host served, in order.
  const auto diskWrites = [&] {
    std::vector<std::string> writes;
    std::istringstream events(ds.loop->host.output());
    for (std::string line; std::getline(events, line);)
      if (line.rfind("disk io 1 ", 0) == 0) writes.push_back(line.substr(10));
    return writes;
  };
  const auto headerWrites = [&] {
    const auto writes = diskWrites();
    return std::count(writes.begin(), writes.end(), "0 512");
  };
  auto device = OpenStg(0);
  ASSERT_EQ(headerWrites(), 1);
  std::string model;
  for (unsigned i = 0; i < 50; ++i) {
    const std::string bytes = random_bytes(1000, i);
    ASSERT_EQ(device->Write(bytes.data(), bytes.size()), bytes.size());
    model += bytes;
  }
  EXPECT_EQ(device->GetSize(), model.size());
  // No round trip per write; the header declares only what was flushed.
  EXPECT_EQ(headerWrites(), 1);
  EXPECT_EQ(QemuRead(ds.file("s.stg"), 0, 8), Le64(0));

  device->Flush();
  EXPECT_EQ(headerWrites(), 2);
  ASSERT_FALSE(diskWrites().empty());
  EXPECT_EQ(diskWrites().back(), "0 512") << ds.loop->host.output();
  EXPECT_EQ(QemuRead(ds.file("s.stg"), 0, 8), Le64(model.size()));
  EXPECT_TRUE(testsupport::same_bytes(QemuRead(ds.file("s.stg"), 512 + model.size() - 300, 300),
                                      model.substr(model.size() - 300)));
  device->Flush();
  EXPECT_EQ(headerWrites(), 2);

  // Released without a flush: the data, then the size they reach.
  device->Write("0123456789", 10);
  device.reset();
  EXPECT_EQ(headerWrites(), 3);
  EXPECT_EQ(diskWrites().back(), "0 512");
  EXPECT_EQ(QemuRead(ds.file("s.stg"), 0, 8), Le64(model.size() + 10));
  EXPECT_EQ(QemuRead(ds.file("s.stg"), 512 + model.size(), 10), "0123456789");
}

TEST_F(NfcBackupStorageTest, HeaderWithAnythingButZeroesAfterTheSizeIsRefused) {
  { OpenStg(kGiB); }
  const struct {
    std::size_t at;
    char value;
  } cases[] = {{8, '\x01'}, {300, 'x'}, {511, '\xff'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    std::string reserved(504, '\0');
    reserved[c.at - 8] = c.value;
    PutHeader("s.stg", 5000, reserved);
    const std::string expected = "NFC backup storage corrupted: header byte " + std::to_string(c.at) + " is " +
                                 std::to_string(static_cast<unsigned char>(c.value)) +
                                 ", where only zeroes may follow the declared size. Backup storage: [" +
                                 nfcfs_test::written_nfc_path(ds, "s.stg") + "].";
    EXPECT_EQ(testsupport::first_msg_of([&] { OpenStg4Read(); }), expected);
    // Opening for writing refuses it too and leaves the header alone.
    EXPECT_EQ(testsupport::first_msg_of([&] { OpenStg(kGiB); }), expected);
    EXPECT_TRUE(testsupport::same_bytes(QemuRead(ds.file("s.stg"), 0, 512), Le64(5000) + reserved));
  }
}

TEST_F(NfcBackupStorageTest, SeeksStayInsideTheDeclaredSize) {
  auto device = OpenStg(1000);
  using io::file::file_io_dev_t;
  const std::string boundary = "Seek operation failed: out of the NFC backup storage boundary. Requested offset: [";
  const std::string tail =
      "]. Storage size: [1000]. Backup storage: [" + nfcfs_test::written_nfc_path(ds, "s.stg") + "].";
  const struct {
    std::int64_t start;
    std::int64_t distance;
    std::int32_t method;
    std::string result;  // the position, or the failure
  } cases[] = {
      {0, 0, file_io_dev_t::kFromEnd, "1000"},
      {0, -10, file_io_dev_t::kFromEnd, "990"},
      {500, 100, file_io_dev_t::kFromCurrent, "600"},
      {500, -500, file_io_dev_t::kFromCurrent, "0"},
      {0, 1000, file_io_dev_t::kFromBegin, "1000"},
      {0, 1001, file_io_dev_t::kFromBegin, boundary + "1001" + tail},
      {0, 1, file_io_dev_t::kFromEnd, boundary + "1001" + tail},
      {10, -11, file_io_dev_t::kFromCurrent, boundary + "-1" + tail},
      {500, 3, 5,
       "NFC backup storage: Invalid move method: [5]. Backup storage: [" + nfcfs_test::written_nfc_path(ds, "s.stg") +
           "]."},
  };
  for (const auto& c : cases) {
    device->Seek(c.start, file_io_dev_t::kFromBegin);
    std::string got;
    const std::string failure =
        testsupport::first_msg_of([&] { got = std::to_string(device->Seek(c.distance, c.method)); });
    EXPECT_EQ(failure == testsupport::kNoException ? got : failure, c.result) << c.distance << " " << c.method;
    if (failure != testsupport::kNoException) {
      EXPECT_EQ(device->Seek(0, file_io_dev_t::kFromCurrent), c.start);
    }
  }
  device->Seek(990, file_io_dev_t::kFromBegin);
  std::string buffer(100, '\0');
  EXPECT_EQ(device->Read(buffer.data(), buffer.size()), 10u);
  EXPECT_EQ(device->Read(buffer.data(), buffer.size()), 0u);
  EXPECT_EQ(testsupport::first_msg_of([&] { device->ChkCanGrow(5); }), "nfc_bmedia_stg_t::ChkCanGrow(5)");
}

// A host may announce a disk above 2^63 bytes; seeks on it still land where asked.
TEST(NfcBackupStorageOnAHugeDiskTest, SeeksReachADeclaredSizeAboveTwoToTheSixtyThird) {
  constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;
  datastore_loopback_t ds({"--disk-size-extra", std::to_string(kTwo63)});
  auto device = nfc_bmedia_t().GetStgOperations()->OpenStg(kTwo63 + 1000, ds.nfc_path("h.stg"));
  using io::file::file_io_dev_t;
  EXPECT_EQ(device->GetSize(), kTwo63 + 1000);
  EXPECT_EQ(device->Seek(0, file_io_dev_t::kFromEnd), kTwo63 + 1000);
  EXPECT_EQ(device->Seek(-1000, file_io_dev_t::kFromEnd), kTwo63);
  EXPECT_EQ(device->Seek(10, file_io_dev_t::kFromCurrent), kTwo63 + 10);
  EXPECT_EQ(testsupport::first_msg_of([&] { device->Seek(991, file_io_dev_t::kFromCurrent); }),
            "Seek operation failed: out of the NFC backup storage boundary. Requested offset: [" +
                std::to_string(kTwo63 + 1001) + "]. Storage size: [" + std::to_string(kTwo63 + 1000) +
                "]. Backup storage: [" + nfcfs_test::written_nfc_path(ds, "h.stg") + "].");
  char byte;
  device->Seek(0, file_io_dev_t::kFromEnd);
  EXPECT_EQ(device->Read(&byte, 1), 0u);
  EXPECT_EQ(QemuRead(ds.file("h.stg"), 0, 8), Le64(kTwo63 + 1000));
}

}  // namespace nfc_bmedia_test
