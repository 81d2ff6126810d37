// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC disk through the disk path dispatcher, over the fake NFC host and
// the vSphere simulator.
#include "vsphere/nfcdisk/nfc_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/synch/completion_port.h"
#include "disks/disk_blocks_writer.h"
#include "disks/disk_path_dispatcher.h"
#include "io/area/data_area.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/stgconn/storage_loopback.h"

namespace nfc_disk_test {
namespace {

using stgconn_test::storage_loopback_t;

constexpr std::size_t kDiskSize = 256 * 1024;

std::string Pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed + i / 509) % 251);
  return bytes;
}

class NfcDiskTest : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& switches = {}) {
    storage_loopback_t::options_t options;
    options.hostSwitches = switches;
    loop = std::make_unique<storage_loopback_t>(options);
    std::ofstream(DiskFile(), std::ios::binary) << model;
    disklib::nfc::InstallNfcDiskBackend();
  }
  std::string DiskFile() const { return loop->root.path() + "/[nfcds] disk.vmdk"; }
  std::string DiskBytes() const {
    std::ifstream in(DiskFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string NfcPath(const std::string& file = "disk.vmdk", const std::string& host = "") const {
    return "nfc://conn:vc1,stg:" + loop->sim.datastoreId + (host.empty() ? "" : ",nfchost:" + host) + "@" + file;
  }
  std::shared_ptr<io::disk::disk_t> Open(bool readOnly, const std::string& file = "disk.vmdk",
                                         const std::string& host = "") const {
    return disklib::CreateDiskByPath(NfcPath(file, host), readOnly, {});
  }
  // The datastore property queries (name among them) the simulator has served.
  std::size_t DatastoreQueries() const {
    std::size_t n = 0;
    for (const auto& line : loop->sim.calls("RetrieveProperties"))
      if (std::regex_search(line, std::regex("pathSet>info\\.name<"))) ++n;
    return n;
  }

  std::string model = Pattern(kDiskSize, 1);
  std::unique_ptr<storage_loopback_t> loop;
  stgconn_test::pause_counter_t pauses;
};

TEST_F(NfcDiskTest, ReadsAndWritesTheDiskFileAndFlushPutsTheWritesOnTheDatastore) {
  Start();
  auto disk = Open(false);
  EXPECT_EQ(disk->GetDiskSize(), kDiskSize);
  EXPECT_EQ(disk->SafeGetDiskSize4Log(), kDiskSize);
  EXPECT_EQ(disk->GetPath4Log(), "NFC_DISK://[nfcds] disk.vmdk");
  for (auto [offset, size] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 512}, {100, 1000}, {kDiskSize - 7, 7}, {0, kDiskSize}, {kDiskSize, 0}}) {
    std::string got(size, '\0');
    disk->Read(offset, size, got.data());
    EXPECT_TRUE(testsupport::same_bytes(got, model.substr(offset, size))) << offset << "+" << size;
  }
  const std::string bytes = Pattern(70000, 9);
  disk->Write(1000, bytes.size(), bytes.data());
  disk->Write(kDiskSize - 3, 3, "end");
  model.replace(1000, bytes.size(), bytes);
  model.replace(kDiskSize - 3, 3, "end");
  std::string back(bytes.size(), '\0');
  disk->Read(1000, back.size(), back.data());
  EXPECT_TRUE(testsupport::same_bytes(back, bytes));
  auto* flushable = dynamic_cast<io::disk::flushable_disk_t*>(disk.get());
  ASSERT_NE(flushable, nullptr);
  EXPECT_TRUE(flushable->IsFlushSupported());
  flushable->Flush();
  EXPECT_TRUE(testsupport::same_bytes(DiskBytes(), model));
}

TEST_F(NfcDiskTest, RangesPastTheDiskSizeAreRefusedBeforeTheSessionIsAskedAndResizeIsRefused) {
  Start();
  auto disk = Open(false);
  const int diskIo = loop->events("disk io ");
  char buffer[16] = {};
  struct case_t {
    std::uint64_t offset, size;
  };
  for (const case_t c : {case_t{kDiskSize, 1}, case_t{kDiskSize - 8, 16}, case_t{kDiskSize + 512, 0},
                         case_t{~std::uint64_t{0} - 3, 8}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    EXPECT_EQ(testsupport::first_msg_of([&] { disk->Read(c.offset, c.size, buffer); }),
              "Attempted to read beyond the disk boundary");
    EXPECT_EQ(testsupport::first_msg_of([&] { disk->Write(c.offset, c.size, buffer); }),
              "Attempted to write beyond the disk boundary");
  }
  dynamic_cast<io::disk::flushable_disk_t&>(*disk).Flush();
  EXPECT_EQ(loop->events("disk io "), diskIo);
  EXPECT_TRUE(testsupport::same_bytes(DiskBytes(), model));
  for (std::uint64_t size : {std::uint64_t{kDiskSize}, std::uint64_t{2 * kDiskSize}}) {
    EXPECT_EQ(testsupport::first_msg_of([&] { disk->Resize(size); }), "nfc_disk_t::Resize: Not supported");
  }
}

// Opening a session asks for the datastore's properties too; the name
// lookup is the one query the second disk leaves out.
TEST_F(NfcDiskTest, TwoDisksOfOnePathShareOneNameLookup) {
  Start();
  // A record of its own: names are kept for the process, and earlier tests
  // of this process looked up the record without a host.
  const std::string host = loop->sorted_hosts().front();
  std::string name;
  ASSERT_FALSE(nfc::nfc_cash_t::instance().find_display_name(loop->reference(host), name));
  auto first = Open(true, "disk.vmdk", host);
  const std::size_t firstQueries = DatastoreQueries();
  EXPECT_TRUE(nfc::nfc_cash_t::instance().find_display_name(loop->reference(host), name));
  EXPECT_EQ(name, "nfcds");
  auto second = Open(false, "disk.vmdk", host);
  const std::size_t secondQueries = DatastoreQueries() - firstQueries;
  EXPECT_EQ(firstQueries, secondQueries + 1);
  EXPECT_EQ(second->GetPath4Log(), first->GetPath4Log());
}

TEST_F(NfcDiskTest, AFailedOpenNamesTheNfcPath) {
  Start();
  const std::string what = testsupport::what_of([&] { Open(true, "missing.vmdk"); });
  EXPECT_NE(what.find("Failed to open NFC disk: [" + nfc::make_nfc_path(nfc::nfc_path_spec_t(NfcPath("missing.vmdk"))) +
                      "]."),
            std::string::npos)
      << what;
  EXPECT_NE(what.find("File does not exist or locked."), std::string::npos) << what;
}

// The host drops every disk write: the restore's writes sit in the cache, and
// the writer's Finalize flushes them and fails, instead of the release
// logging the loss under a restore reported done.
TEST_F(NfcDiskTest, ARestoreWhoseWritesNeverReachTheDatastoreFailsNamingThePath) {
  Start({"--cut-disk-writes-from", "1"});
  auto disk = Open(false);
  auto writer = std::make_shared<disklib::disk_blocks_writer_t>(disk);
  const std::string bytes = Pattern(8192, 4);
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  writer->ProcessArea(io::area::CDataArea::CreateShared(
      0, io::block::CreateFibBlock(4096, 1, io::block::CDataBlock::Create(bytes.size(), 0xFF, content, {}, {}))));
  const std::string what =
      testsupport::what_of([&] { writer->Finalize(std::make_shared<synch::completion_port_t>()); });
  EXPECT_NE(what.find("Cannot flush the restored data to the disk. Disk: [NFC_DISK://[nfcds] disk.vmdk]."),
            std::string::npos)
      << what;
  EXPECT_NE(what.find("Failed to flush NFC disk: [" + nfc::make_nfc_path(nfc::nfc_path_spec_t(NfcPath())) + "]."),
            std::string::npos)
      << what;
  EXPECT_TRUE(testsupport::same_bytes(DiskBytes(), model));
}

}  // namespace
}  // namespace nfc_disk_test
