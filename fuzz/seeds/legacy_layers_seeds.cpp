// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of legacy storages read through their file layers, written by the storage itself: a KSF
// file with a FIB of compressed, zero and short blocks, and an RBK file with a patch of that FIB,
// once with its stored block index and once without.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "StgLib/stglib/kolvafs/storage.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

using stglib::kolvafs::storage_t;

// Builds real storage files in a scratch folder, reads them back as bytes and hands them out as
// seeds. One writer makes a full file with three blocks, the other a rollback file with patches
// for two of them, with or without an index. Each writer drops its storage at the end of an inner
// block and only then reads the file.
constexpr std::uint64_t kLayersMiB = 0x100000;
constexpr std::uint8_t kLayersKsf = 0;
constexpr std::uint8_t kLayersRbk = 1;

// Owns a temporary folder for as long as the object lives. The process id in the name keeps
// processes running at the same time apart.
class layers_scratch_t {
 public:
  layers_scratch_t()
      : m_folder(std::filesystem::temp_directory_path() / ("legacy_layers_seeds_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_folder);
  }
  ~layers_scratch_t() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  std::string path(const std::string& name) const { return (m_folder / name).string(); }

 private:
  std::filesystem::path m_folder;
};

std::shared_ptr<storage_t> open_layers_storage(const std::string& path) {
  backup::SStorageSpec spec;
  spec.path = path;
  spec.compressionLevel = 9;
  return std::make_shared<storage_t>(spec, nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
}

// Binary mode and stream buffer iterators keep each byte, whitespace included. A file that fails
// to open gives an empty string, not an error.
std::string layers_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string full_with_fib(const layers_scratch_t& scratch) {
  const std::string path = scratch.path("job.ksf");
  {
    const auto storage = open_layers_storage(path);
    const std::uint32_t disk = storage->AddFile("vm\\disk", false);
    const std::string first = sample_text(kLayersMiB);
    const std::string zeros(kLayersMiB, '\0');
    const std::string last = sample_mixed(900);
    storage->WriteBlock(disk, 0, first.data(), first.size(), nullptr);
    storage->WriteBlock(disk, kLayersMiB, zeros.data(), zeros.size(), nullptr);
    storage->WriteBlock(disk, 2 * kLayersMiB, last.data(), last.size(), nullptr);
    // The size ends where the last block ends: 2 * 1048576 + 900 = 2098052 bytes.
    storage->SetFibSrcFileSize(disk, 2 * kLayersMiB + last.size());
    storage->SaveChanges(false);
  }
  return layers_file_bytes(path);
}

std::string rollback_with_patch(const layers_scratch_t& scratch, bool index) {
  const std::string path = scratch.path(index ? "indexed.rbk" : "plain.rbk");
  {
    const auto storage = open_layers_storage(path);
    const std::uint32_t patch = storage->AddFile("vm\\disk.patch2", false);
    storage->SetFibSrcFileSize(patch, 2 * kLayersMiB + 900);
    // The new file entry is saved before any patch block is stored; the second save below follows
    // the blocks and the optional index.
    storage->SaveChanges(true);
    stglib::kolvafs::patch_index_t entries;
    // Blocks go in as 2, then 0, so the index entries are not in ascending order, and block 1 gets
    // no patch.
    for (const std::uint32_t block : {2u, 0u}) {
      const std::string data = block == 2 ? sample_mixed(900) : sample_text(kLayersMiB);
      // The block is given a raw pointer into data, which is declared first and so outlives props.
      stglib::kolvafs::stg_block_props_t props(block * kLayersMiB, data.data(), data.size());
      storage->StorePatchBlock(patch, props);
      entries.push_back({block, *props.get_digest(*storage->engine(), *storage->GetBufCompressor())});
    }
    // Entries are collected in both cases, and only this call depends on the flag. It takes the
    // name without the patch suffix.
    if (index) storage->StorePatchIndexes("vm\\disk", entries);
    storage->SaveChanges(false);
  }
  return layers_file_bytes(path);
}

void legacy_layers_seeds(const seeds_t& seeds) {
  // Must outlive the writers' work, as its destructor deletes the files; the seeds are made from
  // bytes already read into strings.
  const layers_scratch_t scratch;
  seeds.add("ksf", kLayersKsf, full_with_fib(scratch));
  seeds.add("rbk-indexed", kLayersRbk, rollback_with_patch(scratch, true));
  seeds.add("rbk-without-index", kLayersRbk, rollback_with_patch(scratch, false));
}

const registration_t registration{{"legacy_layers_fuzz", legacy_layers_seeds}};

}  // namespace
}  // namespace fuzzseeds
