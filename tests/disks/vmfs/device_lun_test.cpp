// SPDX-License-Identifier: GPL-3.0-or-later
// LUNs that are drives opened through the device layer, over test handles on files.
#include "disks/vmfs/device_lun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/vmfs/vmfs_san_disk.h"
#include "disks/vmfs/vmfs_volume.h"
#include "tests/disks/devices/test_device_handle.h"
#include "tests/disks/vmfs/lun_fakes.h"

namespace device_lun_tests {

using disklib::vmfs_san::lvid_t;

// Checks that drives opened through the device layer can back a VMFS SAN disk, with a scratch file
// served under a drive path by a test platform. The fixture fills the file with noise and plants
// an identification block. Each test asks MapLvidsToDevices which drive carries that identifier,
// then builds a disk from a hand-made block map and that answer. What the disk returns is compared
// with the fixture's own copy of the bytes. Both tests run with synchronous and with asynchronous
// reads, the latter waiting on waiting_task_t.
constexpr std::uint64_t kMiB = 1048576;
constexpr const char* kDrive = "\\\\.\\PhysicalDrive5";
const lvid_t kLvid = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

class waiting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { Hear(""); }
  void OnFailed(const std::exception& error) override { Hear(error.what()); }
  std::string Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    // The count decides, not the wake-up: a read that finished before Wait was called is seen at
    // once, and a spurious wake-up is ignored. After 20 seconds the answer is a text other than
    // the "" of success, so a read that is never reported fails the test instead of hanging it.
    if (!m_heard.wait_for(guard, std::chrono::seconds(20), [this] { return m_calls > 0; })) return "<not told>";
    return m_text;
  }

 private:
  void Hear(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_calls;
    m_text = text;
    m_heard.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_heard;
  int m_calls = 0;
  std::string m_text;
};

// A drive of 12 MiB with 4096-byte sectors, its volume information block at 1 MiB.
class DeviceLun : public testing::Test {
 protected:
  DeviceLun() {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = vmfs_test::noise(4, i);
    const auto block = vmfs_test::vib_bytes(kLvid);
    // The block has to be in place before the scratch file is made, because the drive serves the
    // file while the tests compare against bytes.
    std::copy(block.begin(), block.end(), bytes.begin() + kMiB);
    file = std::make_unique<testdev::scratch_file_t>(bytes, "lun");
    testdev::device_answers_t answers;
    answers.alignment = std::make_pair(4096u, 4096u);
    platform->Add(kDrive, {file->path(), answers});
  }

  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(12 * kMiB);
  std::unique_ptr<testdev::scratch_file_t> file;
  testdev::scoped_device_platform_t platform{std::make_shared<testdev::test_device_platform_t>()};
};

TEST_F(DeviceLun, DrivesAreRecognisedAndReadThroughTheBlockMap) {
  const auto devices = disklib::vmfs_san::MapLvidsToDevices({kDrive}, disklib::vmfs_san::MakeDeviceLunOpener());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices.at(kLvid), kDrive);
  // Finding the identifier takes a synchronous, read-only open, and it is the first one the
  // platform logs.
  EXPECT_FALSE(platform->opens.at(0).async);
  EXPECT_TRUE(platform->opens.at(0).readOnly);

  // Two mappings, the second starting and ending off the drive's 4096-byte units.
  auto info = std::make_shared<disklib::vmfs_san::DiskBlockInfo>();
  info->size = 3 * kMiB;
  info->extent_groups.resize(1);
  info->extent_groups[0].lvid = kLvid;
  disklib::vmfs_san::SVmfsExtentRecord first;
  first.logicalStart = 0;
  first.length = kMiB;
  first.physicalStart = 4 * kMiB;
  disklib::vmfs_san::SVmfsExtentRecord second;
  second.logicalStart = 2 * kMiB;
  second.length = 300001;
  // The range starts 777 bytes into a 4096-byte unit and ends at 777 + 300001 = 300778, inside the
  // 74th unit. Whole-unit reads therefore span 303104 bytes, of which only the middle belongs to
  // the disk.
  second.physicalStart = 6 * kMiB + 777;
  info->extent_groups[0].extents = {first, second};
  std::vector<std::uint8_t> expected(3 * kMiB, 0);
  std::memcpy(expected.data(), bytes.data() + 4 * kMiB, kMiB);
  std::memcpy(expected.data() + 2 * kMiB, bytes.data() + 6 * kMiB + 777, 300001);

  for (const bool async : {false, true}) {
    const auto disk = std::make_shared<disklib::vmfs_san::CVmfsSanDisk>(info, devices, async,
                                                                        disklib::vmfs_san::MakeDeviceLunOpener());
    EXPECT_EQ(platform->opens.back().async, async);
    // The fill shows that the disk writes zeros itself for [1 MiB, 2 MiB) and for the tail after 2
    // MiB + 300001, which no record maps.
    std::vector<std::uint8_t> got(3 * kMiB, 0xEE);
    if (async) {
      const auto task = std::make_shared<waiting_task_t>();
      disk->ReadAsync(0, got.size(), got.data(), task);
      EXPECT_EQ(task->Wait(), "");
    } else {
      disk->Read(0, got.size(), got.data());
    }
    EXPECT_TRUE(got == expected) << "async " << async;
  }
}

TEST_F(DeviceLun, ConcurrentReadsThroughOneDriveStress) {
  const auto devices = disklib::vmfs_san::MapLvidsToDevices({kDrive}, disklib::vmfs_san::MakeDeviceLunOpener());
  auto info = std::make_shared<disklib::vmfs_san::DiskBlockInfo>();
  info->size = 2 * kMiB;
  info->extent_groups.resize(1);
  info->extent_groups[0].lvid = kLvid;
  disklib::vmfs_san::SVmfsExtentRecord record;
  record.length = 2 * kMiB;
  record.physicalStart = 8 * kMiB + 100;
  info->extent_groups[0].extents = {record};
  for (const bool async : {false, true}) {
    const auto disk = std::make_shared<disklib::vmfs_san::CVmfsSanDisk>(info, devices, async,
                                                                        disklib::vmfs_san::MakeDeviceLunOpener());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          // 12289 is 3 * 4096 + 1, so each step moves the start one byte further into a unit. With
          // the record's extra 100 bytes the 160 reads start 100 to 259 bytes into a unit, none of
          // them aligned. The modulus keeps offset plus size below the record's 2 MiB.
          const std::uint64_t offset = (static_cast<std::uint64_t>(t) * 40 + i) * 12289 % kMiB;
          // Each thread reads a length of its own, 65536 to 65539 bytes, so the ends vary as well.
          std::vector<std::uint8_t> got(65536 + t);
          if (async) {
            const auto task = std::make_shared<waiting_task_t>();
            disk->ReadAsync(offset, got.size(), got.data(), task);
            if (task->Wait() != "") ++wrong;
          } else {
            disk->Read(offset, got.size(), got.data());
          }
          if (!std::equal(got.begin(), got.end(), bytes.begin() + 8 * kMiB + 100 + offset)) ++wrong;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "async " << async;
  }
}

}  // namespace device_lun_tests
