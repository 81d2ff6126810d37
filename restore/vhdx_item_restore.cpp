// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/vhdx_item_restore.h"

#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/fs_helpers.h"
#include "core/util/text_conv.h"
#include "disks/disk_blocks_writer.h"
#include "disks/vhdx/vhdx_disk.h"
#include "disks/vhdx/vhdx_scheme.h"
#include "io/cnt/props_dictionary.h"
#include "logging/channels.h"
#include "restore/file_restore_stream.h"

namespace restore {
namespace {

// Prepares a VHDX image as the target of a disk item's restore. The disk scheme is read as text
// from the item's backup meta and used to reserve blocks in the target; then the image is opened
// and wrapped in a writer that expects the stream's size. The order matters: a missing scheme
// fails before the target is touched, and the image is opened only once its blocks are reserved.
constexpr const char* kDiskSchemeProperty = "DiskScheme";

std::shared_ptr<disklib::vhdx::detail::CVhdxScheme> ItemScheme(IFileRestoreStream& stream,
                                                               const std::string& targetPath) {
  const auto props = stream.GetBackupMeta();
  if (!props) throw exc::runtime_exc_t("There is no properties for backup item.");
  std::string text;
  // The scheme may be stored as a narrow or a wide string. The narrow one wins if both are there;
  // the wide one is converted to UTF-8, so the parser gets narrow text either way.
  if (!props->TryGetMbs(kDiskSchemeProperty, text)) {
    std::wstring wide;
    if (!props->TryGetWcs(kDiskSchemeProperty, wide))
      throw exc::runtime_exc_t("The VHDX item restored to [%1] has no disk scheme.", targetPath);
    text = util::wstr_to_utf8_safe(wide);
  }
  auto scheme = std::make_shared<disklib::vhdx::detail::CVhdxScheme>();
  scheme->FromString(text);
  return scheme;
}

std::shared_ptr<disklib::vhdx::CVhdxDisk> OpenHostTarget(const std::wstring& path) {
  auto disk = std::make_shared<disklib::vhdx::CVhdxDisk>();
  disk->DiskOpen(path);
  return disk;
}

}  // namespace

// A failure at any step, the caller's opener included, is rethrown with the target path added.
// What the reservation has already created or changed is not undone here.
std::shared_ptr<disklib::disk_blocks_writer_t> CreateVhdxItemTargetWriter(const std::string& targetPath,
                                                                           IFileRestoreStream& stream,
                                                                           const vhdx_target_opener_t& open) {
  try {
    const auto scheme = ItemScheme(stream, targetPath);
    const std::wstring path = util::utf8_to_wstr_safe(targetPath);
    // Asked before the reservation, which creates a missing target.
    const bool existed = util::fs_exists(targetPath);
    disklib::vhdx::CVhdxDisk::ReserveBlocks(path, scheme);
    // An empty opener selects the direct open of the image at this path.
    auto disk = open ? open(path) : OpenHostTarget(path);
    // A caller's opener may report failure with an empty pointer instead of an exception; it is
    // caught here, before a writer is built on it.
    if (!disk) throw exc::runtime_exc_t("The VHDX target [%1] did not open.", targetPath);
    logging::channels::cli().info("Target file opened::");
    auto writer = std::make_shared<disklib::disk_blocks_writer_t>(std::move(disk));
    writer->SetExpectedEnd(stream.GetFileSize());
    // An older image keeps its bytes wherever the backup holds zeros unless they are written.
    writer->SetWriteSparseRuns(existed);
    return writer;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to prepare VHDX target [%1] for the restore.", targetPath, e);
  }
  return nullptr;
}

}  // namespace restore
