// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/vhd_item_restore.h"

#include <atomic>

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "disks/disk_blocks_writer.h"
#include "disks/vhd/vhd_disk.h"
#include "disks/vhd/vhd_spec.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"
#include "logging/channels.h"
#include "restore/file_restore_stream.h"

namespace restore {
namespace {

// Off until a program turns it on: the Windows program does at start-up,
// the Linux program copies disk items as plain files.
std::atomic<bool>& VhdItemRestoreSwitch() {
  // A local static is initialized on first use, so the switch is ready even for a caller that runs
  // during static initialization. Being atomic, it can be set on one thread while another reads
  // it.
  static std::atomic<bool> enabled{false};
  return enabled;
}

}  // namespace

void SetVhdItemRestoreEnabled(bool enabled) { VhdItemRestoreSwitch() = enabled; }
bool IsVhdItemRestoreEnabled() { return VhdItemRestoreSwitch(); }

// Takes the disk's shape from the item's backup meta. For a dynamic disk the restore point then
// marks blocks in a mask, which is turned into runs; for a fixed disk that step is skipped and no
// runs are set here.
std::shared_ptr<disklib::vhd::detail::vhd_scheme_t> BuildVhdAllocationScheme(
    stglib::shared::IFileRestorePoint& point) {
  // Read outside the try block so that the handler can still name the item.
  const std::string name = point.GetFileName();
  try {
    const auto& log = logging::channels::cli();
    log.info(util::str_format("Creating allocation table of VHD disk ('%1').", name));
    const auto props = point.GetBackupMeta();
    if (!props) throw exc::runtime_exc_t("There is no properties for backup item.");
    auto scheme = std::make_shared<disklib::vhd::detail::vhd_scheme_t>();
    scheme->spec = disklib::vhd::GetVhdSpecFromMeta(*props);
    if (!scheme->spec.isFixed) {
      // Laid out in the disk's own block size, not the backup's standard one, so that the runs
      // count in blocks of the image.
      auto mask = std::make_shared<cnt::CBlocksBitMask>(point.GetFileSize(), scheme->spec.blockSize, false);
      point.FillThinAllocationTable(mask);
      scheme->SetRunsFromMatrix(mask);
      log.info(util::str_format("Number of clusters in dynamic disk: '%1'.", scheme->runs.size()));
    }
    return scheme;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to build VHD allocation scheme for backup item '%1'.", name, e);
  }
  return nullptr;
}

std::shared_ptr<disklib::disk_blocks_writer_t> CreateVhdItemTargetWriter(const std::string& targetPath,
                                                                          IFileRestoreStream& stream) {
  const auto point = stream.GetRestorePoint();
  if (!point) throw exc::runtime_exc_t("The restore stream of VHD item [%1] has no restore point.", targetPath);
  // Built before the target is touched: an item without usable properties fails here and leaves an
  // existing image as it was.
  const auto scheme = BuildVhdAllocationScheme(*point);
  bool created = false;
  // Must come before the open below, which needs the image in place; it also reports through
  // created whether the image is new.
  disklib::vhd::AllocateVhdBlocks(targetPath, scheme, created, nullptr);
  auto writer = std::make_shared<disklib::disk_blocks_writer_t>(disklib::vhd::OpenVhdForRestore(targetPath));
  writer->SetExpectedEnd(stream.GetFileSize());
  // In an image that was already there, old bytes would show through wherever the backup has a
  // sparse run, so those runs are skipped only for a new one.
  writer->SetWriteSparseRuns(!created);
  return writer;
}

}  // namespace restore
