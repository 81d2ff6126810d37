// SPDX-License-Identifier: GPL-3.0-or-later
// What the virtual disk library hands the client, and the module header the
// start-up adaptations read. The first byte picks the reader.
//
// even: the library is the stand-in of tests/standin/vddk/ bound as release
//    6.7, whose feed hands out the input's replies for the disk information
//    record, the allocated-block list, the disk's transport mode and error
//    texts. The work: eight bytes more (the block query's start and count in
//    sectors, 16 bits each, and its chunk, 32 bits), then the feed.
// odd: the first bytes of a PE image file, exactly as many as the input
//    holds, for the module checksum.
//
// Invariants: only program exceptions leave the client; a disk size is a
// whole number of sectors; a block list holds no more extents than the query
// has chunks; a checksum is read only from within the bytes given, and the
// walk over a loaded module agrees with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/standin_world.h"
#include "vddk/api/impl/vddk_lib.h"
#include "vddk/hooks/module_checksum.h"

namespace {

using fuzzsupport::check;

// A copy of the stand-in as the library of release 6.7, bound once, with a
// disk "[ds1] disk.vmdk" of 16 sectors, in a scratch folder. It lives as long
// as the process, the stand-in's state loaded, and so reachable, to the end;
// the folder goes when the process ends.
class world_t {
 public:
  explicit world_t(const fuzzsupport::scratch_folder_t& folder) : m_folder(folder) {
    const std::filesystem::path library = m_folder.path() / "vddk_6_7/vixDiskLib.dll";
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::copy_file(fuzzsupport::standin_library("vddk"), library);
    std::filesystem::create_directories(m_folder.path() / "ds1");
    std::ofstream(m_folder.path() / "ds1/disk.vmdk", std::ios::binary) << std::string(16 * 512, '\0');
    m_controls = std::make_unique<fuzzsupport::standin_controls_t>(library);
    m_controls->get<void (*)(const char*)>("standin_vddk_reset")(m_folder.path().string().c_str());
    m_api = disklib::vddk::api::impl::CreateVddkLib67(L"", util::utf8_to_wstr(library.string()), L"", true);
    m_connection = m_api->ConnectEx({}, true, "", "");
  }
  world_t(const world_t&) = delete;
  world_t& operator=(const world_t&) = delete;

  // A run of no replies still feeds: every reply then reads as zeros. The
  // disks closed before go with the reset.
  void Feed(const std::string& replies) const {
    m_controls->get<void (*)(const char*)>("standin_vddk_reset")(m_folder.path().string().c_str());
    const std::string run = replies.empty() ? std::string(1, '\0') : replies;
    m_controls->get<void (*)(const std::uint8_t*, std::size_t)>("standin_vddk_feed")(
        reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
  }
  disklib::vddk::api::IVddkApi& Api() const { return *m_api; }
  disklib::vddk::api::vddk_connection_t Connection() const { return m_connection; }

 private:
  const fuzzsupport::scratch_folder_t& m_folder;
  std::unique_ptr<fuzzsupport::standin_controls_t> m_controls;
  std::shared_ptr<disklib::vddk::api::IVddkApi> m_api;
  disklib::vddk::api::vddk_connection_t m_connection = nullptr;
};

void Library(const std::uint8_t* data, std::size_t size) {
  static const fuzzsupport::scratch_folder_t folder("vddk_records_fuzz");
  static const world_t& world = *new world_t(folder);
  fuzzsupport::input_t input(data, std::min<std::size_t>(size, 8));
  const std::uint64_t start = input.byte() | std::uint64_t{input.byte()} << 8;
  const std::uint64_t count = input.byte() | std::uint64_t{input.byte()} << 8;
  const std::uint64_t chunk = input.u32();
  world.Feed(size > 8 ? std::string(reinterpret_cast<const char*>(data) + 8, size - 8) : std::string());
  auto& api = world.Api();
  disklib::vddk::api::vddk_disk_handle_t disk = nullptr;
  try {
    disk = api.Open(world.Connection(), "[ds1] disk.vmdk", 4);
    check(api.GetDiskSize(disk) % 512 == 0);
    const auto extents = api.GetAllocatedBlocks(disk, start, count, chunk);
    check(extents.size() <= (chunk == 0 ? 0 : count / chunk + 1));
    (void)api.GetTransportMode(disk);
    (void)api.IsAsyncIoEnabled(disk);
  } catch (const exc::exc_base_t&) {
  }
  if (disk != nullptr) {
    try {
      api.Close(disk);
    } catch (const exc::exc_base_t&) {
    }
  }
}

void Header(const std::uint8_t* data, std::size_t size) {
  // Bytes of their own, so a read past them is seen.
  const std::vector<std::uint8_t> head(data, data + size);
  std::uint32_t checksum = 0;
  try {
    checksum = disklib::hook::GetModuleCheckSum(head.data(), head.size());
  } catch (const exc::exc_base_t&) {
    return;
  }
  check(disklib::hook::GetModuleCheckSum(head.data()) == checksum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  fuzzsupport::use_singletons();
  if (data[0] % 2 == 0) {
    Library(data + 1, size - 1);
  } else {
    Header(data + 1, size - 1);
  }
  return 0;
}
