// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 device calls as far as wine answers them: regular files and a
// drive letter linked to an image open and read, plainly and overlapped;
// the disk and volume queries are refused, and so is the disk service.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/devices/device_base.h"
#include "disks/devices/device_handle.h"
#include "disks/devices/physical_drive.h"
#include "io/file/async_file_reader.h"
#include "tests/disks/devices/test_device_handle.h"
#include "tests/support/exception_text.h"

namespace win_device_platform_test {
namespace {

using disklib::win_dev::IDeviceHandle;
using disklib::win_dev::kErrorNotSupported;
using testing::HasSubstr;

// Runs the system device platform against real files: a scratch file for the fixture's tests and
// an image behind a drive letter. Reads go once through a plain handle and once through an
// overlapped one, whose completion reaches a task the test waits on. Queries that a regular file
// cannot answer must be refused, and a forwarding platform that supplies just a sector descriptor
// lets a device open far enough to meet the length refusal. The test using it replaces the current
// platform and has to put the previous one back.
constexpr std::size_t kImageSize = 65536;

// The wine prefix links "x::" to this file of the build tree (a step of
// the Windows leg), the test writes it.
std::string letter_image_path() {
  // The macro must be a string literal, since it is joined to its neighbours at compile time. A
  // build directory of "/b" gives "Z:\b\tests\disks\device_x.img" once the slashes are turned.
  std::string path = "Z:" EXTRACT_BINARY_DIR "/tests/disks/device_x.img";
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Lets the test thread wait for a read that completes elsewhere: both callbacks end in Tell, which
// records the outcome and wakes Wait.
class done_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { Tell(""); }
  void OnFailed(const std::exception& e) override { Tell(e.what()); }
  // The failure text, empty for success; "timeout" after ten seconds.
  std::string Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate covers a completion that came before the wait began, as well as spurious
    // wakeups.
    if (!m_wake.wait_for(guard, std::chrono::seconds(10), [this] { return m_done; })) return "timeout";
    return m_failure;
  }

 private:
  void Tell(const std::string& failure) {
    // Flag and text change under one lock, so a waiter that sees m_done also sees the text that
    // belongs to it.
    std::lock_guard<std::mutex> guard(m_lock);
    m_done = true;
    m_failure = failure;
    m_wake.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_done = false;
  std::string m_failure;
};

// A sector-aligned buffer, as unbuffered reads need.
struct aligned_buffer_t {
  explicit aligned_buffer_t(std::size_t size) : storage(size + 4096) {
    // Rounds the address up to a multiple of 4096: 0x1010 becomes 0x2000, and 0x2000 stays. At
    // most 4095 bytes are skipped, which the extra 4096 in storage make up for.
    data = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(storage.data()) + 4095) & ~std::uintptr_t{4095});
  }
  std::vector<std::uint8_t> storage;
  // Points into storage, which must therefore not be resized after construction.
  std::uint8_t* data;
};

// Compares bytes 4096 to 12287 through the plain handle and 16384 to 24575 through the overlapped
// one, so `bytes` needs at least 24576 entries. A failed ASSERT leaves this helper, not the
// calling test.
void ExpectPlainAndOverlappedReads(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  auto platform = disklib::win_dev::CreateSystemDevicePlatform();
  ASSERT_TRUE(platform);
  auto plain = platform->Open(path, true, false);
  aligned_buffer_t buffer(8192);
  ASSERT_EQ(plain->ReadAt(4096, buffer.data, 8192), 8192u);
  EXPECT_EQ(0, std::memcmp(buffer.data, bytes.data() + 4096, 8192));

  auto overlapped = platform->Open(path, true, true);
  auto reader = overlapped->CreateAsyncReader(8);
  // Clears what the plain read left, so that the comparison below sees just what the overlapped
  // read delivered.
  std::memset(buffer.data, 0, 8192);
  auto task = std::make_shared<done_task_t>();
  // The buffer belongs to the read until the task is told, so Wait has to come before the
  // comparison.
  reader->ReadAsync(16384, 8192, buffer.data, task);
  EXPECT_EQ(task->Wait(), "");
  EXPECT_EQ(0, std::memcmp(buffer.data, bytes.data() + 16384, 8192));
}

// Gives each test a scratch file of its own with a known pattern, so that the expected bytes can
// be made again from kImageSize.
class WinDevicePlatform : public testing::Test {
 protected:
  void SetUp() override {
    m_file = std::make_unique<testdev::scratch_file_t>(testdev::pattern_bytes(kImageSize), "win");
  }
  const std::string& path() const { return m_file->path(); }
  std::unique_ptr<testdev::scratch_file_t> m_file;
};

TEST_F(WinDevicePlatform, RegularFileReadsPlainlyAndOverlappedUnbuffered) {
  ExpectPlainAndOverlappedReads(path(), testdev::pattern_bytes(kImageSize));
}

TEST_F(WinDevicePlatform, DiskAndVolumeQueriesAreRefusedOnAFile) {
  auto handle = disklib::win_dev::CreateSystemDevicePlatform()->Open(path(), true, false);
  std::array<std::uint8_t, disklib::win_dev::kAccessAlignmentDescriptorSize> descriptor{};
  EXPECT_EQ(handle->QueryAccessAlignment(descriptor), kErrorNotSupported);
  std::uint64_t length = 0;
  EXPECT_EQ(handle->QueryLength(length), kErrorNotSupported);
  std::uint8_t geometry[24] = {};
  std::uint32_t returned = 0;
  EXPECT_EQ(handle->QueryGeometry(geometry, sizeof(geometry), returned), kErrorNotSupported);
  EXPECT_EQ(handle->CheckWritable(), kErrorNotSupported);
  EXPECT_EQ(handle->AllowExtendedAccess(), kErrorNotSupported);
  std::vector<std::uint8_t> bitmap(4096);
  EXPECT_EQ(handle->GetVolumeBitmap(0, bitmap.data(), bitmap.size()), kErrorNotSupported);
  // The facts are returned directly, with no error code beside them, so the refusal arrives as an
  // exception. Its text is left open here.
  EXPECT_THAT(testsupport::what_of([&] { handle->GetClusterFacts(); }), testing::Not(testsupport::kNoException));
}

// The system's handle with a descriptor of 512-byte sectors, so that a device
// opens over a file and meets the length query's refusal.
class described_handle_t : public IDeviceHandle {
 public:
  explicit described_handle_t(std::shared_ptr<IDeviceHandle> inner) : m_inner(std::move(inner)) {}
  std::string GetPath() const override { return m_inner->GetPath(); }
  std::uint32_t ReadAt(std::uint64_t o, void* b, std::uint32_t s) override { return m_inner->ReadAt(o, b, s); }
  void WriteAt(std::uint64_t o, const void* b, std::uint32_t s) override { m_inner->WriteAt(o, b, s); }
  std::shared_ptr<io::IAsyncFileReader> CreateAsyncReader(std::uint16_t n) override {
    return m_inner->CreateAsyncReader(n);
  }
  // The one query answered here instead of by the inner handle; the others keep the system's own
  // refusals.
  std::uint32_t QueryAccessAlignment(std::array<std::uint8_t, 28>& out) override {
    out.fill(0);
    // The sector sizes are little-endian 32-bit fields at bytes 16 and 20, so a 2 in the second
    // byte of each means 2 * 256 = 512.
    out[17] = 2;  // 512 logical
    out[21] = 2;  // 512 physical
    return 0;
  }
  std::uint32_t QueryLength(std::uint64_t& l) override { return m_inner->QueryLength(l); }
  std::uint32_t QueryGeometry(std::uint8_t* o, std::uint32_t s, std::uint32_t& r) override {
    return m_inner->QueryGeometry(o, s, r);
  }
  std::uint32_t CheckWritable() override { return m_inner->CheckWritable(); }
  std::uint32_t AllowExtendedAccess() override { return m_inner->AllowExtendedAccess(); }
  std::uint32_t LockVolume() override { return m_inner->LockVolume(); }
  std::uint32_t DismountVolume() override { return m_inner->DismountVolume(); }
  std::uint32_t GetRetrievalPointers(std::uint64_t v, std::uint8_t* o, std::uint32_t s, std::uint32_t& r) override {
    return m_inner->GetRetrievalPointers(v, o, s, r);
  }
  std::uint32_t GetVolumeBitmap(std::uint64_t c, std::uint8_t* o, std::size_t s) override {
    return m_inner->GetVolumeBitmap(c, o, s);
  }
  disklib::win_dev::volume_cluster_facts_t GetClusterFacts() override { return m_inner->GetClusterFacts(); }

 private:
  std::shared_ptr<IDeviceHandle> m_inner;
};

// Wraps each handle it opens in described_handle_t and leaves the other calls to the system's
// platform, so a device created while it is installed differs from a normal one in the descriptor
// alone.
class described_platform_t : public disklib::win_dev::IDevicePlatform {
 public:
  std::shared_ptr<IDeviceHandle> Open(const std::string& path, bool readOnly, bool async) override {
    return std::make_shared<described_handle_t>(m_system->Open(path, readOnly, async));
  }
  std::uint32_t GetVersionFamily() override { return m_system->GetVersionFamily(); }
  std::uint32_t GetArchitecture() override { return m_system->GetArchitecture(); }
  std::uint32_t QueryDeviceNumber(const std::string& p, std::uint32_t& t, std::uint32_t& n) override {
    return m_system->QueryDeviceNumber(p, t, n);
  }
  std::unique_ptr<disklib::win_dev::IVdsConnection> ConnectVds() override { return m_system->ConnectVds(); }
  std::string GetErrorText(std::uint32_t code) override { return m_system->GetErrorText(code); }

 private:
  std::shared_ptr<disklib::win_dev::IDevicePlatform> m_system = disklib::win_dev::CreateSystemDevicePlatform();
};

// The same file is opened under two platforms. With the system's, the constructor itself throws;
// with the described one it succeeds, and the refusal shows up when the size is first needed.
TEST_F(WinDevicePlatform, DeviceOverAFileFailsWithTheRefusalTexts) {
  // The system's platform: no descriptor and no geometry.
  std::string what = testsupport::what_of([&] { disklib::win_dev::CDeviceBase device(path(), true, false); });
  EXPECT_THAT(what, HasSubstr("Failed to retrieve info about disk geometry."));
  EXPECT_THAT(what, HasSubstr("Failed to open device '" + path() + "' (read-only: 'true')."));

  // The replaced platform is returned and kept, because later tests must find it in place again.
  auto previous = disklib::win_dev::SetDevicePlatform(std::make_shared<described_platform_t>());
  {
    // Lives in an inner scope so that the device is gone before the platform it was opened through
    // is replaced.
    disklib::win_dev::CDeviceBase device(path(), true, false);
    EXPECT_EQ(device.GetIoAlignment(), 512u);
    EXPECT_THAT(testsupport::what_of([&] { device.GetDiskSize(); }),
                HasSubstr("WINAPI: Cannot get file size. File: [Device '" + path() + "']."));
    std::vector<std::uint8_t> buffer(512);
    // Even a read of the first sector asks for the disk size, so it fails with the same text.
    EXPECT_THAT(testsupport::what_of([&] { device.Read(0, 512, buffer.data()); }),
                HasSubstr("WINAPI: Cannot get file size."));
  }
  disklib::win_dev::SetDevicePlatform(previous);
}

TEST_F(WinDevicePlatform, PreparingADriveForWritingFailsWithoutTheDiskService) {
  const std::string what = testsupport::what_of([&] { disklib::win_dev::CreateWritableDevice(path(), true); });
  // Both texts are expected in one message: the cause from the disk service and the context of the
  // device being opened.
  EXPECT_THAT(what, HasSubstr("Failed to create instance of the VDS Loader."));
  EXPECT_THAT(what, HasSubstr("Failed to open device '" + path() + "' for writing."));
}

TEST(WinDeviceLetter, DriveLetterLinkedToAnImageReadsItsBytes) {
  const auto bytes = testdev::pattern_bytes(kImageSize);
  {
    // The scope closes the stream, so the bytes are written out before the image is opened through
    // the letter. Truncation drops what an earlier run left there.
    std::ofstream out(letter_image_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Unescaped this is \\.\x:, the Win32 device form of the drive letter, so the read goes to the
  // volume and not to a file on it.
  ExpectPlainAndOverlappedReads("\\\\.\\x:", bytes);
}

}  // namespace
}  // namespace win_device_platform_test
