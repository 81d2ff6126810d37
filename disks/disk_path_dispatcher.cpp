// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/disk_path_dispatcher.h"

#include <array>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "disks/devices/physical_drive.h"
#include "disks/emulation/emulated_disk_spec.h"
#include "disks/hard_disk_device_path.h"
#include "disks/hosted/hosted_flat_disk.h"
#include "disks/multi_path_disk.h"
#include "disks/vhd/consolidated_vhd_disk.h"
#include "disks/vhd/vhd_disk.h"
#include "disks/vhdx/vhdx_disk.h"
#include "disks/vmdk/monolithic_flat_vmdk.h"
#include "fs/path_factory.h"
#include "io/disk/disk.h"
#include "logging/channels.h"

namespace disklib {
namespace {

enum class compare_t { no_case, exact, wide_no_case };

struct row_t {
  disk_backend_t backend;
  const char* prefix;
  compare_t compare;
};

// Order matters: the first row that matches wins.
constexpr std::array<row_t, 14> kRows = {{
    {disk_backend_t::vddk, "vddk://", compare_t::no_case},
    {disk_backend_t::hotadd, "hotadd://", compare_t::no_case},
    {disk_backend_t::vmfssan, "vmfssan://", compare_t::no_case},
    {disk_backend_t::nfs, "nfs://", compare_t::no_case},
    {disk_backend_t::harddiskdevice, "harddiskdevice://", compare_t::no_case},
    {disk_backend_t::windows_device, "\\\\.\\", compare_t::exact},
    {disk_backend_t::hosted, "hosted://", compare_t::no_case},
    {disk_backend_t::multi, "multi://", compare_t::no_case},
    {disk_backend_t::emulated, "emulated://", compare_t::no_case},
    {disk_backend_t::consolidatedVhd, "consolidatedVhd://", compare_t::wide_no_case},
    {disk_backend_t::vhdx, "vhdx://", compare_t::exact},
    {disk_backend_t::MonolithicVmdk, "MonolithicVmdk://", compare_t::wide_no_case},
    {disk_backend_t::AmazonS3Disk, "AmazonS3Disk://", compare_t::no_case},
    {disk_backend_t::nfc, "nfc://", compare_t::no_case},
}};

constexpr std::size_t kRowCount = kRows.size();

std::array<disk_backend_maker_t, kRowCount>& Makers() {
  static std::array<disk_backend_maker_t, kRowCount> makers = [] {
    std::array<disk_backend_maker_t, kRowCount> all;
    for (std::size_t i = 0; i < kRowCount; ++i) all[i] = detail::BuiltInDiskBackendMaker(kRows[i].backend);
    return all;
  }();
  return makers;
}

bool StartsNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && util::str_is_equal_no_case(text.substr(0, n), prefix);
}

bool Matches(const std::string& text, const std::wstring& wide, const row_t& row) {
  switch (row.compare) {
    case compare_t::no_case:
      return StartsNoCase(text, row.prefix);
    case compare_t::exact:
      return text.compare(0, std::strlen(row.prefix), row.prefix) == 0;
    case compare_t::wide_no_case: {
      const std::wstring prefix = util::utf8_to_wstr(row.prefix);
      return wide.size() >= prefix.size() && util::str_is_equal_no_case(wide.substr(0, prefix.size()), prefix);
    }
  }
  return false;
}

bool Match(const std::string& path, disk_backend_t& backend) {
  // The wide form is made only for the rows that compare on it, and a text
  // that is not UTF-8 simply matches none of them.
  std::wstring wide;
  bool wideMade = false;
  for (const auto& row : kRows) {
    if (row.compare == compare_t::wide_no_case && !wideMade) {
      wideMade = true;
      wide = util::utf8_to_wstr_safe(path);
    }
    if (Matches(path, wide, row)) {
      backend = row.backend;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* DiskPathPrefix(disk_backend_t backend) { return kRows[static_cast<std::size_t>(backend)].prefix; }

disk_backend_maker_t SetDiskBackendMaker(disk_backend_t backend, disk_backend_maker_t maker) {
  auto& slot = Makers()[static_cast<std::size_t>(backend)];
  disk_backend_maker_t previous = std::move(slot);
  slot = maker ? std::move(maker) : detail::BuiltInDiskBackendMaker(backend);
  return previous;
}

bool MatchDiskPath(const std::string& path, disk_backend_t& backend) { return Match(path, backend); }

std::shared_ptr<io::disk::disk_t> CreateDiskByPath(const std::string& path, bool readOnly,
                                                   const disk_open_context_t& context) {
  const std::string resolved = fslib::ResolveFsPath(path);
  disk_backend_t backend{};
  if (!Match(resolved, backend))
    throw exc::exc_base_t(util::str_format("DiskLib: Unrecognized disk path: [%1].", resolved));
  if (backend == disk_backend_t::hosted) logging::channels::srv().info(util::str_format("Trying to open flat disk [%1].", resolved));
  const auto& maker = Makers()[static_cast<std::size_t>(backend)];
  if (!maker) throw exc::runtime_exc_t("%1 disks are not available in this build.", std::string(DiskPathPrefix(backend)));
  auto disk = maker(resolved, readOnly, context);
  if (!disk) throw exc::runtime_exc_t("%1 disks are not available in this build.", std::string(DiskPathPrefix(backend)));
  return disk;
}

std::shared_ptr<std::pair<std::wstring, std::wstring>> ParseConsolidatedVhdPath(const std::wstring& path) {
  static const std::wstring kPrefix = L"consolidatedVhd://";
  if (path.size() < kPrefix.size() || !util::str_is_equal_no_case(path.substr(0, kPrefix.size()), kPrefix))
    return nullptr;
  auto parts = std::make_shared<std::pair<std::wstring, std::wstring>>();
  util::fs_split_last_w(path.substr(kPrefix.size()), parts->first, parts->second);
  return parts;
}

namespace detail {
disk_backend_maker_t BuiltInDiskBackendMaker(disk_backend_t backend) {
  switch (backend) {
    case disk_backend_t::hosted:
      // Flat images are only ever read through this path.
      return [](const std::string& path, bool, const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
        return std::make_shared<hosted::CHostedFlatDisk>(path, true);
      };
    case disk_backend_t::multi:
      return [](const std::string& path, bool readOnly,
                const disk_open_context_t& context) -> std::shared_ptr<io::disk::disk_t> {
        return OpenDisk(multi::ParseMultiPathSpec(path), readOnly, context);
      };
    case disk_backend_t::emulated:
      return [](const std::string& path, bool readOnly,
                const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
        return emulation::OpenEmulatedDisk(emulation::ParseEmulatedDiskSpec(path), readOnly);
      };
    case disk_backend_t::consolidatedVhd:
      return [](const std::string& path, bool readOnly,
                const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
        return OpenConsolidatedVhdDisk(path, readOnly);
      };
    case disk_backend_t::vhdx:
      return [](const std::string& path, bool readOnly,
                const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
        return vhdx::CreateVhdxDiskByPath(path, readOnly);
      };
    case disk_backend_t::MonolithicVmdk:
      return [](const std::string& path, bool readOnly,
                const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
        return std::make_shared<vmdk::CVmdkMonolithicFlatDisk>(util::utf8_to_wstr(path), readOnly);
      };
#ifdef _WIN32
    // The Linux build opens no Windows devices: these rows stay empty there.
    case disk_backend_t::harddiskdevice:
      return [](const std::string& path, bool readOnly,
                const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
        return win_dev::CreateHardDiskDevice(ParseHardDiskDevicePath(path), readOnly);
      };
    case disk_backend_t::windows_device:
      return [](const std::string& path, bool readOnly,
                const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
        return readOnly ? win_dev::CreateDevice(path, false) : win_dev::CreateWritableDevice(path, false);
      };
#endif
    default:
      return nullptr;
  }
}
}  // namespace detail

}  // namespace disklib
