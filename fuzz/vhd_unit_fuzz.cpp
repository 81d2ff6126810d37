// SPDX-License-Identifier: GPL-3.0-or-later
// Opens one VHD unit file held in memory (footer, dynamic header, allocation
// table, parent locators, bitmaps), reads it, and with the first byte's low
// bit writes into it and writes it back; further bits ask what the unit
// covers and remaps, resize it or change its layout. Every count and offset comes from
// the bytes: a failure must be one of the program's exceptions, a read never
// supplies more than asked, and what a write stored reads back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/exc/exceptions.h"
#include "disks/ctk/range_sets.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/image_files_fuzz.h"

namespace {

constexpr std::uint32_t kRequest = 64 * 1024;

void ReadChecked(disklib::vhd::IVhdUnit& unit, std::uint64_t offset, std::uint32_t size) {
  std::string bytes(size, '\0');
  disklib::vhd::detail::vs_unit_vhd_io_t mask((size + 511) / 512);
  const std::uint32_t got = unit.Read(offset, bytes.data(), size, &mask);
  fuzzsupport::check(got <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  const std::uint32_t where = input.u32();
  // In pages as writes reach them: a resize to 16 MiB makes no 16 MiB buffer.
  fuzzsupport::sparse_file_t bytes;
  bytes.runs.push_back({0, input.rest()});
  bytes.size = bytes.runs.back().bytes.size();
  auto files = std::make_shared<fuzzsupport::image_file_map_t>();
  files->emplace(L"/img/a.vhd", std::make_shared<fuzzsupport::sparse_bytes_t>(bytes));
  try {
    auto unit = disklib::vhd::OpenVhdUnit(std::make_shared<fuzzsupport::mem_browser_t>(files, false), L"/img/a.vhd");
    const std::uint64_t capacity = unit->GetSize();
    unit->Dump();
    unit->GetSpec();
    unit->GetUnitInfo();
    ReadChecked(*unit, 0, kRequest);
    if (capacity > 0) ReadChecked(*unit, (where % capacity) / 512 * 512, kRequest);
    if (choice & 1) {
      const std::uint64_t at = capacity == 0 ? 0 : (where % capacity) / 512 * 512;
      std::string bytes(8192, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + choice);
      unit->SetChained((choice & 2) != 0);
      const std::uint32_t written = unit->Write(at, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      fuzzsupport::check(written <= bytes.size());
      std::string back(written, '\x5A');
      disklib::vhd::detail::vs_unit_vhd_io_t mask((written + 511) / 512);
      unit->Read(at, back.data(), written, &mask);
      fuzzsupport::check(back == bytes.substr(0, written));
      unit->WriteBack();
    }
    if (choice & 4) {
      unit->GetBatMatrix();
      auto regions = rctapi::MakeEmptyRangeSet();
      regions->push_back({0, capacity});
      unit->RemapRegions(regions);
      if (auto* dynamic = dynamic_cast<disklib::vhd::dyn::CDynVhdUnit*>(unit.get())) {
        dynamic->GetAllocatedRegions();
        std::vector<disklib::vhd::detail::vhd_scheme_t::run_t> runs;
        dynamic->CollectAllocatedRuns(runs, dynamic->GetBlockSize());
      }
    }
    const std::uint64_t block = std::max<std::uint64_t>(unit->GetBlockSize(), 512);
    if (choice & 8) {
      // Up or down by a few blocks, within what the file bound allows.
      const std::uint64_t blocks = 1 + (where >> 8) % 4;
      const std::uint64_t size = (choice & 32) ? capacity + blocks * block
                                               : (capacity > blocks * block ? capacity - blocks * block : block);
      if (size <= (16u << 20)) unit->ResizeUnit(size);
    }
    if (choice & 16) {
      auto scheme = std::make_shared<disklib::vhd::detail::vhd_scheme_t>();
      scheme->spec = unit->GetSpec();
      scheme->spec.capacity = unit->GetSize();
      const std::uint64_t count = unit->GetSize() / block;
      if (count != 0) scheme->runs.push_back({where % count, 1 + (where >> 16) % std::min<std::uint64_t>(count, 4)});
      unit->ChangeLayout(scheme);
      ReadChecked(*unit, 0, kRequest);
      unit->WriteBack();
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
