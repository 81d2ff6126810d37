// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of VHD unit files, made by the program's own image creation and
// unit writes: the target takes a choice byte, four bytes of offset, then
// the file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/util/guid.h"
#include "core/util/text_conv.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/fixed_vhd_unit.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Head(std::uint8_t choice, std::uint32_t where) {
  std::string head(1, static_cast<char>(choice));
  for (int i = 0; i < 4; ++i) head += static_cast<char>((where >> (8 * i)) & 0xFF);
  return head;
}

// Writes two runs, one across a block boundary, and releases the unit.
void Fill(const std::wstring& path) {
  auto unit = disklib::vhd::OpenVhdUnitByFullPath(path);
  std::string bytes(6144, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251 + 1);
  unit->Write(512, bytes.data(), 1024);
  unit->Write(3584, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  unit->WriteBack();
}

void vhd_unit_seeds(const seeds_t& seeds) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vhd-seeds-" + util::guid_to_astr(util::guid_t::create_new()));
  std::filesystem::create_directories(folder);
  disklib::vhd::SVhdSpec spec;
  spec.capacity = 16384;
  spec.timeStamp = 1;
  for (const std::uint32_t blockSize : {512u, 4096u}) {
    spec.blockSize = blockSize;
    const std::filesystem::path path = folder / ("dynamic-" + std::to_string(blockSize) + ".vhd");
    disklib::vhd::dyn::CreateDynamicVhd(util::utf8_to_wstr(path.string()), spec);
    seeds.add("dynamic-new-" + std::to_string(blockSize), Head(1, 4096) + ReadAll(path));
    Fill(util::utf8_to_wstr(path.string()));
    std::string written = ReadAll(path);
    seeds.add("dynamic-written-" + std::to_string(blockSize), Head(0, 9000) + written);
    // Coverage queries, then a resize up (or down) and a layout change.
    seeds.add("dynamic-grown-" + std::to_string(blockSize), Head(4 | 8 | 16 | 32, 0x20103) + written);
    seeds.add("dynamic-shrunk-" + std::to_string(blockSize), Head(4 | 8 | 16, 0x10201) + written);
    // The terminal footer lost: the unit opens through the copy at 0.
    std::fill(written.end() - 512, written.end(), '\0');
    seeds.add("dynamic-no-footer-" + std::to_string(blockSize), Head(3, 12000) + written);
  }
  spec.isFixed = true;
  const std::filesystem::path fixedPath = folder / "fixed.vhd";
  disklib::vhd::fixed::CreateFixedVhd(util::utf8_to_wstr(fixedPath.string()), spec, nullptr);
  Fill(util::utf8_to_wstr(fixedPath.string()));
  seeds.add("fixed", Head(1, 2048) + ReadAll(fixedPath));
  std::filesystem::remove_all(folder);
}

const registration_t registration{{"vhd_unit_fuzz", vhd_unit_seeds}};

}  // namespace
}  // namespace fuzzseeds
