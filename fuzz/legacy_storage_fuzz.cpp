// SPDX-License-Identifier: GPL-3.0-or-later
// Whole legacy storage files: the directory head, the FIB entries with their block records, the
// free blocks table or the RBK terminator scan, the directory validation, and then every block
// the directory names, read through the storage. The input is written to a file of its own; the
// first byte chooses a KSF or an RBK file name and an ordinary or a tools-mode open. Invariants:
// a failure is one of the program's exceptions; an opened storage's blocks lie behind its
// directory and within the file; no FIB claims more blocks than its records in the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "StgLib/stglib/kolvafs/storage.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string input_path(bool rbk) {
  return "/tmp/legacy_storage_fuzz_" + std::to_string(getpid()) + (rbk ? ".rbk" : ".ksf");
}

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr);
  if (size != 0) check(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::use_storage_library();
  if (size == 0) return 0;
  const bool rbk = (data[0] & 1) != 0;
  const bool tools = (data[0] & 2) != 0;
  const std::string path = input_path(rbk);
  write_input(path, data + 1, size - 1);
  const std::uint64_t fileSize = size - 1;
  try {
    stglib::kolvafs::storage_t storage(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
    if (tools)
      storage.OpenInToolsMode(path);
    else
      storage.Open(path, true, io::block::compression_spec_t(), stglib::kolvafs::storage_t::kAnyVersion);
    check(storage.GetDirectoryEnd() <= fileSize + storage.GetDigestSize());
    check(storage.GetBarrier() <= fileSize);
    const std::uint64_t recordSize = storage.GetDigestSize() + 12;
    for (std::uint32_t id = 0; id < storage.GetFibCount(); ++id) {
      const auto fib = storage.GetFib(id);
      check(fib->blocks.size() * recordSize <= fileSize);
      for (const auto& block : fib->blocks) {
        if (!fib->is_external())
          check(block->get_offset() >= storage.GetDirectoryEnd() && block->get_offset() <= fileSize);
      }
      for (std::uint32_t index = 0; index < fib->blocks.size() && index < 4; ++index) {
        try {
          if (fib->is_external()) continue;
          if (storage.IsRbk())
            storage.TryGetRbkBlock(id, index);
          else
            storage.GetKsfBlock(id, index);
        } catch (const exc::exc_base_t&) {
        }
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  std::remove(path.c_str());
  return 0;
}
