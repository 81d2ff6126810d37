// SPDX-License-Identifier: GPL-3.0-or-later
// VHDX region tables from arbitrary bytes. The first byte chooses whether
// the copies' checksums are made right (so the fields behind them are
// reached) and whether the input fills one copy or both. A table that reads
// must hold at most 2047 entries, write, and read back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_region_table.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/image_files_fuzz.h"

namespace {

using namespace disklib::vhdx;
using L = region::region_table_layout;

void put_copy(base::IVhdxPartition& file, std::uint64_t at, const std::string& bytes, bool seal) {
  std::string copy(L::kSize, '\0');
  std::memcpy(copy.data(), bytes.data(), std::min<std::size_t>(bytes.size(), L::kSize));
  if (seal) {
    const std::uint32_t crc = VhdxChecksum(copy.data(), copy.size(), L::kChecksumAt);
    for (int i = 0; i < 4; ++i) copy[L::kChecksumAt + i] = static_cast<char>(crc >> (8 * i));
  }
  file.Write(at, copy.data(), L::kSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  // A file that ends after the second copy, made of pages as writes reach
  // them: no 1 MiB buffer is made and cleared for every input.
  fuzzsupport::sparse_file_t empty;
  empty.size = L::kSecondCopyOffset + L::kSize;
  auto file = std::make_shared<base::CVhdxFilePartition>(std::make_shared<fuzzsupport::mem_file_t>(
      std::make_shared<fuzzsupport::sparse_bytes_t>(empty), false, L"/img/regions"));
  put_copy(*file, L::kFirstCopyOffset, input.bytes(L::kSize), (choice & 1) != 0);
  if (choice & 2) put_copy(*file, L::kSecondCopyOffset, input.bytes(L::kSize), (choice & 4) != 0);
  auto table = std::make_shared<region::CVhdxRegionTable>(file);
  try {
    table->read();
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  fuzzsupport::check(table->GetEntries().size() <= L::kMaxEntries);
  table->write();
  region::CVhdxRegionTable again(file);
  again.read();
  fuzzsupport::check(again.GetEntries().size() == table->GetEntries().size());
  for (std::size_t i = 0; i < table->GetEntries().size(); ++i) {
    const auto& a = table->GetEntries()[i];
    const auto& b = again.GetEntries()[i];
    fuzzsupport::check(a->GetGuid() == b->GetGuid() && a->GetFileOffset() == b->GetFileOffset() &&
                       a->GetLength() == b->GetLength() && a->GetRequired() == b->GetRequired());
  }
  return 0;
}
