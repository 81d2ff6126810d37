// SPDX-License-Identifier: GPL-3.0-or-later
// A backup's storage whose stored blocks went past the system's cache (Linux): the same file as one
// written through it, read back whole; the factory asks for direct writes only where a backup
// writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_size_tracked_file.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "compression/digest_calc.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/StgLib/shared/stgfile/direct_writes_watch.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace stglib {
namespace {

using rectest::kBlock;

// Writes every call to the first file and repeats each change in the second: what the storage
// writes direct into one, the other gets through the cache.
class tee_file_t : public shared::CStgFileForwarder {
 public:
  tee_file_t(std::shared_ptr<shared::IStgFile> first, std::shared_ptr<shared::IStgFile> second)
      : CStgFileForwarder(std::move(first)), m_second(std::move(second)) {}
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    m_file->Write(offset, buffer, size);
    m_second->Write(offset, buffer, size);
  }
  void WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    m_file->WriteBlockData(offset, buffer, size);
    m_second->WriteBlockData(offset, buffer, size);
  }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {
    FAIL() << "a plain backup clones nothing";
  }
  void Flush() override {
    m_file->Flush();
    m_second->Flush();
  }

 private:
  std::shared_ptr<shared::IStgFile> m_second;
};

// An image of whole and short blocks that compress to many lengths: text, random bytes, zeros,
// and each mixed, so that stored blocks start and end on and off the file system's alignment.
std::string image() {
  std::mt19937 random(7);
  std::string out;
  for (int block = 0; block < 24; ++block) {
    std::string bytes = testsupport::numbered_lines("direct", static_cast<std::uint64_t>(block), kBlock);
    const std::size_t noisy = static_cast<std::size_t>(random() % kBlock);
    for (std::size_t i = 0; i < noisy; ++i) bytes[i] = static_cast<char>(random());
    if (block % 5 == 3) bytes.assign(kBlock, '\0');
    out += bytes;
  }
  out += testsupport::numbered_lines("tail", 1, 3001);
  return out;
}

std::shared_ptr<shared::IStgPartitionLayer> layer_over(const std::shared_ptr<shared::IStgFile>& file) {
  return std::make_shared<shared::CNormalStgPartitionLayer>(file, nullptr);
}

void write_backup(const std::shared_ptr<tstg::IStg>& storage, const std::string& bytes) {
  const auto fib =
      storage->CreateFolder(rectest::kFolder)->BeginIntFIBWrite("disk.img", nullptr, rectest::lz4_options());
  for (std::uint64_t id = 0; id * kBlock < bytes.size(); ++id)
    fib->AppendBlock(rectest::data_fib_block(id, bytes.substr(static_cast<std::size_t>(id * kBlock), kBlock)));
  fib->Complete();
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
}

std::string fib_bytes(const std::string& path, const std::string& folder = rectest::kFolder) {
  const auto file = std::make_shared<shared::CHtStgFile>(CStgPath(path), shared::hostio::OpenRead(path));
  const auto storage = tstg::OpenStg(layer_over(file), nullptr, false, nullptr, nullptr);
  const auto fib =
      std::dynamic_pointer_cast<tstg::IFib>(storage->OpenFolder(folder)->TryOpenFileLayer("disk.img", true));
  if (!fib) return "<no FIB>";
  return rectest::bytes_of(*fib);
}

class DirectBlockWritesStorageTest : public stgtest::fresh_context_test_t {
 protected:
  testsupport::temp_dir_t m_dir;
};

// The whole file, metadata and blocks, equals the one the same writes made through the cache, at
// 512-byte and 4 KiB clusters, and reads back as the image.
TEST_F(DirectBlockWritesStorageTest, AStorageWrittenPastTheCacheIsTheFileWrittenThroughIt) {
  const std::string direct = m_dir / "direct.ksf";
  const std::string buffered = m_dir / "buffered.ksf";
  testsupport::write_file(direct, "");
  if (stgtest::system_direct_alignment(direct).offset == 0)
    GTEST_SKIP() << "the file system of " << direct << " takes no direct writes";
  const std::string bytes = image();
  for (const std::uint8_t clusterAlign : {0, 3}) {
    SCOPED_TRACE(static_cast<int>(clusterAlign));
    std::filesystem::remove(direct);
    std::filesystem::remove(buffered);
    stgtest::direct_writes_watch_t watch;
    watch.UseTheSystem();
    {
      const auto first = std::make_shared<shared::CHtStgFile>(CStgPath(direct), shared::hostio::CreateNew(direct, 0));
      first->EnableDirectBlockWrites();
      const auto second =
          std::make_shared<shared::CHtStgFile>(CStgPath(buffered), shared::hostio::CreateNew(buffered, 0));
      write_backup(tstg::CreateStg(layer_over(std::make_shared<tee_file_t>(first, second)), nullptr, nullptr, kBlock,
                                   clusterAlign),
                   bytes);
    }
    EXPECT_GT(watch.DirectWrites().size(), 10u);
    const std::string directBytes = testsupport::read_file(direct);
    EXPECT_TRUE(testsupport::same_bytes(directBytes, testsupport::read_file(buffered)));
    EXPECT_TRUE(testsupport::same_bytes(fib_bytes(direct), bytes));
  }
}

// Opened by the factory for a backup, new or existing, the storage asks for direct block writes;
// opened to read, it never does. Any file system: the request is watched, not made.
TEST_F(DirectBlockWritesStorageTest, TheFactoryAsksForDirectBlockWritesOnlyWhereABackupWrites) {
  const std::string path = m_dir / "f.ksf";
  const auto factory = stgregtest::make_host_factory();
  const std::string bytes = image().substr(0, 4 * kBlock);
  for (const char* open : {"new", "existing"}) {
    SCOPED_TRACE(open);
    stgtest::direct_writes_watch_t watch;
    watch.SetAlignment(512, 512);
    const auto storage = factory->Open4Write(CStgPath(path), kBlock, 0, nullptr, nullptr);
    const auto fib = storage->CreateFolder(std::string(rectest::kFolder) + open)
                         ->BeginIntFIBWrite("disk.img", nullptr, rectest::lz4_options());
    for (std::uint64_t id = 0; id * kBlock < bytes.size(); ++id)
      fib->AppendBlock(rectest::data_fib_block(id, bytes.substr(static_cast<std::size_t>(id * kBlock), kBlock)));
    fib->Complete();
    storage->GetMetaPtr()->Flush(false, std::string());
    storage->Close();
    EXPECT_EQ(watch.Reopens(), 1);
    EXPECT_FALSE(watch.DirectWrites().empty());
  }
  stgtest::direct_writes_watch_t watch;
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  auto storage = factory->Open4Read(CStgPath(path), layer, nullptr, nullptr);
  storage.reset();
  layer.reset();
  EXPECT_EQ(watch.Reopens(), 0);
  EXPECT_TRUE(testsupport::same_bytes(fib_bytes(path, std::string(rectest::kFolder) + "existing"), bytes));
}

}  // namespace
}  // namespace stglib
