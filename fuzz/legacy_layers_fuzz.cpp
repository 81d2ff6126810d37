// SPDX-License-Identifier: GPL-3.0-or-later
// Whole legacy storage files read as a restore reads them: every FIB found by its path becomes a
// file layer (an RBK file's patches with their block indexes, loaded or rebuilt from the patch
// blocks), exports itself into a restore point, and every block it set is read through its
// restore layer and decompressed. The input is written to a file of its own; the first byte
// chooses a KSF or an RBK file name; a file whose every block was set is read whole through the
// random-access FIB reader. Invariant: a failure is one of the program's exceptions.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/item_names.h"
#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_reader.h"
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "compression/safe_compressor.h"
#include "core/exc/exceptions.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "fuzz/support/fuzz_support.h"

namespace {

// The restore point refuses only sizes of more blocks than any disk has; here only files a
// fuzzer can fill are restored.
constexpr std::uint64_t kMaxRestoredSize = 8 * 0x100000;
constexpr std::uint32_t kMaxFibs = 8;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string input_path(bool rbk) {
  return "/tmp/legacy_layers_fuzz_" + std::to_string(getpid()) + (rbk ? ".rbk" : ".ksf");
}

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr);
  if (size != 0) check(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
}

void restore_fib(stglib::kolvafs::storage_t& storage, const std::string& fibName) {
  std::string folder;
  std::string name;
  std::string separator;
  stglib::kolvafs::split_path(fibName, folder, name, separator);
  std::string stem;
  if (stglib::kolvafs::get_name_kind(name, stem) == stglib::kolvafs::kItemPatch) name = stem;
  const auto layer = storage.TryGetFileLayer(folder, name);
  if (!layer || layer->GetSrcFileSize() > kMaxRestoredSize) return;
  auto point = std::make_shared<stgtest::test_restore_point_t>(name, 0);
  layer->ExportFileBase(point, false);
  bool whole = true;
  for (std::uint64_t block = 0; block < point->GetTotalBlocksNum(); ++block) {
    if (!point->IsBlockInitialized(block)) {
      whole = false;
      continue;
    }
    const io::block::fib_block_ref_t read = point->ReadBlock(block, 0);
    if (read->IsSparse()) continue;
    alglib::compress::CCompressorImpl decompressor(io::block::kCompressionNone, 0x100000);
    read->GetDataBlock().Compress(decompressor);
  }
  if (!whole) return;
  restore::CRndFibReader reader(
      point, std::make_shared<stglib::shared::CFileRestorePointReader>(point),
      alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(io::block::buf_transforms_history_t(), 0x100000),
      nullptr);
  std::string file(point->GetFileSize(), '\0');
  reader.Read(0, file.size(), file.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const bool rbk = (data[0] & 1) != 0;
  const std::string path = input_path(rbk);
  write_input(path, data + 1, size - 1);
  try {
    stglib::kolvafs::storage_t storage(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
    storage.Open(path, true, io::block::compression_spec_t(), stglib::kolvafs::storage_t::kAnyVersion);
    for (std::uint32_t id = 0; id < storage.GetFibCount() && id < kMaxFibs; ++id) {
      try {
        restore_fib(storage, storage.GetFib(id)->name);
      } catch (const exc::exc_base_t&) {
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  std::remove(path.c_str());
  return 0;
}
