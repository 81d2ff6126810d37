// SPDX-License-Identifier: GPL-3.0-or-later
// The VHDX disk over whole images: qemu-made and newly formatted ones read
// and written through it, checked by qemu-img and pyvhdi; the log at open
// and close; the getters, bounds and the read-only mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "core/util/text_conv.h"
#include "disks/vhdx/vhdx_disk.h"
#include "io/filesys/host_file_browser.h"
#include "tests/disks/vhdx/vhdx_image_support.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"

namespace vhdx_disk_test {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;
using testing::HasSubstr;
using vhdx_image::kMiB;
using vhdx_test::error_of;

// The path goes into single quotes for the shell, so it must not contain one itself.
std::string sh_quote(const std::string& path) { return "'" + path + "'"; }

// Runs of random bytes and of zeroes, each a few sectors to a few MiB long.
std::string random_runs(std::uint64_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  // A run has 1 to 6000 sectors, at most 3,072,000 bytes, and is cut at the end of the buffer.
  // About two in three are filled with odd bytes, which are never zero; the others stay zero, so
  // an image made from them can have both stored and unallocated blocks. The same seed gives the
  // same bytes.
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t run = std::min<std::uint64_t>(size - at, 512 * (1 + random() % 6000));
    if (random() % 3 != 0)
      for (std::uint64_t i = 0; i < run; ++i) bytes[at + i] = static_cast<char>(random() | 1);
    at += run;
  }
  return bytes;
}

// Failures are non-fatal and show the command with its output, so a sweep goes on to its next
// case.
std::string tool_ok(const std::string& command) {
  int status = -1;
  const std::string output = vhdx_image::tool(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

// An image qemu-img made from the raw bytes.
void qemu_image(const testsupport::temp_dir_t& dir, const std::string& image, const std::string& raw,
                const std::string& options) {
  testsupport::write_file(dir / "source.raw", raw);
  tool_ok("qemu-img convert -q -f raw -O vhdx -o " + options + " " + sh_quote(dir / "source.raw") + " " +
          sh_quote(image));
}

// The reference reading: what qemu-img makes of the image, to be compared with what the disk
// reads. The raw file is overwritten by the next call in the same directory.
std::string qemu_raw(const testsupport::temp_dir_t& dir, const std::string& image) {
  tool_ok("qemu-img convert -q -f vhdx -O raw " + sh_quote(image) + " " + sh_quote(dir / "converted.raw"));
  return testsupport::read_file(dir / "converted.raw");
}

// The browser is rooted at the image's directory and carries the read-only mode; DiskOpen itself
// takes no mode.
std::shared_ptr<CVhdxDisk> open_disk(const std::string& path, bool readOnly) {
  auto disk = std::make_shared<CVhdxDisk>();
  const std::wstring wide = util::utf8_to_wstr(path);
  disk->DiskOpen(std::make_shared<filesys::host_file_browser_t>(
                     util::utf8_to_wstr(std::filesystem::path(path).parent_path().string()), readOnly, false),
                 wide);
  return disk;
}

std::string read_all(CVhdxDisk& disk, std::uint32_t piece) {
  // The filler differs from zero, so a read that leaves part of its buffer untouched, say for an
  // unallocated block, shows up as a difference instead of passing for zeroes.
  std::string bytes(disk.GetDiskSize(), '\x5A');
  for (std::uint64_t at = 0; at < bytes.size(); at += piece) {
    // The last piece is cut to what is left, as a request past the disk's end is refused.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, bytes.size() - at));
    disk.DiskRead(at, bytes.data() + at, size);
  }
  return bytes;
}

// Files by full path, each served by a memory file that can hold completions back.
class mem_browser_t : public filesys::filesys_browser_t {
 public:
  mem_browser_t(std::shared_ptr<vhdx_test::mem_file_t> file, bool readOnly)
      : m_file(std::move(file)), m_readOnly(readOnly) {}
  std::int32_t GetItemKind(const std::wstring&) override { return 2; }
  // Whatever the name, the answer is the same file object, so a disk opened twice through it sees
  // the same bytes, and the test can change the file's behaviour after the open.
  filesys::filesys_object_ptr_t OpenFile(const std::wstring&) override { return m_file; }
  filesys::filesys_object_ptr_t OpenFileByFullPath(const std::wstring&) override { return m_file; }
  std::wstring GetName() override { return L"Memory browser"; }
  bool IsReadOnly() override { return m_readOnly; }
  // The clone shares the file and differs in its mode alone.
  std::shared_ptr<filesys::filesys_browser_i> CloneReadOnly() override {
    return std::make_shared<mem_browser_t>(m_file, true);
  }

 private:
  std::shared_ptr<vhdx_test::mem_file_t> m_file;
  bool m_readOnly;
};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(VhdxDisk, ReadsQemuMadeImagesAsQemuImgConvertsThemAlsoAsynchronously) {
  struct row_t {
    const char* options;
    std::uint64_t size;
  };
  // The first size ends 4096 bytes into a block, so the last block is partly outside the disk.
  const row_t rows[] = {{"subformat=dynamic,block_size=1M", 24 * kMiB + 4096},
                        {"subformat=dynamic,block_size=8M", 40 * kMiB},
                        {"subformat=fixed,block_size=1M", 12 * kMiB}};
  std::uint32_t seed = 1;
  for (const auto& row : rows) {
    testsupport::temp_dir_t dir;
    const std::string image = dir / "image.vhdx";
    qemu_image(dir, image, random_runs(row.size, seed++), row.options);
    const std::string expected = qemu_raw(dir, image);
    const auto disk = open_disk(image, true);
    ASSERT_EQ(disk->GetDiskSize(), expected.size()) << row.options;
    // The pieces are one block of 1 MiB, 1,537,536 bytes that drift against the block boundaries,
    // and a sector more than 8 MiB, which spans more than a whole block even with 8 MiB blocks.
    for (const std::uint32_t piece : {1048576u, 3u * 512 * 1001, 8u * 1048576 + 512})
      EXPECT_TRUE(read_all(*disk, piece) == expected) << row.options << " piece " << piece;

    // The same through a file whose completions come later, on another thread.
    auto file = std::make_shared<vhdx_test::mem_file_t>(bytes_of(testsupport::read_file(image)));
    CVhdxDisk held;
    held.DiskOpen(std::make_shared<mem_browser_t>(file, true), L"held.vhdx");
    // Set after the open, so that the reads of the open itself are not held back.
    file->holdCompletions = true;
    std::string got(expected.size(), '\x5A');
    std::vector<std::shared_ptr<vhdx_test::vhdx_parent_task_t>> tasks;
    for (std::uint64_t at = 0; at < got.size(); at += kMiB) {
      tasks.push_back(std::make_shared<vhdx_test::vhdx_parent_task_t>());
      held.ReadAsync(at, std::min<std::uint64_t>(kMiB, got.size() - at), got.data() + at, tasks.back());
    }
    // From here on no read has reported back unless it needed no file read, as for an unallocated
    // block. The assertion keeps the test from passing with nothing held.
    auto completions = file->TakeHeld();
    ASSERT_FALSE(completions.empty());
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->Completed() == 0; }))
        << "reads of allocated blocks wait for their file reads";
    // Joining the thread before the checks means that all completions have run and the buffer is
    // filled when it is compared.
    std::thread([&] {
      for (auto& completion : completions) completion();
    }).join();
    // A request may need several file reads, yet its task must be completed exactly once.
    for (const auto& task : tasks) {
      EXPECT_EQ(task->Completed(), 1) << task->LastError();
      EXPECT_EQ(task->Failed(), 0);
    }
    EXPECT_TRUE(got == expected) << row.options;
  }
}

// Random writes of sector multiples, some across block boundaries, into the
// disk and the model alike.
void random_writes(CVhdxDisk& disk, std::string& model, std::uint32_t seed, int count) {
  std::mt19937_64 random(seed);
  for (int i = 0; i < count; ++i) {
    const std::uint64_t sectors = model.size() / 512;
    const std::uint64_t first = random() % sectors;
    // At least one sector and at most 5000, or 2,560,000 bytes, cut at the disk's end. That is
    // more than a 2 MiB block, so a single write can touch three of them.
    const std::uint64_t length = std::min<std::uint64_t>(sectors - first, 1 + random() % 5000) * 512;
    std::string bytes(length, '\0');
    // About one write in five is all zeroes: over stored data it must read back as zeroes, not as
    // the old bytes.
    const bool zero = random() % 5 == 0;
    if (!zero)
      for (auto& b : bytes) b = static_cast<char>(random());
    // The disk comes first, so a write that throws does not change the model.
    disk.DiskWrite(first * 512, bytes.data(), static_cast<std::uint32_t>(length));
    model.replace(first * 512, length, bytes);
  }
}

TEST(VhdxDisk, WritesIntoAQemuMadeDynamicImageLeaveItCleanAndEqualToTheModel) {
  testsupport::temp_dir_t dir;
  const std::string image = dir / "image.vhdx";
  std::string model = random_runs(32 * kMiB, 7);
  qemu_image(dir, image, model, "subformat=dynamic,block_size=2M");
  // Taken from the file before the writable open, as the open already changes the header.
  const auto before = region::CVhdxHeader::Load(vhdx_image::open_file(image, true), true);
  {
    const auto disk = open_disk(image, false);
    const vhdx_guid_t fileGuid = disk->GetHeader()->GetFileWriteGuid();
    EXPECT_FALSE(fileGuid == before->GetFileWriteGuid()) << "renewed at open";
    EXPECT_TRUE(disk->GetHeader()->GetDataWriteGuid() == before->GetDataWriteGuid()) << "not before the first write";
    // A single write is enough to renew the data GUID; the 60 after it must leave it alone.
    random_writes(*disk, model, 11, 1);
    const vhdx_guid_t dataGuid = disk->GetHeader()->GetDataWriteGuid();
    EXPECT_FALSE(dataGuid == before->GetDataWriteGuid());
    random_writes(*disk, model, 12, 60);
    EXPECT_TRUE(disk->GetHeader()->GetDataWriteGuid() == dataGuid) << "once per open";
    EXPECT_TRUE(disk->GetHeader()->GetFileWriteGuid() == fileGuid);
    // Read while the table changes may still be in memory or in the log, so the disk must serve
    // its own newest mapping. The odd piece size crosses block boundaries.
    EXPECT_TRUE(read_all(*disk, 3 * 1048576 + 512) == model) << "read back before the close";
  }
  // The disk went out of scope above, which closed it. The header is read from the file again to
  // see what the close left there.
  const auto after = region::CVhdxHeader::Load(vhdx_image::open_file(image, true), true);
  EXPECT_TRUE(after->GetLogGuid().IsZero()) << "closed with an empty log";
  tool_ok("qemu-img check -q " + sh_quote(image));
  testsupport::write_file(dir / "model.raw", model);
  tool_ok("qemu-img compare -q -f vhdx -F raw " + sh_quote(image) + " " + sh_quote(dir / "model.raw"));

  // A second writable open renews the file GUID again.
  { open_disk(image, false); }
  // This open wrote no data, so the file GUID changes and the data GUID stays.
  const auto again = region::CVhdxHeader::Load(vhdx_image::open_file(image, true), true);
  EXPECT_FALSE(again->GetFileWriteGuid() == after->GetFileWriteGuid());
  EXPECT_TRUE(again->GetDataWriteGuid() == after->GetDataWriteGuid());
}

TEST(VhdxDisk, ANewImageOf4096ByteSectorsReadsBackThroughTheDiskAndPyvhdi) {
  testsupport::temp_dir_t dir;
  const std::string image = dir / "image.vhdx";
  const std::uint64_t size = 40 * kMiB;
  // Ten blocks of 4 MiB, none allocated: all data blocks come from the writes below.
  const vx_detail::CVhdxScheme scheme(std::vector<std::uint8_t>(size / (4 * kMiB), 0), 4 * kMiB, size, 4096, 4096,
                                      vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::dynamic);
  vhdx_image::format_file(image, scheme);
  std::string model(size, '\0');
  {
    const auto disk = open_disk(image, false);
    EXPECT_EQ(disk->DiskLogicalSectorSize(), 4096u);
    // A chunk covers 2^23 sectors: 2^23 times 4096 bytes divided by 4 MiB is 8192 blocks.
    EXPECT_EQ(disk->DiskChunkRatio(), 8192u);
    // The writes are multiples of 512 bytes, so many begin or end inside a 4096-byte sector.
    random_writes(*disk, model, 21, 40);
  }
  const auto disk = open_disk(image, true);
  EXPECT_TRUE(read_all(*disk, kMiB) == model);
  testsupport::write_file(dir / "model.raw", model);
  const std::string pyvhdi = tool_ok(
      "/usr/bin/python3 -c \"import hashlib, pyvhdi; f = pyvhdi.file(); f.open('" + image +
      "'); print(hashlib.sha256(f.read_buffer(f.get_media_size())).hexdigest())\"");
  // The output of sha256sum has the file name after the hash, so the first 64 characters, the hash
  // in hex, are compared.
  const std::string expected = tool_ok("sha256sum " + sh_quote(dir / "model.raw"));
  EXPECT_EQ(pyvhdi.substr(0, 64), expected.substr(0, 64));
}

TEST(VhdxDisk, AReadOnlyOpenChangesNoByteAndRefusesWrites) {
  testsupport::temp_dir_t dir;
  const std::string image = dir / "image.vhdx";
  qemu_image(dir, image, random_runs(8 * kMiB, 3), "subformat=dynamic,block_size=1M");
  const std::string before = testsupport::read_file(image);
  {
    const auto disk = open_disk(image, true);
    EXPECT_TRUE(disk->IsReadOnly());
    read_all(*disk, kMiB);
    std::string bytes(4096, 'x');
    EXPECT_THAT(error_of([&] { disk->DiskWrite(0, bytes.data(), 4096); }),
                HasSubstr("VHDx:CVhdxDisk.DiskWrite: Failed to write into disk (disk opened in read-only mode)."));
    // A flush on a read-only disk must neither fail nor write, unlike the refused DiskWrite.
    disk->Flush();
  }
  // Compared after the disk is gone, so a write at close would show as well.
  EXPECT_TRUE(testsupport::read_file(image) == before);
}

TEST(VhdxDisk, RequestsEndAtTheDisksSize) {
  testsupport::temp_dir_t dir;
  const std::string image = dir / "image.vhdx";
  qemu_image(dir, image, random_runs(4 * kMiB, 5), "subformat=dynamic,block_size=1M");
  const auto disk = open_disk(image, false);
  std::string bytes(8192, '\0');
  // This request ends exactly at the disk's end and is still allowed; the next one starts a byte
  // later and is refused.
  disk->DiskRead(4 * kMiB - 8192, bytes.data(), 8192);
  const std::string tooMuch = error_of([&] { disk->DiskRead(4 * kMiB - 8191, bytes.data(), 8192); });
  EXPECT_THAT(tooMuch, HasSubstr("VHDx:CVhdxDisk.DiskRead: Failed to read data (too much data requested)"));
  EXPECT_THAT(tooMuch, HasSubstr("Failed to read data from VHDX [image.vhdx]."));
  // Offset plus length wraps around 64 bits to 8181, which is below the disk's size, so a check of
  // the plain sum would let the request through.
  EXPECT_THAT(error_of([&] { disk->DiskRead(~0ull - 10, bytes.data(), 8192); }),
              HasSubstr("too much data requested"));
  // A write past the end would go into the last block's tail, where no read reaches.
  EXPECT_THAT(error_of([&] { disk->DiskWrite(4 * kMiB - 4096, bytes.data(), 8192); }),
              HasSubstr("write beyond the end of the disk"));
  auto task = std::make_shared<vhdx_test::vhdx_parent_task_t>();
  // The asynchronous read does not throw: the error reaches the caller through the task, which
  // fails once.
  disk->ReadAsync(4 * kMiB - 4096, 8192, bytes.data(), task);
  EXPECT_EQ(task->Failed(), 1);
  EXPECT_THAT(task->LastError(), HasSubstr("VHDx:CVhdxDisk.DiskReadAsync: Failed to read data (too much data requested)"));
}

TEST(VhdxDisk, GettersNeedTheMetadataOrAnOpenDisk) {
  CVhdxDisk closed;
  EXPECT_THAT(error_of([&] { closed.DiskSize(); }), HasSubstr("VHDx:CVhdxDisk.DiskSize: Metadata is not loaded"));
  EXPECT_THAT(error_of([&] { closed.DiskChunkRatio(); }),
              HasSubstr("VHDx:CVhdxDisk.DiskChunkRatio: Metadata is not loaded"));
  EXPECT_THAT(error_of([&] { closed.DiskType(); }), HasSubstr("VHDx:CVhdxDisk.DiskType: Metadata is not loaded"));
  EXPECT_THAT(error_of([&] { closed.IRBatOffset(); }), HasSubstr("VHDx:CVhdxDisk.IRBatOffset: Disk is not opened"));
  std::string bytes(512, '\0');
  EXPECT_THAT(error_of([&] { closed.DiskRead(0, bytes.data(), 512); }),
              HasSubstr("VHDx:CVhdxDisk.DiskRead: Disk is not opened"));
  // This getter gives 0 on a closed disk, where the others raise an error.
  EXPECT_EQ(closed.SafeGetDiskSize4Log(), 0u);

  struct row_t {
    const char* options;
    std::uint32_t block;
    std::uint64_t ratio;
    int type;
  };
  // The ratio is 2^23 sectors of 512 bytes, or 4 GiB, divided by the block size: 128 for 32 MiB
  // and 4096 for 1 MiB.
  const row_t rows[] = {{"subformat=dynamic,block_size=32M", 33554432, 128, 2},
                        {"subformat=fixed,block_size=1M", 1048576, 4096, 1}};
  for (const auto& row : rows) {
    testsupport::temp_dir_t dir;
    const std::string image = dir / "image.vhdx";
    qemu_image(dir, image, std::string(64 * kMiB, '\0'), row.options);
    const auto disk = open_disk(image, true);
    EXPECT_EQ(disk->DiskBlockSize(), row.block);
    EXPECT_EQ(disk->DiskChunkRatio(), row.ratio);
    EXPECT_EQ(disk->DiskType(), row.type);
    EXPECT_EQ(disk->DiskDataBlockCount(), 64 * kMiB / row.block);
    // The 2 or 64 data blocks are less than one chunk, and a chunk that is begun counts as one
    // bitmap block.
    EXPECT_EQ(disk->DiskBitmapBlockCount(), 1u);
    EXPECT_EQ(disk->GetDiskGeometry().diskSize, 64 * kMiB);
    EXPECT_EQ(disk->GetLogicalSectorSize(), 512u);
    // The first MiB of a VHDX file belongs to its headers and region tables, so no table can start
    // below it.
    EXPECT_GE(disk->IRBatOffset(), kMiB);
    EXPECT_GT(disk->IRMetadataLength(), 0u);
    disk->DiskClose();
    EXPECT_THAT(error_of([&] { disk->DiskSize(); }), HasSubstr("Metadata is not loaded")) << "forgotten at close";
  }
}

TEST(VhdxDisk, OpeningAnOpenDiskAgainClosesTheFirstOpenWithItsWrites) {
  testsupport::temp_dir_t dir;
  const std::string image = dir / "image.vhdx";
  std::string model(8 * kMiB, '\0');
  qemu_image(dir, image, model, "subformat=dynamic,block_size=1M");
  const auto disk = open_disk(image, false);
  // The image starts all zero, so these writes allocate blocks and leave table changes that the
  // second open has to find in the file.
  random_writes(*disk, model, 31, 20);
  disk->DiskOpen(std::make_shared<filesys::host_file_browser_t>(util::utf8_to_wstr(dir.path()), false, false),
                 util::utf8_to_wstr(image));
  EXPECT_TRUE(read_all(*disk, kMiB) == model) << "the first open's table changes reached the file";
  disk->DiskClose();
  EXPECT_FALSE(disk->IsOpened());
  tool_ok("qemu-img check -q " + sh_quote(image));
}

// These are the settings of a default-constructed disk; no open is needed to ask for them.
TEST(VhdxDisk, PreReadsByDefaultWithTheCallersSizeAndEightRequests) {
  CVhdxDisk disk;
  EXPECT_TRUE(disk.IsAsyncIoEnabled());
  EXPECT_EQ(disk.GetAsyncReadSize(kMiB), kMiB);
  EXPECT_EQ(disk.GetPreReadQueueDepth(), 8u);
  EXPECT_EQ(disk.GetPreReadBufSize(), 0u);
}

// A host file that counts its flushes.
class counting_host_file_t : public filesys::host_file_object_t {
 public:
  using host_file_object_t::host_file_object_t;
  // Counts and then passes the call on, so the image is really flushed and can be checked by
  // qemu-img afterwards.
  void Flush() override {
    ++flushes;
    host_file_object_t::Flush();
  }
  int flushes = 0;
};

class one_file_browser_t : public filesys::filesys_browser_t {
 public:
  explicit one_file_browser_t(std::shared_ptr<counting_host_file_t> file) : m_file(std::move(file)) {}
  std::int32_t GetItemKind(const std::wstring&) override { return 2; }
  filesys::filesys_object_ptr_t OpenFile(const std::wstring&) override { return m_file; }
  filesys::filesys_object_ptr_t OpenFileByFullPath(const std::wstring&) override { return m_file; }
  std::wstring GetName() override { return L"One file"; }
  bool IsReadOnly() override { return false; }
  std::shared_ptr<filesys::filesys_browser_i> CloneReadOnly() override { return nullptr; }

 private:
  std::shared_ptr<counting_host_file_t> m_file;
};

TEST(VhdxDiskSlow, TheWriteAfterAGibibyteOfWritesFlushesFirst) {
  testsupport::temp_dir_t dir;
  const std::string image = dir / "image.vhdx";
  const std::uint64_t size = 1100 * kMiB;
  // 1100 MiB are 34.4 blocks of 32 MiB, and the added 1 rounds the map up to 35.
  const vx_detail::CVhdxScheme scheme(std::vector<std::uint8_t>(size / (32 * kMiB) + 1, 0), 32 * kMiB, size, 512, 4096,
                                      vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::dynamic);
  vhdx_image::format_file(image, scheme);
  const auto file = std::make_shared<counting_host_file_t>(util::utf8_to_wstr(image), false);
  {
    CVhdxDisk disk;
    disk.DiskOpen(std::make_shared<one_file_browser_t>(file), util::utf8_to_wstr(image));
    // The open may flush on its own, so the checks compare with the count after it.
    const int atOpen = file->flushes;
    std::string bytes(kMiB, '\0');
    for (std::uint64_t i = 0; i < 1025; ++i) {
      // Changing the first sector is enough to make neighbouring writes differ without filling a
      // MiB for each.
      std::memset(bytes.data(), static_cast<int>(i % 251 + 1), 512);
      disk.DiskWrite(i * kMiB, bytes.data(), static_cast<std::uint32_t>(kMiB));
      // After index 1023, 1024 writes of 1 MiB make exactly 1 GiB and must not have flushed yet.
      // The write with index 1024 finds the limit reached and flushes before its own data.
      if (i == 1023) {
        EXPECT_EQ(file->flushes, atOpen) << "nothing flushed within the first GiB";
      }
    }
    EXPECT_GT(file->flushes, atOpen) << "the 1025th write flushed first";
    const int afterFirst = file->flushes;
    for (std::uint64_t i = 1025; i < 1030; ++i) disk.DiskWrite(i * kMiB, bytes.data(), static_cast<std::uint32_t>(kMiB));
    EXPECT_EQ(file->flushes, afterFirst) << "the count starts again";
  }
  tool_ok("qemu-img check -q " + sh_quote(image));
}

}  // namespace vhdx_disk_test

namespace vhdx_disk_crash_test {

using namespace disklib::vhdx;
using testing::HasSubstr;
using vhdx_image::kMiB;

// Takes writes up to the (dropFrom - 1)-th; later ones are lost as in a
// crash, though each reports success.
class dropping_file_t : public vhdx_test::mem_file_t {
 public:
  using mem_file_t::mem_file_t;
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override {
    // The count starts at 1 and includes the dropped writes: with dropFrom 3, two writes reach the
    // memory and the third is the first one lost. The full length is returned so that the disk
    // carries on as if it had been stored.
    if (++count >= dropFrom) return length;
    return mem_file_t::WriteAt(offset, buffer, length);
  }
  std::uint64_t count = 0;
  // The default is beyond reach, so nothing is dropped.
  std::uint64_t dropFrom = ~0ull;
};

struct crash_run_t {
  std::vector<std::uint8_t> bytes;
  std::uint64_t writes = 0;
  // The number of writes done when the flush between the batches returned; a crash after it must
  // keep the first batch.
  std::uint64_t writesAtFlush = 0;
};

// Two batches of writes into separate ranges, a flush between them, then
// the close; the models after the open, the flush and the close.
const std::vector<std::pair<std::uint64_t, std::uint32_t>> kBatches[2] = {
    {{0, 4096}, {3 * kMiB + 512, 65536}, {5 * kMiB - 4096, 8192}, {7 * kMiB, 512}},
    {{kMiB + 1024, 4096}, {6 * kMiB, 1048576}, {2 * kMiB - 512, 1024}, {4 * kMiB + 4096, 512}}};

// Repeats the same writes on a fresh copy of the image, so that a write number found in the run
// without a crash points to the same step in the runs that drop from there.
crash_run_t run(const std::vector<std::uint8_t>& image, std::uint64_t dropFrom) {
  auto file = std::make_shared<dropping_file_t>(image);
  file->dropFrom = dropFrom;
  crash_run_t result;
  try {
    CVhdxDisk disk;
    disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(file, false), L"crash.vhdx");
    for (int batch = 0; batch < 2; ++batch) {
      for (const auto& [offset, length] : kBatches[batch]) {
        // The first batch writes 0x40 and the second 0x41, the values the models are built with.
        const std::vector<std::uint8_t> bytes(length, static_cast<std::uint8_t>(0x40 + batch));
        disk.DiskWrite(offset, bytes.data(), length);
      }
      if (batch == 0) {
        disk.Flush();
        result.writesAtFlush = file->count;
      }
    }
    // Closing inside the try block catches an error of the close as well. The disk is gone before
    // the counts and bytes are taken below.
    disk.DiskClose();
  } catch (const std::exception&) {
    // What happens after the crash point does not matter.
  }
  result.writes = file->count;
  result.bytes = file->bytes;
  return result;
}

// Each byte may match a different allowed model: of writes not yet flushed some can have arrived
// and others not, so a mix of the states is accepted, but a byte found in none of them is not. The
// first such byte is reported, and an empty string means there is none.
std::string models_differ(const std::string& got, const std::vector<std::string>& allowed) {
  for (std::size_t at = 0; at < got.size(); ++at) {
    bool ok = false;
    for (const auto& model : allowed) ok = ok || model[at] == got[at];
    if (!ok) return "byte " + std::to_string(at) + " is " + std::to_string(static_cast<unsigned char>(got[at]));
  }
  return "";
}

bool has_log(const std::vector<std::uint8_t>& bytes) {
  // The header copies are at 64 and 128 KiB with the sequence number at offset 8; the larger one
  // is current. Its log GUID at offset 48 is zero when there is nothing to replay.
  const std::size_t current =
      vhdx_test::get64(bytes, 65536 + 8) >= vhdx_test::get64(bytes, 131072 + 8) ? 65536 : 131072;
  return !vhdx_guid_t::FromBytes(bytes.data() + current + 48).IsZero();
}

// A dynamic image with data in blocks 0, 1 and 5: the writes allocate the
// others, so the BAT changes go through the log.
struct crash_image_t {
  crash_image_t() {
    std::string initial(8 * kMiB, '\0');
    initial.replace(0, 2 * kMiB, vhdx_disk_test::random_runs(2 * kMiB, 17));
    initial.replace(5 * kMiB, kMiB / 2, vhdx_disk_test::random_runs(kMiB / 2, 18));
    vhdx_disk_test::qemu_image(dir, dir / "image.vhdx", initial, "subformat=dynamic,block_size=1M");
    const std::string file = testsupport::read_file(dir / "image.vhdx");
    image.assign(file.begin(), file.end());
    models.push_back(initial);
    for (const auto& batch : kBatches) {
      // A model starts as a copy of the one before, so the three are the initial state, that after
      // the first batch, and that after both.
      models.push_back(models.back());
      // The copy is already counted in the size: for the first batch it is 2, which gives 0x40,
      // and for the second 3, which gives 0x41, as in the run.
      for (const auto& [offset, length] : batch)
        models.back().replace(offset, length, std::string(length, static_cast<char>(0x40 + models.size() - 2)));
    }
  }
  testsupport::temp_dir_t dir;
  std::vector<std::uint8_t> image;
  std::vector<std::string> models;
};

TEST(VhdxDiskCrash, EveryCrashPointLeavesAnImageThatOpensWithTheWritesOfTheLastFlushOrLater) {
  const crash_image_t c;
  // The run without a crash supplies the number of writes up to the flush and in all, which set
  // the limits of the sweep.
  const crash_run_t whole = run(c.image, ~0ull);
  ASSERT_GT(whole.writesAtFlush, 0u);
  int withLog = 0;
  // One step past the last write drops nothing and covers the complete close.
  for (std::uint64_t dropFrom = 1; dropFrom <= whole.writes + 1; ++dropFrom) {
    const crash_run_t crashed = run(c.image, dropFrom);
    withLog += has_log(crashed.bytes) ? 1 : 0;
    // The last flush that ended before the crash decides the oldest state allowed.
    const std::size_t oldest = dropFrom > whole.writesAtFlush ? (dropFrom > whole.writes ? 2 : 1) : 0;
    const std::vector<std::string> allowed(c.models.begin() + static_cast<std::ptrdiff_t>(oldest), c.models.end());
    for (const bool readOnly : {true, false}) {
      // Each mode gets its own copy of the crashed bytes, since a writable open replays the log
      // into the file.
      auto reopened = std::make_shared<vhdx_test::mem_file_t>(crashed.bytes);
      CVhdxDisk disk;
      try {
        disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(reopened, readOnly), L"crash.vhdx");
      } catch (const std::exception& e) {
        ADD_FAILURE() << "crash at write " << dropFrom << ", read-only " << readOnly << ": " << e.what();
        continue;
      }
      const std::string got = vhdx_disk_test::read_all(disk, kMiB);
      EXPECT_EQ(models_differ(got, allowed), "") << "crash at write " << dropFrom << ", read-only " << readOnly;
      if (readOnly) {
        EXPECT_TRUE(reopened->bytes == crashed.bytes) << "a read-only open replays in memory";
      }
    }
  }
  // Without this the sweep could pass with no replay ever being tried.
  EXPECT_GT(withLog, 0) << "some crash points leave a log to replay";
}

TEST(VhdxDiskCrashSlow, QemuImgReplaysEveryLogLeftAsTheDiskDoes) {
  const crash_image_t c;
  const crash_run_t whole = run(c.image, ~0ull);
  int withLog = 0;
  for (std::uint64_t dropFrom = 1; dropFrom <= whole.writes; ++dropFrom) {
    const crash_run_t crashed = run(c.image, dropFrom);
    // A crash point that leaves no log has nothing for either side to replay.
    if (!has_log(crashed.bytes)) continue;
    ++withLog;
    const std::string theirs = c.dir / "theirs.vhdx";
    const std::string ours = c.dir / "ours.vhdx";
    // Both files start from the same crashed bytes. This one is replayed by a writable open and
    // its close, the other by the repair of qemu-img, and then the two disks are compared.
    testsupport::write_file(ours, std::string(crashed.bytes.begin(), crashed.bytes.end()));
    { vhdx_disk_test::open_disk(ours, false); }
    vhdx_disk_test::tool_ok("qemu-img check -q " + vhdx_disk_test::sh_quote(ours));
    testsupport::write_file(theirs, std::string(crashed.bytes.begin(), crashed.bytes.end()));
    int status = -1;
    const std::string repaired = vhdx_image::tool("qemu-img check -q -r all " + vhdx_disk_test::sh_quote(theirs), &status);
    if (status != 0) {
      // qemu-img extends the file to the log's last file offset only when
      // that offset is not a whole MiB; the replay it did is kept.
      EXPECT_THAT(repaired, HasSubstr("points after end of file")) << "crash at write " << dropFrom;
      std::filesystem::resize_file(theirs, std::filesystem::file_size(ours));
      vhdx_disk_test::tool_ok("qemu-img check -q " + vhdx_disk_test::sh_quote(theirs));
    }
    vhdx_disk_test::tool_ok("qemu-img compare -q " + vhdx_disk_test::sh_quote(theirs) + " " +
                            vhdx_disk_test::sh_quote(ours));
  }
  EXPECT_GT(withLog, 0);
}

}  // namespace vhdx_disk_crash_test

namespace vhdx_disk_log_move_test {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;
using testing::HasSubstr;
using vhdx_image::kMiB;
using vhdx_test::error_of;

constexpr std::uint64_t kOldLog = vhdx_image::kLogAfterTable;
// 204,800 blocks of 1 MiB need a table of 2 MiB, which reaches over the log.
constexpr std::uint64_t kGrown = 200ull * 1024 * kMiB;

using vhdx_image::log_after_table_image;

std::string piece(std::size_t size, char fill) { return std::string(size, fill); }

// The LogOffset of the valid header copy with the larger sequence number.
std::uint64_t log_offset_in_file(const std::vector<std::uint8_t>& bytes) {
  // A copy counts when its CRC-32C over 4096 bytes, taken with the checksum field zeroed, matches
  // the stored one, so a header damaged by a cut write is passed over. The offset stays 0 until a
  // valid copy is found, and 0 is returned when neither is valid.
  std::uint64_t offset = 0, sequence = 0;
  for (std::size_t copy : {65536, 131072}) {
    std::vector<std::uint8_t> image(bytes.begin() + copy, bytes.begin() + copy + 4096);
    const std::uint32_t checksum = vhdx_test::get32(image, 4);
    vhdx_test::put32(image, 4, 0);
    if (vhdx_test::crc32c_bitwise(image.data(), image.size()) != checksum) continue;
    // The first valid copy is taken whatever its number, as a sequence of 0 would not exceed the
    // starting value.
    if (offset == 0 || vhdx_test::get64(image, 8) > sequence) {
      offset = vhdx_test::get64(image, 72);
      sequence = vhdx_test::get64(image, 8);
    }
  }
  return offset;
}

// The raw disk's first 16 MiB after the writes of the test.
std::string expected_head() {
  std::string head(16 * kMiB, '\0');
  head.replace(0, kMiB, piece(kMiB, 'a'));
  head.replace(kMiB + 4096, 65536, piece(65536, 'b'));
  head.replace(10 * kMiB + 512, 8192, piece(8192, 'c'));
  return head;
}

// The log is moved when the table grows over it. A move cut at any write
// leaves the log where the file's header pair names it: the next flush
// writes its entry there, so a crash right after that flush opens with the
// flushed write, at the old size, and qemu-img accepts the image.
TEST(VhdxDiskLogMove, AMoveCutAtAnyWriteLeavesTheLogWhereTheHeaderPairNamesIt) {
  const testsupport::temp_dir_t dir;
  const std::vector<std::uint8_t> image = log_after_table_image(dir);
  const std::string expected = expected_head();
  const std::string a = piece(kMiB, 'a'), b = piece(65536, 'b'), c = piece(8192, 'c');
  // The loop has no upper bound: it ends at the first failing write after which the file's header
  // names a new log place.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n) + " of the resize");
    // Each round starts from the untouched image, so a failure leaves nothing behind for the next
    // one.
    auto file = std::make_shared<vhdx_test::mem_file_t>(image);
    std::vector<std::uint8_t> crashed;
    std::string failure;
    std::uint64_t named = 0;
    {
      CVhdxDisk disk;
      disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(file, false), L"move.vhdx");
      ASSERT_EQ(disk.GetHeader()->GetLogOffset(), kOldLog);
      disk.DiskWrite(0, a.data(), static_cast<std::uint32_t>(a.size()));
      disk.DiskWrite(kMiB + 4096, b.data(), static_cast<std::uint32_t>(b.size()));
      // The flush gives the log its GUID: later entries go where the header
      // names the log, with no header write of their own.
      disk.Flush();
      ASSERT_FALSE(disk.GetHeader()->GetLogGuid().IsZero());
      // writeSizes has one entry per write so far, so this picks the n-th write of the resize. It
      // is set back to 0 right after, so that a single write fails and the later ones go through.
      file->failWrite = file->writeSizes.size() + n;
      failure = error_of([&] { disk.Resize(kGrown); });
      file->failWrite = 0;
      EXPECT_THAT(failure, HasSubstr("injected write failure"));
      // Read from the bytes of the file, not from the disk, as this is where the next open will
      // look for the log.
      named = log_offset_in_file(file->bytes);
      EXPECT_EQ(disk.GetHeader()->GetLogOffset(), named) << "the log in memory and in the file's header";
      disk.DiskWrite(10 * kMiB + 512, c.data(), static_cast<std::uint32_t>(c.size()));
      disk.Flush();
      // Taken before the disk is destroyed: the flushed write to block 10 is here through the log,
      // not through a clean close.
      crashed = file->bytes;
      // What the disk's close would write is not part of the crash.
      file->failWrites = true;
    }

    auto reopened = std::make_shared<vhdx_test::mem_file_t>(crashed);
    {
      CVhdxDisk disk;
      ASSERT_EQ(error_of([&] {
                  disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(reopened, false), L"move.vhdx");
                }),
                "no failure");
      // The resize had failed, so the size must be the 64 MiB from before it.
      EXPECT_EQ(disk.GetDiskSize(), 64 * kMiB);
      std::string head(16 * kMiB, '\x5A');
      disk.DiskRead(0, head.data(), static_cast<std::uint32_t>(head.size()));
      EXPECT_TRUE(head == expected) << "the disk's first 16 MiB differ";
      disk.DiskClose();
    }
    const std::string path = dir / "moved.vhdx";
    testsupport::write_file(path, std::string(reopened->bytes.begin(), reopened->bytes.end()));
    vhdx_disk_test::tool_ok("qemu-img check -q " + vhdx_disk_test::sh_quote(path));
    vhdx_disk_test::tool_ok("qemu-img dd -f vhdx -O raw bs=1M count=16 if=" + vhdx_disk_test::sh_quote(path) +
                            " of=" + vhdx_disk_test::sh_quote(dir / "head.raw"));
    EXPECT_TRUE(testsupport::read_file(dir / "head.raw") == expected) << "qemu-img reads other bytes";
    // Cut no further than the write that names the new place.
    if (named != kOldLog) {
      EXPECT_GE(n, 3u) << "the copy and the first header copy were each cut";
      break;
    }
  }
}

}  // namespace vhdx_disk_log_move_test

namespace vhdx_disk_failed_write_test {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;
using testing::HasSubstr;
using vhdx_image::kMiB;
using vhdx_test::error_of;
using vhdx_disk_log_move_test::piece;

void write(CVhdxDisk& disk, std::uint64_t offset, const std::string& bytes) {
  disk.DiskWrite(offset, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Whether the disk's first 16 MiB are these; one buffer for every read, as
// the sweeps below read the head some thousand times.
bool head_is(CVhdxDisk& disk, const std::string& expected) {
  // The buffer is refilled before each read, so bytes left from an earlier call cannot pass for
  // those of this one.
  static std::string head(16 * kMiB, '\0');
  std::fill(head.begin(), head.end(), '\x5A');
  disk.DiskRead(0, head.data(), static_cast<std::uint32_t>(head.size()));
  return head == expected;
}

// The disk's first 16 MiB as qemu-img reads them, after its check passed,
// and its virtual size; one shell for the three calls.
std::pair<std::string, std::uint64_t> qemu_view(const testsupport::temp_dir_t& dir,
                                                const std::vector<std::uint8_t>& bytes) {
  const std::string path = vhdx_disk_test::sh_quote(dir / "image.vhdx");
  testsupport::write_file(dir / "image.vhdx", std::string(bytes.begin(), bytes.end()));
  // Joined with && so that one exit status stands for all three and a failed check stops the rest.
  // The first call is quiet, and the size is searched for in the JSON that the last one prints.
  const std::string info = vhdx_disk_test::tool_ok(
      "qemu-img check -q " + path + " && qemu-img dd -f vhdx -O raw bs=1M count=16 if=" + path +
      " of=" + vhdx_disk_test::sh_quote(dir / "head.raw") + " && qemu-img info --output=json " + path);
  const std::string field = "\"virtual-size\": ";
  const std::size_t at = info.find(field);
  // The number ends at the first character that is no digit. A missing field gives 0, which
  // matches no size the tests expect.
  const std::uint64_t size = at == std::string::npos ? 0 : std::stoull(info.substr(at + field.size()));
  return {testsupport::read_file(dir / "head.raw"), size};
}

std::string qemu_head(const testsupport::temp_dir_t& dir, const std::vector<std::uint8_t>& bytes) {
  return qemu_view(dir, bytes).first;
}

// A flush whose log entry could not be written leaves the next entry the
// number the failed one had: the sequence the next open replays runs
// without a gap up to the last flush, so no write before it is lost.
TEST(VhdxDiskFailedFlush, AFlushWhoseLogWriteFailedLosesNoWriteOfTheFlushesAfterIt) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "formatted.vhdx";
  vhdx_image::format_file(path, vx_detail::CVhdxScheme(std::vector<std::uint8_t>(64, 0), kMiB, 64 * kMiB, 512, 4096,
                                                       vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::dynamic));
  const std::string formatted = testsupport::read_file(path);
  auto file = std::make_shared<vhdx_test::mem_file_t>(std::vector<std::uint8_t>(formatted.begin(), formatted.end()));
  std::string expected(16 * kMiB, '\0');
  // The three writes go to blocks 0, 3 and 9, none of them allocated yet, so each adds a table
  // change of its own for the log.
  const std::pair<std::uint64_t, std::string> writes[] = {
      {0, piece(kMiB, 'a')}, {3 * kMiB + 4096, piece(65536, 'b')}, {9 * kMiB + 512, piece(8192, 'c')}};
  for (const auto& [offset, bytes] : writes) expected.replace(offset, bytes.size(), bytes);
  std::vector<std::uint8_t> crashed;
  {
    CVhdxDisk disk;
    disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(file, false), L"flush.vhdx");
    write(disk, writes[0].first, writes[0].second);
    disk.Flush();
    write(disk, writes[1].first, writes[1].second);
    // A dynamic image has no sector bitmaps: the flush's first write is its log entry.
    file->failWrite = file->writeSizes.size() + 1;
    EXPECT_THAT(error_of([&] { disk.Flush(); }), HasSubstr("injected write failure"));
    file->failWrite = 0;
    // The second flush failed, so its table change for block 3 must reach the log with this flush,
    // next to the one for block 9.
    write(disk, writes[2].first, writes[2].second);
    disk.Flush();
    EXPECT_TRUE(head_is(disk, expected));
    // The crash is placed right after the third flush; the writes of the disk's destruction are
    // made to fail below and are not in this copy.
    crashed = file->bytes;
    file->failWrites = true;
  }
  auto reopened = std::make_shared<vhdx_test::mem_file_t>(crashed);
  {
    CVhdxDisk disk;
    disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(reopened, false), L"flush.vhdx");
    // The table changes are in the log alone if they were not applied before the crash. A gap in
    // the sequence numbers would end the replay early, and blocks written before it would read as
    // zeroes.
    EXPECT_TRUE(head_is(disk, expected)) << "the disk lost writes the flushes after the failed one had flushed";
    disk.DiskClose();
  }
  // Taken after the close, so qemu-img sees the image with its log already replayed by the disk.
  EXPECT_TRUE(qemu_head(dir, reopened->bytes) == expected) << "qemu-img reads other bytes";
}

// What is done with the disk after the resize failed, before it is opened again.
enum class after_t { close, write_flush_crash, write_flush_close, resize_write_close };

// The name goes into the failure trace; the size, in bytes, decides how far the table grows over
// what follows it.
struct resize_case_t {
  const char* name;
  std::uint64_t grown;
};

// The table of 1 MiB that lies at 3 MiB grows over the log at 4 MiB, and
// with 300 GiB over block 1 at 5 MiB too. A resize that fails at any of its
// writes leaves the disk at its old size or at the new one with every
// structure whole: whatever is done next, an open finds every byte written
// before and after it, qemu-img agrees, and the same resize then succeeds.
// qemu-img looks at every image the sweep leaves when `qemuEveryCase`, else
// (the default run) at those a crash left.
void resize_cut_sweep(const resize_case_t& row, bool qemuEveryCase) {
  const testsupport::temp_dir_t dir;
  const std::vector<std::uint8_t> image = vhdx_disk_log_move_test::log_after_table_image(dir);
  const std::string before = vhdx_disk_log_move_test::expected_head();
  // The state before the third write: the 8192 bytes at 10 MiB + 512 are still zeroes.
  std::string untilC = before;
  untilC.replace(10 * kMiB + 512, 8192, std::string(8192, '\0'));
  const std::string a = piece(kMiB, 'a'), b = piece(65536, 'b'), c = piece(8192, 'c');
  bool succeeded = false;
  // The sweep ends with the first n beyond the number of writes of the resize. The inner loop
  // still runs its four cases for that n, so a resize without a failure is covered too.
  for (std::size_t n = 1; !succeeded; ++n) {
    for (const after_t after :
         {after_t::close, after_t::write_flush_crash, after_t::write_flush_close, after_t::resize_write_close}) {
      SCOPED_TRACE(std::string(row.name) + ", failing write " + std::to_string(n) + " of the resize, then " +
                   (after == after_t::close                ? "a close"
                    : after == after_t::write_flush_crash ? "a write, a flush and a crash"
                    : after == after_t::write_flush_close ? "a write, a flush and a close"
                                                           : "the resize again, a write and a close"));
      auto file = std::make_shared<vhdx_test::mem_file_t>(image);
      // The case that closes at once skips the third write and so expects zeroes in its place.
      const std::string& expected = after == after_t::close ? untilC : before;
      {
        CVhdxDisk disk;
        disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(file, false), L"grow.vhdx");
        write(disk, 0, a);
        write(disk, kMiB + 4096, b);
        disk.Flush();
        file->failWrite = file->writeSizes.size() + n;
        const std::string failure = error_of([&] { disk.Resize(row.grown); });
        file->failWrite = 0;
        // No write was left to fail, so the resize went through; the failure is cleared above, so
        // it cannot hit a later write.
        if (failure == "no failure") {
          succeeded = true;
        } else {
          EXPECT_THAT(failure, HasSubstr("injected write failure"));
        }
        const std::uint64_t size = disk.GetDiskSize();
        // Both sizes are right: it depends on whether the cut came before or after the new size
        // took effect. A size in between is not allowed.
        EXPECT_TRUE(size == 64 * kMiB || size == row.grown) << size;
        EXPECT_TRUE(head_is(disk, untilC)) << "the disk reads other bytes right after the resize";
        // The retry runs on the same disk object, so what the failed resize left in memory must be
        // fit to start from again.
        if (after == after_t::resize_write_close) {
          EXPECT_EQ(error_of([&] { disk.Resize(row.grown); }), "no failure") << "the same resize on the same disk";
          EXPECT_EQ(disk.GetDiskSize(), row.grown);
        }
        if (after != after_t::close) {
          write(disk, 10 * kMiB + 512, c);
          disk.Flush();
        }
        // What the disk's close would write is not part of a crash.
        if (after == after_t::write_flush_crash)
          file->failWrites = true;
        else
          disk.DiskClose();
      }

      // The disk using the old file is gone, so its bytes can be moved instead of copied, which
      // counts in a sweep of this length.
      auto reopened = std::make_shared<vhdx_test::mem_file_t>(std::move(file->bytes));
      {
        CVhdxDisk disk;
        ASSERT_EQ(error_of([&] {
                    disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(reopened, false), L"grow.vhdx");
                  }),
                  "no failure");
        const std::uint64_t size = disk.GetDiskSize();
        if (after == after_t::resize_write_close) {
          EXPECT_EQ(size, row.grown);
        } else {
          // After the reopen the size may be either one, as the failed resize may or may not have
          // got far enough.
          EXPECT_TRUE(size == 64 * kMiB || size == row.grown) << size;
        }
        EXPECT_TRUE(head_is(disk, expected)) << "the disk's first 16 MiB differ after the reopen";
        disk.DiskClose();
      }
      const bool qemu = qemuEveryCase || after == after_t::write_flush_crash;
      if (qemu) {
        const auto [head, size] = qemu_view(dir, reopened->bytes);
        EXPECT_TRUE(head == expected) << "qemu-img reads other bytes";
        EXPECT_TRUE(size == 64 * kMiB || size == row.grown) << size;
      }
      {
        // The disk is opened once more on the file the last close left. If it is already at the
        // new size, the resize is to an equal size and must succeed as well.
        CVhdxDisk disk;
        disk.DiskOpen(std::make_shared<vhdx_disk_test::mem_browser_t>(reopened, false), L"grow.vhdx");
        EXPECT_EQ(error_of([&] { disk.Resize(row.grown); }), "no failure") << "the same resize again";
        EXPECT_EQ(disk.GetDiskSize(), row.grown);
        EXPECT_TRUE(head_is(disk, expected)) << "the disk's first 16 MiB differ after the second resize";
        disk.DiskClose();
      }
      if (qemuEveryCase) {
        const auto [head, size] = qemu_view(dir, reopened->bytes);
        EXPECT_TRUE(head == expected) << "qemu-img reads other bytes after the second resize";
        EXPECT_EQ(size, row.grown);
      }
    }
  }
}

const resize_case_t kOverTheLog{"a table grown over the log", 200ull * 1024 * kMiB};
// 300 GiB are 307,200 blocks of 1 MiB; at 8 bytes each that is over 2 MiB, so the table takes 3
// MiB and reaches from 3 to 6 MiB, over the log and block 1. For 200 GiB it ends at 5 MiB, just
// before that block.
const resize_case_t kOverTheLogAndABlock{"a table grown over the log and a block", 300ull * 1024 * kMiB};

TEST(VhdxDiskResizeCut, ATableGrowingOverTheLogCutAtAnyWriteKeepsEveryWrite) { resize_cut_sweep(kOverTheLog, false); }

TEST(VhdxDiskResizeCut, ATableGrowingOverTheLogAndABlockCutAtAnyWriteKeepsEveryWrite) {
  resize_cut_sweep(kOverTheLogAndABlock, false);
}

// Here qemu-img looks at the image after the reopen and again after the second resize, in all four
// cases of both sizes.
TEST(VhdxDiskResizeCutSlow, QemuImgAcceptsEveryImageACutResizeLeavesAndTheResizeAfterIt) {
  resize_cut_sweep(kOverTheLog, true);
  resize_cut_sweep(kOverTheLogAndABlock, true);
}

}  // namespace vhdx_disk_failed_write_test
