// SPDX-License-Identifier: GPL-3.0-or-later
// The restored file's holes, seen through SEEK_DATA and its allocated blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fs/seq_fileblocks_writer_fixture.h"

namespace seq_fileblocks_writer_test {

bool RangeIsHole(int fd, std::uint64_t begin, std::uint64_t end) {
  const off_t data = lseek(fd, static_cast<off_t>(begin), SEEK_DATA);
  // No data at or after begin, or the next data starts at or after end.
  return data < 0 || static_cast<std::uint64_t>(data) >= end;
}

// A 10 MiB source cut into 1 MiB areas by the basic reader; areas 2 to 5 and
// 9 come as sparse fillers. The target is created as the restore creates it.
TEST_F(SeqFileBlocksWriter, RestoresAreasAndFillersIntoAFileWithHoles) {
  testsupport::temp_dir_t dir;
  const std::uint64_t size = 10 * kMiB;
  std::string source = Pattern(size);
  auto reader = io::area::baseimpl::CreateBasicAreaReaderFromMemory(kMiB, source.data(), size);

  fslib::hostfs::hostfs_operations_t fs;
  const std::string target = dir / "restored.bin";
  auto writer = std::make_shared<fslib::seq_fileblocks_writer_t>(fs.CreateNewFile(target, size, true));
  std::string expected = source;
  std::uint64_t index = 0;
  while (io::area::area_ptr_t area = reader->ReadArea()) {
    const bool sparse = (index >= 2 && index <= 5) || index == 9;
    if (sparse) {
      std::memset(expected.data() + area->GetOffset(), 0, area->GetLength());
      if (index == 2) {
        writer->ProcessArea(io::area::CFillerArea::CreateSparseShared(index, 2 * kMiB, 4 * kMiB, kMiB, {}));
      } else if (index == 9) {
        writer->ProcessArea(io::area::CFillerArea::CreateSparseShared(index, 9 * kMiB, kMiB, kMiB, {}));
      }
    } else {
      writer->ProcessArea(area);
    }
    ++index;
  }
  EXPECT_EQ(writer->GetWritePosition(), size);
  writer->Finalize(nullptr);
  writer.reset();

  testsupport::write_file(dir / "expected.bin", expected);
  int status = -1;
  testsupport::run("cmp '" + dir / "expected.bin" + "' '" + target + "'", &status);
  EXPECT_EQ(status, 0) << "the restored file equals the source with zeros over the sparse runs";

  const int fd = open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(RangeIsHole(fd, 2 * kMiB, 6 * kMiB)) << "the 4 MiB filler run stays a hole";
  EXPECT_TRUE(RangeIsHole(fd, 9 * kMiB, 10 * kMiB)) << "a run ending exactly at the file's size is a hole too";
  EXPECT_FALSE(RangeIsHole(fd, 6 * kMiB, 9 * kMiB)) << "data blocks are data";
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  close(fd);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), size);
  EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, 5 * kMiB + 64 * 1024) << "holes hold no blocks";
}

}  // namespace seq_fileblocks_writer_test
