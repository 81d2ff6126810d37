// SPDX-License-Identifier: GPL-3.0-or-later
// Backup extents reached at random through a flat descriptor stored beside
// them, over the fake NFC host and the simulator sharing the datastore.
#include "vsphere/nfcfs/nfc_extent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/disk/flat_vmdk_pattern.h"
#include "tests/vsphere/nfcfs/nfcfs_datastore_loopback.h"
#include "vsphere/nfcfs/nfc_bmedia.h"

namespace nfc_extent_test {

using fslib::nfcfs::bmedia::nfc_bmedia_t;
using fslib::nfcfs::bmedia::extent::descriptor_path_of;
using io::file::file_io_dev_t;
using nfcfs_test::datastore_loopback_t;
using nfcfs_test::random_bytes;

TEST(NfcExtentNamesTest, DescriptorLiesBesideTheExtentWithoutItsExtension) {
  const struct {
    const char* extent;
    const char* descriptor;
  } cases[] = {
      {"disk.img", "disk_tmpd.vmdk"}, {"a.b.c", "a.b_tmpd.vmdk"},           {"extent", "extent_tmpd.vmdk"},
      {"dir/x.y", "dir/x_tmpd.vmdk"}, {"d.v/noext", "d.v/noext_tmpd.vmdk"}, {"w\\in.z", "w/in_tmpd.vmdk"},
  };
  for (const auto& c : cases) EXPECT_EQ(descriptor_path_of(c.extent), c.descriptor) << c.extent;
}

class NfcExtentTest : public testing::Test {
 protected:
  std::shared_ptr<fslib::backup_media_t::extent_operations_t> ops = nfc_bmedia_t().GetExtentOperations();
  datastore_loopback_t ds;
};

TEST_F(NfcExtentTest, OpenExtentWorksThroughATemporaryDescriptor) {
  std::string model = random_bytes(1024 * 1024, 3);
  {
    auto stream = ops->CreateExtent(ds.nfc_path("e.bin"), model.size());
    stream->Write(model.data(), model.size());
    stream->Close(nullptr);
  }
  EXPECT_TRUE(testsupport::same_bytes(ds.bytes_of("e.bin"), model));
  EXPECT_EQ(ops->GetExtentSize(ds.nfc_path("e.bin")), model.size());
  {
    auto device = ops->OpenExtent(1048576, ds.nfc_path("e.bin"));
    ASSERT_NE(device, nullptr);
    const std::string text = ds.bytes_of("e_tmpd.vmdk");
    const std::regex expected(flat_vmdk_test::ExpectedPattern("e\\.bin", 2048, 32, 1, 63));
    EXPECT_TRUE(std::regex_match(text, expected)) << text;

    EXPECT_EQ(device->GetSize(), model.size());
    std::mt19937 engine(5);
    for (int step = 0; step < 40; ++step) {
      const std::uint64_t at = engine() % model.size();
      const std::size_t length = 1 + engine() % std::min<std::uint64_t>(150000, model.size() - at);
      device->Seek(static_cast<std::int64_t>(at), file_io_dev_t::kFromBegin);
      if (step % 2 == 0) {
        const std::string bytes = random_bytes(length, 100 + step);
        ASSERT_EQ(device->Write(bytes.data(), length), length);
        model.replace(at, length, bytes);
      } else {
        std::string got(length, '\0');
        ASSERT_EQ(device->Read(got.data(), length), length);
        ASSERT_TRUE(testsupport::same_bytes(got, model.substr(at, length))) << step;
      }
    }
  }
  // Released: the writes reached the extent, the descriptor was blanked and deleted.
  EXPECT_TRUE(testsupport::same_bytes(ds.bytes_of("e.bin"), model));
  EXPECT_FALSE(std::filesystem::exists(ds.file("e_tmpd.vmdk")));
  EXPECT_EQ(ds.events("uploaded [nfcds] e_tmpd.vmdk 256 256 "), 1) << ds.loop->host.output();
}

TEST_F(NfcExtentTest, ExtentsThatCannotBeOpenedAtRandomGiveNoDevice) {
  ds.put("four.bin", std::string(4096, 'f'));
  log_capture_t log;
  const auto callsBefore = ds.loop->sim.call_count();
  EXPECT_EQ(ops->OpenExtent(1000, ds.nfc_path("four.bin")), nullptr);
  // Decided from the size alone.
  EXPECT_EQ(ds.loop->sim.call_count(), callsBefore);
  const struct {
    std::uint64_t size;
    const char* name;
    std::string line;
  } cases[] = {
      {1000, "four.bin", "The NFC backup extent cannot be accessed in random manner due to it's size: [1000]."},
      {2048, "four.bin", "Actual file size [4096] and specified one [2048] are different."},
      {4096, "none.bin", "File [none.bin] is not exists."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ops->OpenExtent(c.size, ds.nfc_path(c.name)), nullptr) << c.line;
    EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
  }
  EXPECT_FALSE(std::filesystem::exists(ds.file("four_tmpd.vmdk")));
  EXPECT_EQ(ds.events("uploaded "), 0);
}

TEST_F(NfcExtentTest, DescriptorOfAnOpenThatFailsIsBlankedAndDeleted) {
  // The extent vanished after its size was checked: the host cannot open the
  // stored descriptor as a disk (the passes over the hosts take no time here).
  stgconn_test::pause_counter_t pauses;
  const std::string what = testsupport::what_of(
      [&] { fslib::nfcfs::bmedia::extent::nfc_extent_t device(ds.nfc_path("gone.bin"), 4096, false); });
  EXPECT_NE(what.find("Unable to prepare NFC disk descriptor for backup extent. Extent path: [" +
                      ds.nfc_path("gone.bin") + "]. Extent size: [4096]."),
            std::string::npos)
      << what;
  EXPECT_FALSE(std::filesystem::exists(ds.file("gone_tmpd.vmdk")));
  EXPECT_EQ(ds.events("uploaded [nfcds] gone_tmpd.vmdk 256 256 "), 1) << ds.loop->host.output();
  EXPECT_FALSE(std::filesystem::exists(ds.file("gone.bin")));
}

TEST_F(NfcExtentTest, ReadOnlyExtentAndItsFailures) {
  const std::string bytes = random_bytes(4096, 8);
  ds.put("r.bin", bytes);
  ds.put("odd.bin", std::string(1000, 'o'));
  {
    auto device = ops->OpenExtent4Read(ds.nfc_path("r.bin"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(testsupport::first_msg_of([&] { device->Write("x", 1); }),
              "NFC backup extent was opened in read-only mode.");
    std::string got(4096, '\0');
    EXPECT_EQ(device->Read(got.data(), got.size()), 4096u);
    EXPECT_TRUE(testsupport::same_bytes(got, bytes));
  }
  EXPECT_TRUE(testsupport::same_bytes(ds.bytes_of("r.bin"), bytes));
  EXPECT_EQ(testsupport::first_msg_of([&] { ops->OpenExtent4Read(ds.nfc_path("odd.bin")); }),
            "Extent's size does not allow to open extent as disk. Extent path: [" + ds.nfc_path("odd.bin") +
                "]. Extent size: [1000].");
  for (const auto& call : std::vector<std::function<void()>>{[&] { ops->OpenExtent4Read(ds.nfc_path("no.bin")); },
                                                             [&] { ops->GetExtentSize(ds.nfc_path("no.bin")); }}) {
    EXPECT_EQ(testsupport::first_msg_of(call),
              "NFC backup extent does not exist. Extent path: [" + ds.nfc_path("no.bin") + "].");
  }
  EXPECT_EQ(testsupport::first_msg_of([&] { ops->ResizeExtent(ds.nfc_path("r.bin"), 8192); }),
            "NFC extent doesn't support resizing. Extent: [" + ds.nfc_path("r.bin") + "]");
}

TEST_F(NfcExtentTest, DeviceStaysInsideTheExtent) {
  ds.put("b.bin", std::string(4096, 'b'));
  auto device = ops->OpenExtent(4096, ds.nfc_path("b.bin"));
  ASSERT_NE(device, nullptr);
  const std::string invalid = "NFC seek failed: specified invalid offset. Offset: [";
  const struct {
    std::int64_t distance;
    std::int32_t method;
    std::string result;
  } seeks[] = {
      {0, file_io_dev_t::kFromEnd, "4096"},
      {4096, file_io_dev_t::kFromBegin, "4096"},
      {4097, file_io_dev_t::kFromBegin, invalid + "4097]. Disk size: [4096]."},
      {-5000, file_io_dev_t::kFromEnd, invalid + "-904]. Disk size: [4096]."},
      {0, 7,
       "NFC backup extent: Invalid move method: [7]. Extent path: [" + nfcfs_test::written_nfc_path(ds, "b.bin") +
           "]."},
  };
  for (const auto& c : seeks) {
    device->Seek(100, file_io_dev_t::kFromBegin);
    std::string got;
    const std::string failure =
        testsupport::first_msg_of([&] { got = std::to_string(device->Seek(c.distance, c.method)); });
    EXPECT_EQ(failure == testsupport::kNoException ? got : failure, c.result);
  }
  device->Seek(4050, file_io_dev_t::kFromBegin);
  std::string buffer(100, 'z');
  EXPECT_EQ(device->Read(buffer.data(), 100), 46u);
  device->Seek(4050, file_io_dev_t::kFromBegin);
  EXPECT_EQ(testsupport::first_msg_of([&] { device->Write(buffer.data(), 100); }),
            "Out of the extent boundary. Current position: [4050]. Data size: [100]. Extent size: [4096].");
  EXPECT_EQ(device->GetSize(), 4096u);
  EXPECT_EQ(testsupport::first_msg_of([&] { device->ChkCanGrow(8192); }), "nfc_extent_t::ChkCanGrowExc(8192)");
  device.reset();
  EXPECT_EQ(ds.bytes_of("b.bin"), std::string(4096, 'b'));
}

TEST_F(NfcExtentTest, CreateExtentSaysHowTheFileWillBeOpened) {
  const struct {
    std::uint64_t size;
    bool asDisk;
  } cases[] = {{4096, true}, {4000, false}};
  for (const auto& c : cases) {
    log_capture_t log;
    auto stream = ops->CreateExtent(ds.nfc_path("c.bin"), c.size);
    stream->WriteZeroes(c.size);
    stream->Close(nullptr);
    EXPECT_EQ(log.text().find("File should be opened as disk.") != std::string::npos, c.asDisk) << log.text();
    EXPECT_NE(log.text().find("File should be opened as stream."), std::string::npos) << log.text();
    EXPECT_EQ(std::filesystem::file_size(ds.file("c.bin")), c.size);
  }
}

}  // namespace nfc_extent_test
