// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/host/background_sync.h"
#include "fs/host/hostfs_file_item.h"
#include "fs/host/hostfs_file_rstream.h"
#include "fs/host/hostfs_file_wstream.h"
#include "fs/host/writeback_window.h"
#include "logging/log.h"
#include "logging/memory_log_file.h"
#include "tests/support/exception_text.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

// POSIX facts of the host streams: holes, links, the lock and the page cache.
namespace {

using fslib::hostfs::hostfs_file_item_t;
using fslib::hostfs::hostfs_file_rstream_t;
using fslib::hostfs::hostfs_file_wstream_t;
using testing::HasSubstr;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

using testsupport::what_of;

struct file_facts_t {
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;
};


file_facts_t Facts(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return {static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_blocks) * 512};
}


bool RangeIsHole(const std::string& path, std::uint64_t begin, std::uint64_t end) {
  const int fd = open(path.c_str(), O_RDONLY);
  const off_t data = lseek(fd, static_cast<off_t>(begin), SEEK_DATA);
  close(fd);
  return data < 0 || static_cast<std::uint64_t>(data) >= end;
}


// 10 MiB created, then a 4 MiB run, 2 MiB of data and a 4 MiB run ending
// exactly at the created size.
TEST(HostFsWriteStream, SparseRunsInsideTheCreatedSizeStayHoles) {
  temp_dir_t dir;
  const std::string path = dir / "f";
  auto stream = hostfs_file_wstream_t::CreateNew(path, 10 * kMiB, true, false);
  EXPECT_EQ(stream->WriteZeroes(4 * kMiB), 4 * kMiB);
  const std::string data(2 * kMiB, 'd');
  EXPECT_EQ(stream->Write(data.data(), data.size()), data.size());
  EXPECT_EQ(stream->WriteZeroes(4 * kMiB), 4 * kMiB);
  EXPECT_EQ(stream->GetPosition(), 10 * kMiB);
  EXPECT_EQ(stream->GetZeroBufferSize(), 0u) << "no zero byte was written";
  stream->Close(nullptr);
  stream.reset();

  EXPECT_EQ(read_file(path), std::string(4 * kMiB, '\0') + data + std::string(4 * kMiB, '\0'));
  EXPECT_EQ(Facts(path).size, 10 * kMiB);
  EXPECT_TRUE(RangeIsHole(path, 0, 4 * kMiB));
  EXPECT_TRUE(RangeIsHole(path, 6 * kMiB, 10 * kMiB));
  EXPECT_FALSE(RangeIsHole(path, 4 * kMiB, 6 * kMiB));
  EXPECT_LE(Facts(path).allocated, 2 * kMiB + 64 * 1024);
}


// A long trailing run past the created size extends the file with ftruncate:
// neither gigabytes of zero buffer nor gigabytes of writes.
TEST(HostFsWriteStream, ALongRunPastTheEndExtendsWithoutABigBuffer) {
  temp_dir_t dir;
  const std::string path = dir / "f";
  auto stream = hostfs_file_wstream_t::CreateNew(path, 0, true, false);
  stream->Write("x", 1);
  EXPECT_EQ(stream->WriteZeroes(8 * kGiB), 8 * kGiB);
  stream->Write("y", 1);
  EXPECT_LE(stream->GetZeroBufferSize(), hostfs_file_wstream_t::kZeroChunk);
  stream->Close(nullptr);
  const file_facts_t facts = Facts(path);
  EXPECT_EQ(facts.size, 8 * kGiB + 2);
  EXPECT_LT(facts.allocated, kMiB);
  const int fd = open(path.c_str(), O_RDONLY);
  char last = 0;
  EXPECT_EQ(pread(fd, &last, 1, static_cast<off_t>(8 * kGiB + 1)), 1);
  close(fd);
  EXPECT_EQ(last, 'y');
}


TEST(HostFsWriteStream, NeverCreatesThroughADanglingLink) {
  temp_dir_t dir;
  const std::string link = dir / "link";
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), link.c_str()), 0);
  EXPECT_THROW(hostfs_file_wstream_t::CreateNew(link, 4, false, false), exc::CAlreadyExistsExc);
  hostfs_file_wstream_t::CreateNew(link, 4, true, false)->Close(nullptr);
  EXPECT_FALSE(testsupport::exists(dir / "elsewhere"));
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}


// Runs an action once, when the log line naming the new file's creation is written: what
// another process could do between the check for an existing target and its creation.
class on_create_line_t : public logging::receiver::memory_log_file_t {
 public:
  explicit on_create_line_t(std::function<void()> action) : m_action(std::move(action)) {}
  void write(const std::string& text) override {
    memory_log_file_t::write(text);
    if (m_action && text.find("Creating new file [") != std::string::npos) std::exchange(m_action, nullptr)();
  }

 private:
  std::function<void()> m_action;
};


class planted_t {
 public:
  explicit planted_t(std::function<void()> action)
      : m_receiver(std::make_shared<on_create_line_t>(std::move(action))),
        m_previous(logging::get_process_log()->get_receiver()) {
    logging::get_process_log()->set_receiver(m_receiver);
  }
  ~planted_t() { logging::get_process_log()->set_receiver(m_previous); }

 private:
  std::shared_ptr<on_create_line_t> m_receiver;
  std::shared_ptr<logging::receiver::log_file_t> m_previous;
};


TEST(HostFsWriteStream, ALinkPlantedAfterTheCheckIsNeverFollowed) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    temp_dir_t dir;
    const std::string victim = dir / "victim";
    const std::string target = dir / "restored";
    write_file(victim, "precious");
    if (existed) write_file(target, "old");
    {
      planted_t plant([&] { ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0); });
      EXPECT_THAT(what_of([&] { hostfs_file_wstream_t::CreateNew(target, 4, true, false); }),
                  HasSubstr("Failed to create file [" + target + "]."));
    }
    EXPECT_EQ(read_file(victim), "precious") << "the link's target is neither cut nor written";
  }
}


// A restore onto a device, pipe or socket must not remove it and leave a plain file in its place
// (a restore into /dev/null replaced the machine's /dev/null): replacing and reusing both refuse.
TEST(HostFsWriteStream, ATargetThatIsAPipeIsNeitherReplacedNorReused) {
  temp_dir_t dir;
  const std::string target = dir / "pipe";
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  for (const bool reuse : {false, true}) {
    EXPECT_THAT(what_of([&] { hostfs_file_wstream_t::CreateNew(target, 4, true, reuse); }),
                testing::HasSubstr("[" + target + "] exists and is a device, pipe or socket: it is left as it is."));
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode)) << reuse;
  }
}

TEST(HostFsWriteStream, ReusingTheTargetRefusesALinkThere) {
  temp_dir_t dir;
  const std::string victim = dir / "victim";
  const std::string target = dir / "restored";
  write_file(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
  EXPECT_THAT(what_of([&] { hostfs_file_wstream_t::CreateNew(target, 4, true, true); }),
              HasSubstr("Failed to create file [" + target + "]."));
  EXPECT_EQ(read_file(victim), "precious");
}


// Pages of [offset, offset + length) of the file still dirty, or nothing where the system cannot
// tell (the call is newer than some kernels).
std::optional<std::uint64_t> DirtyPages(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  struct {
    std::uint64_t offset, length;
  } range{offset, length};
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
  } stat{};
  constexpr long kCachestat = 451;
  const int fd = open(path.c_str(), O_RDONLY);
  const long result = syscall(kCachestat, fd, &range, &stat, 0);
  close(fd);
  if (result != 0) return std::nullopt;
  return stat.dirty;
}


// A restored file is synced when it closes: the windows written before are already on their way
// to the disk, so that sync does not start all the writing at the end.
TEST(HostFsWriteStream, WrittenWindowsAreHandedToTheDiskBeforeClose) {
  temp_dir_t dir;
  const std::string path = dir / "f";
  auto stream = hostfs_file_wstream_t::CreateNew(path, 0, true, false);
  const std::string piece(kMiB, 'x');
  constexpr std::uint64_t kWindow = hostfs_file_wstream_t::kWritebackWindow;
  // Two whole windows and half of a third.
  for (std::uint64_t written = 0; written < 2 * kWindow + kWindow / 2; written += kMiB)
    stream->Write(piece.data(), piece.size());
  const auto dirty = DirtyPages(path, 0, 2 * kWindow);
  if (!dirty) GTEST_SKIP() << "the system cannot tell the dirty pages of a file";
  EXPECT_EQ(*dirty, 0u);
  stream->Close(nullptr);
  EXPECT_EQ(Facts(path).size, 2 * kWindow + kWindow / 2);
}


// The lock is taken against other processes and against other opens in
// this one; a refused lock fails the open.
TEST(HostFsReadStream, OpenWithoutWriteShareHoldsTheLockOrFails) {
  temp_dir_t dir;
  const std::string path = dir / "f";
  write_file(path, "locked content");
  const std::string probe = "flock -n '" + path + "' true";
  {
    hostfs_file_rstream_t first(path, true);
    EXPECT_TRUE(first.IsLocked());
    int status = 0;
    testsupport::run(probe, &status);
    EXPECT_NE(status, 0) << "flock -n from another process fails while the stream lives";
    const std::string text = what_of([&] { hostfs_file_rstream_t second(path, true); });
    EXPECT_THAT(text, HasSubstr("File [" + path + "] is locked."));
    EXPECT_THAT(text, HasSubstr("Failed to open file [" + path + "] for reading."));
    hostfs_file_rstream_t plain(path);
    char buffer[6] = {};
    EXPECT_EQ(plain.Read(buffer, 6), 6u);
    first.Close();
    testsupport::run(probe, &status);
    EXPECT_NE(status, 0) << "the lock outlives Close";
  }
  int status = -1;
  testsupport::run(probe, &status);
  EXPECT_EQ(status, 0) << "the lock goes with the stream";

  testsupport::lock_holder_t holder(path);
  ASSERT_TRUE(holder.locked());
  EXPECT_THAT(what_of([&] { hostfs_file_rstream_t locked(path, true); }), HasSubstr("File [" + path + "] is locked."));
}


TEST(HostFsFileItem, ZeroRunsOverAndPastTheEndUseABoundedBuffer) {
  temp_dir_t dir;
  write_file(dir / "f", std::string(3 * kMiB, 'o'));
  auto item = hostfs_file_item_t::Open4Write(dir / "f");
  item->Seek(kMiB);
  item->Write({4 * kGiB, nullptr, 0, fslib::WriteZeroes});
  EXPECT_EQ(item->GetPosition(), kMiB + 4 * kGiB);
  EXPECT_EQ(item->GetSize(), kMiB + 4 * kGiB);
  EXPECT_LE(item->GetZeroBufferSize(), hostfs_file_item_t::kZeroChunk);
  EXPECT_LT(Facts(dir / "f").allocated, 8 * kMiB);
  item->SetSize(2 * kMiB);
  item.reset();
  EXPECT_EQ(read_file(dir / "f"), std::string(kMiB, 'o') + std::string(kMiB, '\0'));
}


}  // namespace
