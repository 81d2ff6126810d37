// SPDX-License-Identifier: GPL-3.0-or-later
// The disk read stream: any position and length read in whole sectors.
#include "vsphere/nfcfs/nfcfs_disk_rstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/stgconn/storage_loopback.h"

namespace nfcfs_disk_rstream_test {

using fslib::nfcfs::nfcfs_disk_rstream_t;
using fslib::nfcfs::read_sector_aligned;
using fslib::nfcfs::sector_buffer_t;

struct sector_read_rec_t {
  std::uint64_t offset;
  std::uint64_t size;
  bool intoSectorBuffer;
  bool operator==(const sector_read_rec_t& o) const {
    return offset == o.offset && size == o.size && intoSectorBuffer == o.intoSectorBuffer;
  }
};

std::ostream& operator<<(std::ostream& out, const sector_read_rec_t& r) {
  return out << "{" << r.offset << "," << r.size << (r.intoSectorBuffer ? ",sector" : ",direct") << "}";
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(engine());
  return bytes;
}

TEST(ReadSectorAligned, UnalignedRequestsReadWholeSectorsAndCopyTheirPart) {
  const std::string disk = RandomBytes(8192, 1);
  struct case_t {
    std::uint64_t start, length;
    std::vector<sector_read_rec_t> reads;
  };
  const case_t cases[] = {
      {0, 100, {{0, 512, true}}},
      {100, 1000, {{0, 512, true}, {1024, 512, true}, {512, 512, false}}},
      {512, 512, {{512, 512, false}}},
      {600, 10, {{512, 512, true}}},                  // inside one sector
      {500, 24, {{0, 512, true}, {512, 512, true}}},  // across one boundary, no middle
      {1, 8190, {{0, 512, true}, {7680, 512, true}, {512, 7168, false}}},
      {0, 8192, {{0, 8192, false}}},
      {4096, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<sector_read_rec_t> reads;
    sector_buffer_t sector;
    std::string out(c.length, '\0');
    read_sector_aligned(c.start, c.start + c.length, 512, out.data(), sector,
                        [&](std::uint64_t offset, void* data, std::uint64_t size) {
                          ASSERT_EQ(offset % 512, 0u);
                          ASSERT_EQ(size % 512, 0u);
                          reads.push_back({offset, size, data == sector.bytes.data()});
                          std::memcpy(data, disk.data() + offset, size);
                        });
    EXPECT_EQ(out, disk.substr(c.start, c.length)) << c.start << "+" << c.length;
    EXPECT_EQ(reads, c.reads) << c.start << "+" << c.length;
  }
}

// Sequential requests that end mid-sector: the next one starts in the sector
// the last one read, which is taken from the sector buffer, not the disk.
TEST(ReadSectorAligned, SequentialRequestsReadTheSharedBoundarySectorOnce) {
  const std::string disk = RandomBytes(8192, 3);
  struct step_t {
    std::uint64_t length;
    std::vector<std::uint64_t> sectorReads;  // offsets of partial sectors read from the disk
    std::uint64_t directBytes;
  };
  const step_t steps[] = {
      {100, {0}, 0},         // [0, 100)
      {300, {}, 0},          // [100, 400): same sector
      {1000, {1024}, 512},   // [400, 1400): sector 0 kept, middle 512
      {24, {}, 0},           // [1400, 1424)
      {1700, {3072}, 1536},  // [1424, 3124)
      {5068, {}, 4608},      // [3124, 8192): kept head, aligned end
  };
  sector_buffer_t sector;
  std::uint64_t position = 0;
  std::string got;
  for (const auto& step : steps) {
    std::vector<std::uint64_t> sectorReads;
    std::uint64_t directBytes = 0;
    const auto read = [&](std::uint64_t offset, void* data, std::uint64_t size) {
      if (data == sector.bytes.data()) {
        sectorReads.push_back(offset);
      } else {
        directBytes += size;
      }
      std::memcpy(data, disk.data() + offset, size);
    };
    std::string out(step.length, '\0');
    read_sector_aligned(position, position + step.length, 512, out.data(), sector, read);
    EXPECT_EQ(sectorReads, step.sectorReads) << position;
    EXPECT_EQ(directBytes, step.directBytes) << position;
    got += out;
    position += step.length;
  }
  EXPECT_TRUE(testsupport::same_bytes(got, disk));

  // A sector read that fails is not taken for the sector afterwards.
  sector_buffer_t fresh;
  std::vector<std::uint64_t> reads;
  bool fail = true;
  const auto flaky = [&](std::uint64_t offset, void* data, std::uint64_t size) {
    reads.push_back(offset);
    std::memset(data, 'x', size);
    if (fail) throw std::runtime_error("cut");
    std::memcpy(data, disk.data() + offset, size);
  };
  std::string out(10, '\0');
  EXPECT_THROW(read_sector_aligned(600, 610, 512, out.data(), fresh, flaky), std::runtime_error);
  fail = false;
  read_sector_aligned(600, 610, 512, out.data(), fresh, flaky);
  EXPECT_EQ(out, disk.substr(600, 10));
  EXPECT_EQ(reads, (std::vector<std::uint64_t>{512, 512}));
}

TEST(ReadSectorAligned, ZeroSectorSizeIsRefused) {
  sector_buffer_t sector;
  char out[4];
  EXPECT_EQ(testsupport::first_msg_of(
                [&] { read_sector_aligned(0, 4, 0, out, sector, [](std::uint64_t, void*, std::uint64_t) {}); }),
            "Disk reports a sector size of 0 bytes.");
}

class NfcfsDiskRstreamTest : public testing::Test {
 protected:
  void SetUp() override {
    loop = std::make_unique<stgconn_test::storage_loopback_t>();
    std::ofstream(loop->root.path() + "/[nfcds] disk.vmdk", std::ios::binary) << disk;
  }
  std::string NfcPath() const { return "nfc://conn:vc1,stg:" + loop->sim.datastoreId + "@disk.vmdk"; }

  const std::string disk = RandomBytes(16384, 2);
  std::unique_ptr<stgconn_test::storage_loopback_t> loop;
};

TEST_F(NfcfsDiskRstreamTest, SequentialUnalignedReadsReturnTheDiskBytesThroughSectorReads) {
  nfcfs_disk_rstream_t stream(NfcPath());
  EXPECT_EQ(stream.GetPath(), "[nfcds] disk.vmdk");
  EXPECT_EQ(stream.GetSize(), disk.size());

  std::string got;
  for (std::uint64_t length : {100u, 1000u, 924u, 512u, 14000u}) {
    std::string part(length, '\0');
    const std::uint64_t n = stream.Read(part.data(), length);
    got += part.substr(0, n);
  }
  // The last request ran past the end and was cut there.
  EXPECT_TRUE(testsupport::same_bytes(got, disk));
  char byte;
  EXPECT_EQ(stream.Read(&byte, 1), 0u);

  // Every disk read the host served, in order: partial sectors whole and
  // once (a request starting in the sector the last one ended in takes it
  // from the stream), the aligned middle of a request in one read.
  std::vector<std::string> reads;
  std::istringstream events(loop->host.output());
  for (std::string line; std::getline(events, line);)
    if (line.rfind("disk io 0 ", 0) == 0) reads.push_back(line.substr(10));
  const std::vector<std::string> expected = {
      "0 512",                  // [0, 100)
      "1024 512",   "512 512",  // [100, 1100)
      "1536 512",               // [1100, 2024)
      "2048 512",               // [2024, 2536)
      "2560 13824",             // [2536, 16384), cut at the end
  };
  EXPECT_EQ(reads, expected);
}

TEST_F(NfcfsDiskRstreamTest, SeekFailsAndClosedStreamIsDisconnected) {
  nfcfs_disk_rstream_t stream(NfcPath());
  EXPECT_EQ(testsupport::first_msg_of([&] { stream.SeekTo(0); }), "nfcfs_disk_rstream_t::SeekTo is not implemented.");
  stream.Close();
  const std::string disconnected =
      "NFC disk session disconnected. NFC path: [" + NfcPath() + "]. Descriptor path: [[nfcds] disk.vmdk].";
  EXPECT_EQ(testsupport::first_msg_of([&] { stream.GetSize(); }), disconnected);
  char buffer[10];
  EXPECT_EQ(testsupport::first_msg_of([&] { stream.Read(buffer, sizeof buffer); }), disconnected);
  const std::string what = testsupport::what_of([&] { stream.Read(buffer, sizeof buffer); });
  EXPECT_NE(what.find("Read position: [0]. Disk size: [0]. Chunk size: [10]."), std::string::npos) << what;
}

}  // namespace nfcfs_disk_rstream_test
