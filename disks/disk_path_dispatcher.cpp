// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/disk_path_dispatcher.h"

#include <array>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "disks/emulation/emulated_disk_spec.h"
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

// Turns a disk path text into an open disk through a table of maker functions, one slot per
// back-end value. CreateDiskByPath resolves the text, lets the prefix table pick the back-end and
// calls that slot's maker with the whole resolved text, prefix included. OpenDisk comes back to
// CreateDiskByPath for the paths of a multi-path list, with the same context. The table is a
// function-local static, filled with the built-in makers on first use, so a registration that runs
// during static initialisation already finds it complete.
std::array<disk_backend_maker_t, kDiskBackendCount>& Makers() {
  static std::array<disk_backend_maker_t, kDiskBackendCount> makers = [] {
    std::array<disk_backend_maker_t, kDiskBackendCount> all;
    for (std::size_t i = 0; i < kDiskBackendCount; ++i)
      all[i] = detail::BuiltInDiskBackendMaker(static_cast<disk_backend_t>(i));
    return all;
  }();
  return makers;
}

}  // namespace

// The slot is emptied into the return value and then refilled, so a caller can put the old maker
// back later. For a back-end without a built-in maker, such as vddk, an empty argument leaves the
// slot empty and later opens fail as not available. The value is used as an index unchecked and
// must be one of the enumerators.
disk_backend_maker_t SetDiskBackendMaker(disk_backend_t backend, disk_backend_maker_t maker) {
  auto& slot = Makers()[static_cast<std::size_t>(backend)];
  disk_backend_maker_t previous = std::move(slot);
  slot = maker ? std::move(maker) : detail::BuiltInDiskBackendMaker(backend);
  return previous;
}

std::shared_ptr<io::disk::disk_t> CreateDiskByPath(const std::string& path, bool readOnly,
                                                   const disk_open_context_t& context) {
  const std::string resolved = fslib::ResolveFsPath(path);
  disk_backend_t backend{};
  // Matching works on the resolved text, which is also what the error shows; it can differ from
  // what the caller passed.
  if (!MatchDiskPath(resolved, backend))
    throw exc::exc_base_t(util::str_format("DiskLib: Unrecognized disk path: [%1].", resolved));
  if (backend == disk_backend_t::hosted) logging::channels::srv().info(util::str_format("Trying to open flat disk [%1].", resolved));
  const auto& maker = Makers()[static_cast<std::size_t>(backend)];
  if (!maker) throw exc::runtime_exc_t("%1 disks are not available in this build.", std::string(DiskPathPrefix(backend)));
  auto disk = maker(resolved, readOnly, context);
  // A maker that yields nothing is reported like an empty slot, so callers need no null check.
  if (!disk) throw exc::runtime_exc_t("%1 disks are not available in this build.", std::string(DiskPathPrefix(backend)));
  return disk;
}

std::shared_ptr<io::disk::disk_t> OpenDisk(const multi::multi_path_spec_t& spec, bool readOnly,
                                           const disk_open_context_t& context) {
  // The lambda holds its own copy of the shared context, so the context outlives this call if the
  // opener is kept.
  return multi::OpenMultiPathDisk(spec, readOnly, [context](const std::string& path, bool pathReadOnly) {
    return CreateDiskByPath(path, pathReadOnly, context);
  });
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
        // The only built-in maker that uses the context: it has to reach the disks opened for the
        // listed paths.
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
    // Rows such as nfs or windows_device end here; the null becomes an empty function, which
    // CreateDiskByPath tests for.
    default:
      return nullptr;
  }
}
}  // namespace detail

}  // namespace disklib
