// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stglib::shared {
namespace {

// Records what the interface's own operations call on the file.
class recording_file_t : public IStgFile {
 public:
  // Holds a copy of the data, since the caller's buffer need not outlive the call to Write and the
  // tests look at it only afterwards.
  struct write_t {
    std::uint64_t offset;
    std::vector<char> bytes;
    bool nullBuffer;
  };

  void Read(std::uint64_t, void*, std::uint64_t) override {}
  void ReadAsync(std::uint64_t, void*, std::uint64_t, const std::shared_ptr<io::disk::IAsyncIoTask>&) override {}
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override { return 0; }
  // Both ends of the copied range come from the one pointer, so a size of 0 gives an empty vector
  // and still adds an entry to the list.
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    const char* bytes = static_cast<const char*>(buffer);
    writes.push_back({offset, std::vector<char>(bytes, bytes + size), buffer == nullptr});
  }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {}
  void Flush() override { ++flushes; }
  std::string GetPathText() override { return "/data/a.ksf"; }
  // Differs from the text of GetPathText on purpose: the extent path test can tell which of the
  // two GetStgExtentPath takes its answer from.
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath("nfs3://srv/a.ksf"); }
  void Truncate(std::uint64_t) override {}
  std::uint32_t GetStgVersion() override { return 5; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return true; }
  bool IsWholeBankWriteRequired() override { return false; }
  bool IsBlockCloningAvailable() override { return false; }

  std::vector<write_t> writes;
  int flushes = 0;
};

// For offset 4096 and size 5 the list must hold a single entry with five zero bytes; a fill split
// into several writes would fail the count.
TEST(StgFileTest, WriteZeroesWritesThatManyZeroBytesInOneWrite) {
  recording_file_t file;
  file.WriteZeroes(4096, 5);
  ASSERT_EQ(file.writes.size(), 1u);
  EXPECT_EQ(file.writes[0].offset, 4096u);
  EXPECT_TRUE(testsupport::same_bytes(file.writes[0].bytes, std::vector<char>(5, 0)));
}

// A size of 0 is not skipped: Write is still called once, at offset 77 with no bytes.
TEST(StgFileTest, WriteZeroesOfNothingStillWritesZeroBytesAtTheOffset) {
  recording_file_t file;
  file.WriteZeroes(77, 0);
  ASSERT_EQ(file.writes.size(), 1u);
  EXPECT_EQ(file.writes[0].offset, 77u);
  EXPECT_TRUE(file.writes[0].bytes.empty());
}

// The recording file overrides neither Sync nor GetStgExtentPath, so this checks the interface's
// own versions, which go through Flush and GetStgPath.
TEST(StgFileTest, SyncFlushesAndTheExtentPathIsTheStoragePath) {
  recording_file_t file;
  file.Sync();
  EXPECT_EQ(file.flushes, 1);
  EXPECT_EQ(file.GetStgExtentPath().ToString(), "nfs3://srv/a.ksf");
}

// Overrides GetPathText alone; the ToString the test calls has to get its text from there.
class named_source_t : public io::stg::IStgDataSource {
 public:
  std::string GetPathText() const override { return "HostFS:///data/a.ksf"; }
};

// The block keeps the source through its storagePath pointer. ToString must give the source's text
// through that pointer, and the cast must lead back to the data source interface.
TEST(StgFileTest, ADataSourceIsTheStoragePathOfASyntheticBlock) {
  io::block::SDataBlockSource extent;
  extent.storagePath = std::make_shared<named_source_t>();
  EXPECT_EQ(extent.storagePath->ToString(), "HostFS:///data/a.ksf");
  const auto source = std::dynamic_pointer_cast<io::stg::IStgDataSource>(extent.storagePath);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->GetPathText(), "HostFS:///data/a.ksf");
}

}  // namespace
}  // namespace stglib::shared
