// SPDX-License-Identifier: GPL-3.0-or-later
// A storage written by the storage library onto a StoreOnce store through
// the "storeonce://" back-end's backup media (its storage file, and the
// extent file of an external item) holds the bytes the same storage has
// when written to a local folder, and reopens read-only with its items.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "StgLib/stglib/kolvafs/storage.h"
#include "compression/buf_compress_transformator.h"
#include "fs/path_factory.h"
#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeoncefs_operations.h"
#include "tests/storeonce/storeonce_command_fixture.h"
#include "tests/support/shell_helpers.h"

namespace {

using stglib::kolvafs::storage_ptr_t;
using stglib::kolvafs::storage_t;

// 1048576 bytes: the step in which items are written, and so the distance between the blocks read
// back below.
constexpr std::uint64_t kMiB = 1 << 20;

// The same seed gives the same bytes on every run, since the generator's sequence is fixed by the
// C++ standard. Roughly one byte in seven is random and the others repeat one letter ('b' for seed
// 1, 'c' for seed 2), so the data is compressible without being uniform and the two items differ.
std::string RandomBytes(std::uint64_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() % 7 == 0 ? generator() : 'a' + seed);
  return bytes;
}

class StoreOnceStorage : public sotest::StoreOnceCommand {
 protected:
  void SetUp() override {
    StoreOnceCommand::SetUp();
    // Clearing the maker is also the way to learn which one was set; TearDown puts it back,
    // because the setting outlives the fixture.
    m_previous = fslib::SetFsBackendMaker(fslib::fs_backend_t::storeonce, nullptr);
    fslib::storeoncefs::InstallStoreOnceFsBackend();
    Store("Store_A");
    ServerProperties();
    // Credentials belong to the library context, so they have to be added again after a Reload.
    storeonce::CStoreOnceLibCtx::Instance()->GetCredsMngr()->Add(L"h", L"Store_A", L"u", L"p");
  }
  void TearDown() override {
    fslib::SetFsBackendMaker(fslib::fs_backend_t::storeonce, m_previous);
    StoreOnceCommand::TearDown();
  }

  // Two blocks and a short one of an internal item, and an external item.
  void Write(const std::string& folder) {
    // Called once with a local folder and once with a store path. Everything else, the data
    // included, is identical, which is what lets the two results be compared byte by byte.
    backup::SStorageSpec spec;
    spec.path = folder + "/Job.ksf";
    spec.compressionLevel = 9;
    const auto storage = std::make_shared<storage_t>(spec, nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
    const std::uint32_t disk = storage->AddFile("vm1\\disk.vmdk", false);
    WriteData(*storage, disk, m_disk);
    // The true marks the item as external: its data goes to a file of its own beside Job.ksf
    // instead of into it.
    const std::uint32_t mirror = storage->AddFile("mirror.vmdk", true);
    WriteData(*storage, mirror, m_mirror);
    storage->SaveChanges(false);
  }
  // Cuts the data at multiples of 1 MiB and lets the last block be shorter: the disk item becomes
  // 1 MiB, 1 MiB and 1000 bytes, the mirror 1 MiB and 77 bytes. Empty data writes nothing.
  static void WriteData(storage_t& storage, std::uint32_t fileId, const std::string& data) {
    for (std::uint64_t at = 0; at < data.size(); at += kMiB)
      storage.WriteBlock(fileId, at, data.data() + at, std::min<std::uint64_t>(kMiB, data.size() - at), nullptr);
  }
  std::string PlainOf(const stglib::kolvafs::stg_block_props_ptr_t& block) {
    const auto buffer = block->get_uncompressed(m_converter);
    return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetDataSize());
  }

  const std::string m_disk = RandomBytes(2 * kMiB + 1000, 1);
  const std::string m_mirror = RandomBytes(kMiB + 77, 2);
  testsupport::temp_dir_t m_local;
  alglib::compress::buf_compress_transformator_t m_converter{stglib::kolvafs::kLegacyBlockSize};
  fslib::fs_backend_maker_t m_previous;
};

TEST_F(StoreOnceStorage, AStorageWrittenOntoAStoreEqualsTheLocalOneAndReadsBack) {
  Write(m_local.path());
  Write("storeonce://h:Store_A@/chain");
  // Slashes of the path become "|" in the keys. The internal item has no key, as its blocks lie
  // inside Job.ksf.
  EXPECT_EQ(Keys("Store_A"), (std::vector<std::string>{"|chain|Job.ksf", "|chain|mirror.vmdk"}));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(Content("Store_A", "|chain|Job.ksf") == testsupport::read_file(m_local.path() + "/Job.ksf"));
  // The external item is stored as plain bytes, despite the compression level given for the
  // storage.
  EXPECT_TRUE(Content("Store_A", "|chain|mirror.vmdk") == m_mirror);

  // A new library context: nothing of the writing stays open.
  sotest::standin_scope_t::Reload();
  storeonce::CStoreOnceLibCtx::Instance()->GetCredsMngr()->Add(L"h", L"Store_A", L"u", L"p");
  const auto reader = std::make_shared<storage_t>(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
  reader->Open("storeonce://h:Store_A@/chain/Job.ksf", true, io::block::compression_spec_t(), storage_t::kAnyVersion);
  EXPECT_TRUE(reader->IsFileExist("vm1\\disk.vmdk"));
  EXPECT_EQ(reader->GetFileSize("vm1\\disk.vmdk"), m_disk.size());
  // Block 2 starts at 2 MiB and holds just the last 1000 bytes, so this also checks that a short
  // block comes back without padding.
  EXPECT_TRUE(PlainOf(reader->GetKsfBlock(0, 2)) == m_disk.substr(2 * kMiB));
  EXPECT_TRUE(PlainOf(reader->GetKsfBlock(0, 0)) == m_disk.substr(0, kMiB));
}

}  // namespace
