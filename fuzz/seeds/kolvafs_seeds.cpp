// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of legacy storages: whole files written by the storage itself (KSF and RBK, with shared,
// freed, external and patch blocks), a version-0 directory laid out field by field, and the
// pieces of a directory on their own (free blocks table, block records, a stored block for
// relocation, packed digests, exception payloads).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/block_records.h"
#include "StgLib/stglib/kolvafs/free_blocks.h"
#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/kolvafs_exceptions.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "tests/support/mem_file_dev.h"

namespace fuzzseeds {
namespace {

using stglib::kolvafs::storage_t;

constexpr std::uint64_t kMiB = 0x100000;
// The first byte of a whole-storage seed: bit 0 an RBK file name, bit 1 a tools-mode open.
constexpr std::uint8_t kKsf = 0;
constexpr std::uint8_t kRbk = 1;
constexpr std::uint8_t kTools = 2;

std::string le64(std::uint64_t value) { return le32(static_cast<std::uint32_t>(value)) + le32(value >> 32); }

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own for the storages a writer makes, removed with the object.
class scratch_t {
 public:
  scratch_t() : m_folder(std::filesystem::temp_directory_path() / ("kolvafs_seeds_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_folder);
  }
  ~scratch_t() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  std::string path(const std::string& name) const { return (m_folder / name).string(); }

 private:
  std::filesystem::path m_folder;
};

std::shared_ptr<storage_t> open_writable(const std::string& path) {
  backup::SStorageSpec spec;
  spec.path = path;
  spec.compressionLevel = 9;
  return std::make_shared<storage_t>(spec, nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
}

void write_data(storage_t& storage, std::uint32_t fileId, const std::string& data) {
  for (std::uint64_t at = 0; at < data.size(); at += kMiB)
    storage.WriteBlock(fileId, at, data.data() + at, std::min<std::uint64_t>(kMiB, data.size() - at), nullptr);
}

// A KSF storage: two FIBs sharing a block, a mirror, a FIB deleted so that the free blocks table
// holds its block, and a zero-padded gap.
std::string written_ksf(const scratch_t& scratch) {
  const std::string path = scratch.path("job.ksf");
  {
    const auto storage = open_writable(path);
    const std::string shared = sample_text(kMiB);
    const std::uint32_t disk = storage->AddFile("vm1\\disk.vmdk", false);
    write_data(*storage, disk, shared + sample_mixed(3000));
    const std::uint32_t copy = storage->AddFile("vm1\\copy.vmdk", false);
    write_data(*storage, copy, shared);
    const std::uint32_t gone = storage->AddFile("gone.vmdk", false);
    write_data(*storage, gone, sample_mixed(700));
    const std::uint32_t padded = storage->AddFile("padded.vmdk", false);
    storage->WriteBlock(padded, 2 * kMiB, sample_text(100).data(), 100, nullptr);
    storage->AddFile("mirror.vmdk", true);
    storage->SaveChanges(false);
    storage->DeleteFile("gone.vmdk");
    storage->SaveChanges(false);
  }
  return file_bytes(path);
}

// An RBK storage whose last FIB received patch blocks behind the saved directory.
std::string written_rbk(const scratch_t& scratch) {
  const std::string path = scratch.path("job.rbk");
  {
    const auto storage = open_writable(path);
    storage->AddFile("vm1\\disk.vmdk.patch2", false);
    storage->SaveChanges(true);
    for (std::uint64_t index = 0; index < 3; ++index) {
      const std::string data = index == 2 ? sample_mixed(500) : sample_text(kMiB);
      stglib::kolvafs::stg_block_props_t block((index * 2) * kMiB, data.data(), data.size());
      storage->StorePatchBlock(0, block);
    }
    storage->SaveChanges(false);
  }
  return file_bytes(path);
}

// Version 0 laid out by hand: SHA-256 digests, one FIB of one zero block (summary size 0), an
// empty free blocks table.
std::string version_zero() {
  const std::string name = "disk.vmdk";
  std::string directory =
      le32(0) + le32(1) + le32(name.size()) + name + std::string(1, '\0') + le64(kMiB) + le32(0) + le64(5) + le32(1);
  const std::uint64_t blockOffset = 1200;
  directory += std::string(32, '\x3C') + le64(blockOffset) + le32(kMiB) + le32(0);
  directory.resize(blockOffset, '\0');
  return directory + le32(0);
}

void legacy_storage_seeds(const seeds_t& seeds) {
  const scratch_t scratch;
  const std::string ksf = written_ksf(scratch);
  const std::string rbk = written_rbk(scratch);
  seeds.add("ksf", kKsf, ksf);
  seeds.add("ksf-tools", kKsf | kTools, ksf);
  seeds.add("rbk", kRbk, rbk);
  seeds.add("rbk-tools", kRbk | kTools, rbk);
  seeds.add("version-zero", kKsf, version_zero());
  seeds.add("version-zero-rbk", kRbk, version_zero());
}

std::string stream_bytes(const std::function<void(stglib::kolvafs::stg_stream_t&)>& write) {
  const auto device = std::make_shared<testsupport::mem_file_dev_t>();
  stglib::kolvafs::stg_stream_t stream(device);
  write(stream);
  return device->bytes;
}

// The records of one FIB; the fuzz target takes the record count from the first three bytes,
// which are the start of the first digest here.
std::string block_records(std::uint32_t digestSize, std::uint32_t count, bool shared) {
  std::vector<stglib::kolvafs::datablock_ptr_t> blocks;
  for (std::uint32_t i = 0; i < count; ++i) {
    stglib::kolvafs::digest_t digest(digestSize, static_cast<char>(0x40 + (shared ? 0 : i)));
    digest[0] = static_cast<char>(count);
    digest[1] = 0;
    digest[2] = 0;
    blocks.push_back(std::make_shared<stglib::kolvafs::datablock_rec_t>(digest, 1200 + i * 5000, kMiB));
  }
  const stglib::kolvafs::block_record_format_t format(digestSize);
  return stream_bytes([&](auto& out) { stglib::kolvafs::fib_blocks_writer_t::save(out, blocks, format); });
}

std::string payload(stglib::kolvafs::stg_corrupted_exc_t::CSerializer& serializer, const std::exception& e) {
  const exc::blob_ptr_t blob = serializer.Serialize(e);
  return std::string(blob->begin(), blob->end());
}

// The first byte picks the piece (its value modulo 6); for block records its bits 8 (32-byte
// digests), 16 (first record only) and 32 (deduplication index) pick the reading.
void legacy_records_seeds(const seeds_t& seeds) {
  stglib::kolvafs::freeblocks_table_t table;
  table.insert(std::make_shared<stglib::kolvafs::freeblock_rec_t>(5000, 300));
  table.insert(std::make_shared<stglib::kolvafs::freeblock_rec_t>(1200, 100));
  table.insert(std::make_shared<stglib::kolvafs::freeblock_rec_t>(9000, 100));
  seeds.add("free-blocks", 0, stream_bytes([&](auto& out) { table.store(out); }));
  seeds.add("free-blocks-empty", 0, le32(0));
  seeds.add("records-md5", 1, block_records(16, 3, false));
  seeds.add("records-sha256", 1 + 12, block_records(32, 2, false));
  seeds.add("records-shared-indexed", 1 + 36, block_records(16, 3, true));
  seeds.add("records-first-only", 1 + 24, block_records(32, 4, false));
  const std::string stored = sample_mixed(400);
  seeds.add("relocated-block", 2, le32(stored.size()) + stored);
  seeds.add("relocated-zero-block", 2, le32(0));
  const storage_t storage(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
  const auto packed = storage.PackDigestRecord(7, stglib::kolvafs::digest_t(16, '\x5A'), 9);
  seeds.add("packed-digest", 3, std::string(packed.begin(), packed.end()));
  stglib::kolvafs::stg_corrupted_exc_t::CSerializer corrupted;
  seeds.add("storage-corrupted", 4,
            payload(corrupted, stglib::kolvafs::stg_corrupted_exc_t(
                                   "Block offset refers to the storage directory area. Directory end position: "
                                   "[1200]. Block offset: [1199].")));
  stglib::kolvafs::incompat_backupver_exc_t::CSerializer incompatible;
  const exc::blob_ptr_t blob = incompatible.Serialize(stglib::kolvafs::incompat_backupver_exc_t("/b/job.ksf", "1.X"));
  seeds.add("incompatible-version", 5, std::string(blob->begin(), blob->end()));
}

const registration_t registration{{"legacy_storage_fuzz", legacy_storage_seeds},
                                  {"legacy_records_fuzz", legacy_records_seeds}};

}  // namespace
}  // namespace fuzzseeds
