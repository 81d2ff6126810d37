// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of whole disk images: VHD units made by the program's own image
// creation and unit writes, VHDX images formatted and written through the
// program's own disk, VMDK descriptors from the program's own writer, and
// the chains, split units and logs the program does not write, from the
// fixture builders of tests/fixtures/ (written from the published layouts).
// Each seed is a choice byte, four bytes of offset (the disk path target's
// then a shadow specification) and the image files (fuzz/support/
// image_files_fuzz.h), the file to open first.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/guid.h"
#include "core/util/text_conv.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/fixed_vhd_unit.h"
#include "disks/vhdx/vhdx_disk.h"
#include "disks/vhdx/vhdx_scheme.h"
#include "disks/vmdk/monolithic_flat_vmdk.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/support/image_files_fuzz.h"

namespace fuzzseeds {
namespace {

namespace stdfs = std::filesystem;
using files_t = std::vector<std::pair<std::string, std::string>>;

std::string ReadAll(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Head(std::uint8_t choice, std::uint32_t where) {
  std::string head(1, static_cast<char>(choice));
  for (int i = 0; i < 4; ++i) head += static_cast<char>((where >> (8 * i)) & 0xFF);
  return head;
}

// A folder of its own for one writer's files, gone with the object.
struct work_folder_t {
  explicit work_folder_t(const char* what)
      : path(stdfs::temp_directory_path() /
             (std::string(what) + "-" + util::guid_to_astr(util::guid_t::create_new()))) {
    stdfs::create_directories(path);
  }
  ~work_folder_t() {
    std::error_code ignored;
    stdfs::remove_all(path, ignored);
  }
  std::wstring wide(const std::string& name) const { return util::utf8_to_wstr((path / name).string()); }
  std::string read(const std::string& name) const { return ReadAll(path / name); }
  stdfs::path path;
};

// Runs a fixture builder of tests/fixtures/ over a JSON description in the folder.
void Build(const work_folder_t& folder, const char* script, const std::string& description,
           const std::string& image = std::string()) {
  const stdfs::path spec = folder.path / "spec.json";
  std::ofstream(spec) << description;
  std::string command = std::string("/usr/bin/python3 '") + FUZZ_FIXTURES_DIR + "/" + script + "' ";
  if (!image.empty()) command += "'" + (folder.path / image).string() + "' ";
  command += "'" + spec.string() + "' '" + (image.empty() ? folder.path : folder.path / "log.bin").string() + "'";
  if (std::system(command.c_str()) != 0) throw exc::runtime_exc_t("Fixture builder failed: [%1].", command);
}

files_t Files(const work_folder_t& folder, const std::vector<std::string>& names) {
  files_t files;
  for (const std::string& name : names) files.emplace_back(name, folder.read(name));
  return files;
}

void AddImage(const seeds_t& seeds, const std::string& name, std::uint8_t choice, std::uint32_t where,
              const files_t& files) {
  seeds.add(name, Head(choice, where) + fuzzsupport::encode_image_files(files));
}

// Writes two runs, one across a block boundary, through the unit.
void FillVhd(const std::wstring& path) {
  auto unit = disklib::vhd::OpenVhdUnitByFullPath(path);
  std::string bytes(6144, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251 + 1);
  unit->Write(512, bytes.data(), 1024);
  unit->Write(3584, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  unit->WriteBack();
}

void vhd_disk_seeds(const seeds_t& seeds) {
  work_folder_t folder("vhd-disk-seeds");
  disklib::vhd::SVhdSpec spec;
  spec.capacity = 65536;
  spec.timeStamp = 1;
  spec.blockSize = 4096;
  disklib::vhd::dyn::CreateDynamicVhd(folder.wide("dynamic.vhd"), spec);
  FillVhd(folder.wide("dynamic.vhd"));
  AddImage(seeds, "dynamic", 0, 0, Files(folder, {"dynamic.vhd"}));
  AddImage(seeds, "dynamic-written", 1 | 2 | 4 | 8, 0x01002000, Files(folder, {"dynamic.vhd"}));
  spec.isFixed = true;
  spec.capacity = 16384;
  disklib::vhd::fixed::CreateFixedVhd(folder.wide("fixed.vhd"), spec, nullptr);
  FillVhd(folder.wide("fixed.vhd"));
  AddImage(seeds, "fixed", 1, 4096, Files(folder, {"fixed.vhd"}));

  // A child over a dynamic parent, found through its relative locator, and
  // a grandchild whose relative locator misses: its absolute one names the
  // parent's place in the image folder.
  Build(folder, "vhd_builder.py", R"([
    {"name": "base.vhd", "type": "dynamic", "capacity": 65536, "block_size": 4096,
     "blocks": [{"index": 0, "sectors": "all", "seed": 1}, {"index": 5, "sectors": [1, 6], "seed": 2}]},
    {"name": "child.vhd", "type": "differencing", "capacity": 65536, "block_size": 4096,
     "blocks": [{"index": 0, "sectors": [2, 3], "seed": 3}, {"index": 9, "sectors": [0], "seed": 4}],
     "parent": {"image": "base.vhd", "locators": [["W2ku", "C:\\vms\\base.vhd"], ["W2ru", ".\\base.vhd"]]}},
    {"name": "top.vhd", "type": "differencing", "capacity": 65536, "block_size": 4096,
     "blocks": [{"index": 5, "sectors": [6, 7], "seed": 5}],
     "parent": {"image": "child.vhd", "locators": [["W2ku", "/img/child.vhd"], ["W2ru", "..\\gone\\child.vhd"]]}},
    {"name": "a.vhd", "type": "fixed", "capacity": 12288, "seed": 6, "split": [[4096, false], [4096, false], [4096, true]]}
  ])");
  AddImage(seeds, "differencing", 0, 0, Files(folder, {"child.vhd", "base.vhd"}));
  AddImage(seeds, "differencing-written", 1, 0x2200, Files(folder, {"child.vhd", "base.vhd"}));
  AddImage(seeds, "chain-of-three", 2, 0, Files(folder, {"top.vhd", "child.vhd", "base.vhd"}));
  AddImage(seeds, "split-fixed", 0, 0, Files(folder, {"a.vhd", "a.v01", "a.v02"}));
  AddImage(seeds, "split-fixed-written", 1, 2048, Files(folder, {"a.vhd", "a.v01", "a.v02"}));
}

// A new image of the scheme, written through the program's own disk: a few
// sectors in the first two blocks, then closed (its log applied and emptied).
void WriteVhdx(const work_folder_t& folder, const std::string& name, const std::string& scheme) {
  auto parsed = std::make_shared<disklib::vhdx::detail::CVhdxScheme>();
  parsed->FromString(scheme);
  disklib::vhdx::CreateNewVhdxFile(folder.wide(name), parsed);
  disklib::vhdx::CVhdxDisk disk;
  disk.DiskOpen(folder.wide(name));
  const std::uint32_t sector = disk.DiskLogicalSectorSize();
  std::string bytes(2 * sector, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251 + 1);
  disk.DiskWrite(sector, bytes.data(), sector);
  disk.DiskWrite(1048576 - sector, bytes.data(), 2 * sector);
  disk.DiskClose();
}

void vhdx_disk_seeds(const seeds_t& seeds) {
  work_folder_t folder("vhdx-disk-seeds");
  const std::string guid = "{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}";
  WriteVhdx(folder, "dynamic.vhdx", "{v7.0}:4194304:1048576:4:512:4096:" + guid + ":dynamic:1:4");
  AddImage(seeds, "dynamic", 0, 0, Files(folder, {"dynamic.vhdx"}));
  AddImage(seeds, "dynamic-written", 1 | 2 | 4 | 8, 0x01100000, Files(folder, {"dynamic.vhdx"}));
  WriteVhdx(folder, "sector-4096.vhdx", "{v7.0}:3145728:1048576:3:4096:4096:" + guid + ":dynamic:1:3");
  AddImage(seeds, "sector-4096", 1, 12288, Files(folder, {"sector-4096.vhdx"}));
  WriteVhdx(folder, "fixed.vhdx", "{v7.0}:2097152:1048576:2:512:512:" + guid + ":fixed:1:2");
  AddImage(seeds, "fixed", 1 | 4, 0x02000200, Files(folder, {"fixed.vhdx"}));

  // Chains: a child over its parent by the relative locator, a grandchild
  // whose relative locator misses and whose absolute one names the image
  // folder; partially present blocks read through the sector bitmaps.
  Build(folder, "vhdx_builder.py", R"({"images": [
    {"name": "base.vhdx", "size": 3145728, "data_guid": "{11111111-2222-3333-4444-555555555555}",
     "writes": [[0, 2, 1], [2050, 1, 2]]},
    {"name": "child.vhdx", "size": 3145728, "parent": "base.vhdx", "data_guid": "{21111111-2222-3333-4444-555555555555}",
     "locator": {"absolute_win32_path": "/img/base.vhdx"},
     "writes": [[1, 2, 3], [4096, 1, 4]], "full_blocks": [2]},
    {"name": "top.vhdx", "size": 3145728, "parent": "child.vhdx",
     "data_guid": "{41111111-2222-3333-4444-555555555555}",
     "locator": {"relative_path": "..\\gone\\child.vhdx", "absolute_win32_path": "/img/child.vhdx"},
     "writes": [[2, 1, 5]], "bat_states": [[1, 2]]}
  ]})");
  AddImage(seeds, "differencing", 0, 0, Files(folder, {"child.vhdx", "base.vhdx"}));
  AddImage(seeds, "differencing-written", 1, 0x1000, Files(folder, {"child.vhdx", "base.vhdx"}));
  AddImage(seeds, "chain-of-three", 2, 0, Files(folder, {"top.vhdx", "child.vhdx", "base.vhdx"}));

  // An image left with an active log: a data sector and a zeroed range, to
  // be replayed into the file when writable and in memory when not.
  const std::string size = std::to_string(stdfs::file_size(folder.path / "base.vhdx"));
  Build(folder, "vhdx_log_builder.py",
        R"({"log_guid": "{31111111-2222-3333-4444-555555555555}", "set_header": true,
    "entries": [{"offset": 0, "sequence": 7, "flushed": )" +
            size + R"(, "last": )" + size + R"(,
      "descriptors": [{"data": 4194304, "seed": 9}, {"zero": [4198400, 4096]}]}]})",
        "base.vhdx");
  AddImage(seeds, "active-log", 0, 0, Files(folder, {"base.vhdx"}));
  AddImage(seeds, "active-log-writable", 1, 0x2000, Files(folder, {"base.vhdx"}));
}

// The disk path target's form: the choice, the offset, the shadow
// specification's text (u16 length), the files.
void AddPath(const seeds_t& seeds, const std::string& name, std::uint8_t choice, std::uint32_t where,
             const std::string& spec, const files_t& files) {
  const std::string length{static_cast<char>(spec.size() & 0xFF), static_cast<char>(spec.size() >> 8)};
  seeds.add(name, Head(choice, where) + length + spec + fuzzsupport::encode_image_files(files));
}

std::string Extent(const std::string& path, const std::string& shadow, const char* autoRecovery) {
  return "<extent path=\"" + path + "\" shadow=\"%DIR%/" + shadow + "\" isAutoRecovery=\"" + autoRecovery + "\"/>";
}

void disk_path_seeds(const seeds_t& seeds) {
  enum : std::uint8_t {
    kVhd = 0,
    kVhdx = 1,
    kVmdk = 2,
    kSpec = 3,
    kSpecVhdx = 4,
    kWritable = 8,
    kResize = 16,
    kUp = 32
  };
  work_folder_t folder("disk-path-seeds");
  // A monolithicFlat descriptor as the program writes it, over its extent.
  std::string flat(65536, '\0');
  for (std::size_t i = 0; i < 512; ++i) flat[4096 + i] = static_cast<char>(i % 251 + 1);
  const files_t vmdk = {{"disk.vmdk", disklib::vmdk::MakeFlatDescriptor(128, L"disk-flat.vmdk")},
                        {"disk-flat.vmdk", flat}};
  AddPath(seeds, "vmdk", kVmdk, 0, "", vmdk);
  AddPath(seeds, "vmdk-written", kVmdk | kWritable, 4096, "", vmdk);
  AddPath(seeds, "vmdk-grown", kVmdk | kWritable | kResize | kUp, 0, "", vmdk);

  Build(folder, "vhd_builder.py", R"([
    {"name": "base.vhd", "type": "dynamic", "capacity": 65536, "block_size": 4096,
     "blocks": [{"index": 0, "sectors": [0, 1], "seed": 1}, {"index": 5, "sectors": [1, 6], "seed": 2}]},
    {"name": "child.vhd", "type": "differencing", "capacity": 65536, "block_size": 4096,
     "blocks": [{"index": 0, "sectors": [2, 3], "seed": 3}],
     "parent": {"image": "base.vhd", "locators": [["W2ku", "C:\\vms\\base.vhd"], ["W2ru", ".\\base.vhd"]]}}
  ])");
  const files_t vhd = Files(folder, {"child.vhd", "base.vhd"});
  AddPath(seeds, "consolidated-vhd", kVhd, 0, "", vhd);
  AddPath(seeds, "consolidated-vhd-written", kVhd | kWritable, 0x2000, "", vhd);
  // The recorded paths mapped onto the folder; the last record names the top unit.
  AddPath(seeds, "vhd-shadow-spec", kSpec, 0,
          "<shadowSpec>" + Extent("C:\\vms\\base.vhd", "base.vhd", "false") +
              Extent("C:\\vms\\child.vhd", "child.vhd", "true") + "</shadowSpec>",
          vhd);

  Build(folder, "vhdx_builder.py", R"({"images": [
    {"name": "base.vhdx", "size": 2097152, "data_guid": "{11111111-2222-3333-4444-555555555555}",
     "writes": [[0, 2, 1]]},
    {"name": "child.vhdx", "size": 2097152, "parent": "base.vhdx", "data_guid": "{21111111-2222-3333-4444-555555555555}",
     "locator": {"absolute_win32_path": "C:\\vms\\base.vhdx"}, "writes": [[1, 2, 3]]}
  ]})");
  const files_t vhdx = Files(folder, {"child.vhdx", "base.vhdx"});
  AddPath(seeds, "vhdx", kVhdx, 0, "", vhdx);
  AddPath(seeds, "vhdx-written", kVhdx | kWritable, 0x1000, "", vhdx);
  AddPath(seeds, "vhdx-shadow-spec", kSpec | kSpecVhdx, 0,
          "<shadowSpec>" + Extent("C:\\vms\\base.vhdx", "base.vhdx", "true") +
              Extent("C:\\vms\\child.vhdx", "child.vhdx", "false") + "</shadowSpec>",
          vhdx);
}

const registration_t registration{
    {"vhd_disk_fuzz", vhd_disk_seeds}, {"vhdx_disk_fuzz", vhdx_disk_seeds}, {"disk_path_fuzz", disk_path_seeds}};

}  // namespace
}  // namespace fuzzseeds
