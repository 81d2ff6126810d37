// SPDX-License-Identifier: GPL-3.0-or-later
// Stored blocks written past the system's cache (Linux): which writes go direct, what a refusal or
// a failure of the file system does, and that readers and the file's bytes cannot tell.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_direct_writes.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"
#include "tests/StgLib/shared/stgfile/direct_writes_watch.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::shared {
namespace {

using stgtest::direct_writes_watch_t;
using range_t = direct_writes_watch_t::range_t;

constexpr std::uint64_t kAlign = 4096;
constexpr const char kCacheLine[] = "are written through the system's cache";

// A buffer on a kAlign boundary, freed with the test; aligned_alloc takes whole multiples of the
// alignment only.
struct aligned_buffer_t {
  explicit aligned_buffer_t(std::size_t size)
      : data(static_cast<char*>(std::aligned_alloc(kAlign, (size + kAlign - 1) / kAlign * kAlign))) {}
  ~aligned_buffer_t() { std::free(data); }
  char* data;
};

std::shared_ptr<CHtStgFile> open_direct(const std::string& path) {
  const auto file = std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenReadWrite(path));
  file->EnableDirectBlockWrites();
  return file;
}

// The file's bytes after `bytes` were written at `offset` of an empty file.
std::string written_at(std::uint64_t offset, const std::string& bytes) {
  return std::string(static_cast<std::size_t>(offset), '\0') + bytes;
}

class DirectBlockWritesTest : public testing::Test {
 protected:
  testsupport::temp_dir_t dir;
};

// The aligned front of a block goes direct and the rest through the cache; whatever goes where,
// the file holds the block's bytes. Metadata (Write) and a file that was not asked for direct
// writes never go direct.
TEST_F(DirectBlockWritesTest, OnlyTheAlignedFrontOfABlockGoesPastTheCache) {
  const struct {
    const char* name;
    std::uint64_t offset, size, shift;
    bool block, enabled;
    std::vector<range_t> direct, buffered;
  } cases[] = {
      {"aligned", 8192, 16384, 0, true, true, {{8192, 16384}}, {}},
      {"unaligned offset", 8192 + 512, 8192, 0, true, true, {}, {{8704, 8192}}},
      {"unaligned length", 8192, 8192 + 100, 0, true, true, {{8192, 8192}}, {{16384, 100}}},
      {"unaligned buffer", 8192, 8192, 16, true, true, {}, {{8192, 8192}}},
      {"shorter than the alignment", 8192, 100, 0, true, true, {}, {{8192, 100}}},
      {"metadata", 8192, 8192, 0, false, true, {}, {{8192, 8192}}},
      {"direct writes not enabled", 8192, 8192, 0, true, false, {}, {{8192, 8192}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "d.ksf";
    testsupport::write_file(path, "");
    direct_writes_watch_t watch;
    watch.SetAlignment(kAlign, kAlign);
    const auto file =
        c.enabled ? open_direct(path) : std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenReadWrite(path));
    aligned_buffer_t buffer(static_cast<std::size_t>(c.size + c.shift));
    const std::string bytes = testsupport::pattern_bytes(static_cast<std::size_t>(c.size), 3);
    std::memcpy(buffer.data + c.shift, bytes.data(), bytes.size());
    if (c.block)
      file->WriteBlockData(c.offset, buffer.data + c.shift, c.size);
    else
      file->Write(c.offset, buffer.data + c.shift, c.size);
    EXPECT_EQ(watch.DirectWrites(), c.direct);
    EXPECT_EQ(watch.BufferedWrites(), c.buffered);
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), written_at(c.offset, bytes)));
  }
}

// Where the file system does not tell its alignment, pages are the unit. A direct write cut short
// goes on direct from where it stopped while that is aligned, and the rest goes through the cache
// once it is not.
TEST_F(DirectBlockWritesTest, UntoldAlignmentIsAPageAndAShortDirectWriteEndsThroughTheCache) {
  const struct {
    const char* name;
    std::uint64_t offset, size, shortTo;
    std::vector<range_t> direct, buffered;
  } cases[] = {
      {"512-aligned only", 512, 4096, 0, {}, {{512, 4096}}},
      {"page-aligned", 4096, 8192, 0, {{4096, 8192}}, {}},
      {"cut short on a page", 4096, 12288, 4096, {{4096, 12288}, {8192, 8192}}, {}},
      {"cut short off a page", 4096, 12288, 5000, {{4096, 12288}}, {{9096, 7288}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "u.ksf";
    testsupport::write_file(path, "");
    direct_writes_watch_t watch;
    watch.SetAlignmentUntold();
    watch.ShortenFirstWriteTo(c.shortTo);
    const auto file = open_direct(path);
    aligned_buffer_t buffer(static_cast<std::size_t>(c.size));
    const std::string bytes = testsupport::pattern_bytes(static_cast<std::size_t>(c.size), 5);
    std::memcpy(buffer.data, bytes.data(), bytes.size());
    file->WriteBlockData(c.offset, buffer.data, c.size);
    EXPECT_EQ(watch.DirectWrites(), c.direct);
    EXPECT_EQ(watch.BufferedWrites(), c.buffered);
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), written_at(c.offset, bytes)));
  }
}

// A file system that takes no direct writes (no such descriptor: EINVAL, as tmpfs long answered;
// an alignment of 0; EINVAL from the write itself) gets this block and every later one through the
// cache, asked once and logged once, and the file holds every block.
TEST_F(DirectBlockWritesTest, AFileSystemThatRefusesIsAskedOnceAndGetsEveryBlockThroughTheCache) {
  const struct {
    const char* name;
    direct_writes_watch_t::refusal_t refusal;
    int reopens, directWrites;
  } cases[] = {
      {"no direct descriptor", direct_writes_watch_t::refusal_t::kReopen, 1, 0},
      {"alignment 0", direct_writes_watch_t::refusal_t::kAlignmentZero, 0, 0},
      {"the write refused", direct_writes_watch_t::refusal_t::kWrite, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "r.ksf";
    testsupport::write_file(path, "");
    log_capture_t log;
    direct_writes_watch_t watch;
    watch.SetAlignment(kAlign, kAlign);
    watch.Refuse(c.refusal);
    const auto file = open_direct(path);
    aligned_buffer_t buffer(3 * kAlign);
    std::string expected;
    for (int block = 0; block < 3; ++block) {
      const std::string bytes = testsupport::pattern_bytes(kAlign, block);
      std::memcpy(buffer.data + block * kAlign, bytes.data(), kAlign);
      file->WriteBlockData(block * kAlign, buffer.data + block * kAlign, kAlign);
      expected += bytes;
    }
    EXPECT_EQ(watch.Reopens(), c.reopens);
    EXPECT_EQ(watch.DirectWrites().size(), static_cast<std::size_t>(c.directWrites));
    EXPECT_EQ(watch.BufferedWrites(), (std::vector<range_t>{{0, kAlign}, {kAlign, kAlign}, {2 * kAlign, kAlign}}));
    EXPECT_EQ(stgtest::count_of(log.text(), kCacheLine), 1u) << log.text();
    EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), expected));
  }
}

// A direct write the medium fails fails the block's write with the system's error, as a buffered
// write would; it is no refusal, so the next block goes direct again.
TEST_F(DirectBlockWritesTest, AFailedDirectWriteFailsTheBlocksWriteWithTheSystemsError) {
  for (const int error : {EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    const std::string path = dir / "f.ksf";
    testsupport::write_file(path, "");
    direct_writes_watch_t watch;
    watch.SetAlignment(kAlign, kAlign);
    watch.FailFirstWriteWith(error);
    const auto file = open_direct(path);
    aligned_buffer_t buffer(kAlign);
    std::memset(buffer.data, 'b', kAlign);
    int caught = 0;
    try {
      file->WriteBlockData(0, buffer.data, kAlign);
    } catch (const posix::errno_exc_t& e) {
      caught = e.get_errno();
      EXPECT_THAT(e.what(), testing::HasSubstr("POSIX: Failed to write data to the file [" + path + "]."));
      EXPECT_THAT(e.what(), testing::HasSubstr(posix::errno_exc_t(error).what()));
    }
    EXPECT_EQ(caught, error);
    EXPECT_TRUE(watch.BufferedWrites().empty()) << "a failed block is not written again through the cache";
    file->WriteBlockData(kAlign, buffer.data, kAlign);
    EXPECT_EQ(watch.DirectWrites(), (std::vector<range_t>{{0, kAlign}, {kAlign, kAlign}}));
  }
}

// With the system's own direct writes: a block read back at once, through the file, its data
// source or another descriptor, has the new bytes, also where the cache held the old ones and
// where buffered bytes share its page; the file then holds exactly what was written.
TEST_F(DirectBlockWritesTest, ABlockReadBackRightAfterItsDirectWriteHasTheNewBytes) {
  const std::string path = dir / "c.ksf";
  testsupport::write_file(path, "");
  direct_writes_watch_t watch;
  watch.UseTheSystem();
  const auto file = open_direct(path);
  const direct_alignment_t alignment = stgtest::system_direct_alignment(path);
  if (alignment.offset == 0) GTEST_SKIP() << "the file system of " << path << " takes no direct writes";
  const std::uint64_t a = std::max<std::uint64_t>(alignment.offset, alignment.memory);

  std::string model = testsupport::pattern_bytes(static_cast<std::size_t>(32 * a), 1);
  file->Write(0, model.data(), model.size());
  std::string cached(model.size(), '\0');
  file->Read(0, cached.data(), cached.size());  // the old bytes in the cache

  aligned_buffer_t buffer(static_cast<std::size_t>(4 * a));
  const auto block = [&](std::uint64_t offset, std::uint64_t size, int seed) {
    const std::string bytes = testsupport::pattern_bytes(static_cast<std::size_t>(size), seed);
    std::memcpy(buffer.data, bytes.data(), bytes.size());
    file->WriteBlockData(offset, buffer.data, size);
    if (model.size() < offset + size) model.resize(static_cast<std::size_t>(offset + size), '\0');
    model.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
  };
  const auto buffered = [&](std::uint64_t offset, const std::string& bytes) {
    file->Write(offset, bytes.data(), bytes.size());
    if (model.size() < offset + bytes.size()) model.resize(static_cast<std::size_t>(offset + bytes.size()), '\0');
    model.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
  };
  block(4 * a, 4 * a, 2);        // over cached old bytes
  buffered(8 * a, "metadata");   // dirty bytes right after it, maybe in its page
  block(9 * a, 2 * a, 3);        // the next block beside them
  buffered(11 * a + 7, "more");  // and past it
  block(32 * a, 3 * a, 4);       // appended past the end
  block(35 * a, 4 * a, 5);

  const auto check = [&](const std::string& where,
                         const std::function<void(std::uint64_t, char*, std::uint64_t)>& read) {
    SCOPED_TRACE(where);
    std::string back(model.size(), '\0');
    read(0, back.data(), back.size());
    EXPECT_TRUE(testsupport::same_bytes(back, model));
  };
  check("the file", [&](std::uint64_t o, char* b, std::uint64_t n) { file->Read(o, b, n); });
  std::uint64_t ignoredOffset = 0, ignoredSize = 0;
  const auto source = std::dynamic_pointer_cast<CHtStgDataSource>(file->GetDataSource(ignoredOffset, ignoredSize));
  ASSERT_TRUE(source);
  check("its data source", [&](std::uint64_t o, char* b, std::uint64_t n) { source->Read(o, b, n); });
  check("another descriptor", [&](std::uint64_t o, char* b, std::uint64_t n) {
    const auto other = hostio::OpenRead(path);
    ASSERT_EQ(hostio::ReadAt(*other, o, b, n), n);
  });
  EXPECT_EQ(file->GetFileSize(), model.size());
  EXPECT_EQ(watch.DirectWrites().size(), 4u) << "every block went direct";
  file->Flush();
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), model));
}

}  // namespace
}  // namespace stglib::shared
