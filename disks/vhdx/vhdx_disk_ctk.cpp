// SPDX-License-Identifier: GPL-3.0-or-later
// The VHDX disk's change trackers: from the host's resilient change
// tracking, from the images' BATs (the placeholder point), or from the CTP
// files each image file has, parents first; and the file's changes that
// the image does not account for.
#include <limits>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/ctp_table.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/ctk/range_sets.h"
#include "disks/ctk/rct_api.h"
#include "disks/ctk/vhdx_ctk_tracker_builder.h"
#include "disks/vhdx/vhdx_disk.h"
#include "io/ctk/ctk_cursor.h"
#include "io/ctk/default_tracker.h"
#include "logging/channels.h"
#include "logging/cout_multiplexor.h"
#include "logging/trace.h"

namespace disklib::vhdx {
namespace {

std::string CtkText(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

void NotifyCt(const std::shared_ptr<io::CCoutMultiplexor>& sink, const std::string& text) {
  // Does nothing without a sink, so callers pass the pointer on unchecked.
  if (sink) sink->WriteAsyncNotification("--ct:" + text, io::kConsoleNotification);
}

std::vector<disklib::ctk::detail::ctp_file_desc_t> CtpFilesOf(const disklib::ctk::spec::SHvDiskParams& params) {
  std::vector<disklib::ctk::detail::ctp_file_desc_t> files;
  for (const auto& file : params.ctpFiles) files.push_back(disklib::ctk::detail::MakeCtpFileDesc(*file));
  return files;
}

// The two states in which the block has bytes of its own in this image file, so that the entry's
// file offset can be used.
bool IsPresent(std::uint32_t state) {
  return state == region::kPayloadFullyPresent || state == region::kPayloadPartiallyPresent;
}

// Covers the states between not present and the present ones. A not-present block matches neither
// helper, so the walks below leave it as the parent image marked it.
bool IsUnmapped(std::uint32_t state) { return state >= region::kPayloadUndefined && state <= 5; }

}  // namespace

// Any standard exception raised while the tracker is built, a disk that is not opened included, is
// logged, passed to the sink and answered with a default tracker of the same sizes. The caller
// therefore gets a cursor in both cases and learns of the failure from the log or the notification
// alone.
std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CVhdxDisk::TryCreateTracker(
    std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
    const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) {
  // Held until the cursor is made, so that a thread taking the same lock cannot change the BAT or
  // the parent chain in the middle of the walk.
  std::lock_guard<std::recursive_mutex> guard(*m_lock);
  try {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Initializing CTK tracker for VHDX '%1'. Disk size: '%2'. Block size: '%3'.",
                                            CtkText(m_fullPath), dataSize, blockSize));
    if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.TryCreateTracker: Disk is not opened");
    const auto ctkSpec = disklib::ctk::spec::SpecOrDefault(spec);
    const auto rct = ctkSpec->GetHvRctParams();
    const auto disks = ctkSpec->GetHvDiskCtkParams();
    bool hasParams = false;
    const bool sparse = disklib::ctk::IsSparseCtk(*ctkSpec, hasParams);
    if (!hasParams) logging::channels::dsk().info("There is no change tracking specification for VHDX units.");
    utils::CVhdxCtkTrackerBuilder builder(dataSize, blockSize, sparse);
    // The choice is made once for the whole chain. When RCT parameters are given, the per-disk CTP
    // parameters are not looked at, even if both are present.
    if (rct)
      UpdateCtkMatrixByRct(builder, rct);
    else
      UpdateCtkMatrixByFct(builder, disks, notificationSink);
    auto cursor = builder.CreateCursor();
    scope.finish_with_message(util::str_format("CTK tracker is initialized for VHDX '%1'.", CtkText(m_fullPath)));
    return cursor;
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(
        util::str_format("Failed to initialize change tracker for VHDX '%1'.", CtkText(m_fullPath)), e);
    NotifyCt(notificationSink, exc::get_user_text(e));
  }
  // Reached only after a failure. The tracker takes the data size first and the cursor takes the
  // block size first; both values have the same type here, so a swap would compile.
  return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
      std::make_shared<io::ctk::default_tracker_t>(dataSize, blockSize), blockSize, dataSize);
}

// With a real point id the changed ranges come from the host, queried by the disk path in the
// parameters, and no parent is visited here. With the placeholder id there is no earlier state to
// compare with, so the blocks allocated in the BATs of the chain are marked as changed instead.
void CVhdxDisk::UpdateCtkMatrixByRct(utils::CVhdxCtkTrackerBuilder& builder,
                                     const std::shared_ptr<disklib::ctk::spec::CHvRctParams>& params) {
  const std::string name = GetName4Log();
  const auto& log = logging::channels::dsk();
  try {
    if (params->rctId == disklib::ctk::spec::kNoRctPointId) {
      log.info(util::str_format("Updating CTK matrix for VHDX '%1' using VHDX disk BAT.", name));
      MarkAllocatedByBat(builder);
      return;
    }
    log.info(util::str_format("Updating CTK matrix for VHDX '%1' using Native RCT.", name));
    rctapi::parameters query;
    query.diskType = rctapi::kDiskTypeVhdx;
    query.capacity = DiskSize();
    query.capacityKnown = true;
    query.point = std::make_shared<rctapi::identifier>();
    query.point->Parse(params->rctId);
    const auto changes = rctapi::GetChanges(params->diskPath, query);
    std::uint64_t end = 0;
    // MarkChanged takes an offset and a length, while the ranges hold a begin and an end past the
    // last byte: the range 65536 to 131072 is passed as offset 65536, length 65536.
    for (const auto& range : *changes)
      builder.GetTrackerBuilder()->MarkChanged(range.begin, range.end - range.begin, end);
  } catch (const std::exception& e) {
    // Adds the image name and goes on to TryCreateTracker, which then falls back to the default
    // tracker. Ranges marked before the failure are dropped with the builder.
    exc::rethrow_with_trace("Failed to update CTK matrix for VHDX '%1' using Native RCT.", name, e);
  }
}

// Marks one image of the chain after its parents, so the child's marks are the last ones made for
// a block. Each image looks up its own parameters by name and path, so one may have CTP files
// while another has none and counts all its present blocks as changed.
void CVhdxDisk::UpdateCtkMatrixByFct(utils::CVhdxCtkTrackerBuilder& builder,
                                     const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params,
                                     const std::shared_ptr<io::CCoutMultiplexor>& sink) {
  // Stands before the try block, so that an error from a parent carries the parent's name and is
  // not wrapped again for each child above it. Type 3 is the differencing image.
  if (DiskType() == 3 && m_parent) m_parent->UpdateCtkMatrixByFct(builder, params, sink);
  const std::string name = GetName4Log();
  try {
    const auto& log = logging::channels::dsk();
    log.info(util::str_format("Updating CTK matrix for VHDX '%1' using Kolva FCT driver.", name));
    bool disabled = false;
    std::shared_ptr<disklib::ctk::spec::SHvDiskParams> disk;
    if (params) {
      // A disabled unit is left without disk parameters on purpose: its present blocks are all
      // marked changed below, as for a unit with no parameters, but without a warning to the user.
      disabled = params->IsCtkDisabledForUnit(name);
      if (!disabled) disk = params->FindDiskParams(name, CtkText(m_fullPath));
    }
    if (!disk) {
      if (disabled) {
        log.info(util::str_format("CTK for unit '%1' is disabled.", name));
      } else {
        log.warning(util::str_format("Change tracking files are not specified for VHDX unit '%1'.", name));
        NotifyCt(sink, "Change tracking files are not specified for VHDX '" + name + "'");
      }
    } else if (!disk->changedSinceLastBackup) {
      logging::trace_t quiet(true, log, "");
      log.info(util::str_format("VHDX '%1' was not changed since the last backup.", name));
      quiet.finish_quietly();
      return;
    }
    // Stays null when there are no parameters or no CTP files. The walk then takes each present
    // block as changed in full.
    std::shared_ptr<disklib::ctk::detail::CCtpChangesTable> table;
    if (disk && !disk->ctpFiles.empty())
      table = disklib::ctk::detail::LoadCtpChangesTableOrNotify(CtpFilesOf(*disk), sink);
    const std::uint64_t block = DiskBlockSize();
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < m_bat->GetPayloadBlockCount(); ++i) {
      const region::CVhdxBatEntry entry = m_bat->GetDataEntry(i);
      const std::uint32_t state = entry.GetState();
      // Position on the virtual disk, not in the file: with 1 MB blocks, block 3 starts at 3 MB
      // wherever its data lies.
      const std::uint64_t offset = i * block;
      if (IsPresent(state)) {
        builder.MarkMapped(offset, block);
        // The table gets both positions of the block, the virtual one and the one in the file.
        // When it returns false, the code falls through and marks the whole block changed, which
        // may read too much but loses no change.
        if (table && table->UpdateMatrix(offset, entry.GetOffset(), block, builder.GetTrackerBuilder())) continue;
        builder.GetTrackerBuilder()->MarkChanged(offset, block, end);
      } else if (IsUnmapped(state)) {
        builder.MarkUnmapped(offset, block);
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to update CTK matrix for VHDX '%1' using Kolva FCT driver.", name, e);
  }
}

// Parents come first here too, so that a block the child has unmapped is marked so after the
// parent has marked it as mapped and changed.
void CVhdxDisk::MarkAllocatedByBat(utils::CVhdxCtkTrackerBuilder& builder) {
  if (DiskType() == 3 && m_parent) m_parent->MarkAllocatedByBat(builder);
  const std::uint64_t block = DiskBlockSize();
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < m_bat->GetPayloadBlockCount(); ++i) {
    const std::uint32_t state = m_bat->GetDataEntry(i).GetState();
    if (IsPresent(state)) {
      builder.MarkMapped(i * block, block);
      builder.GetTrackerBuilder()->MarkChanged(i * block, block, end);
    } else if (IsUnmapped(state)) {
      builder.MarkUnmapped(i * block, block);
    }
  }
}

// Collects the ranges of the image file, in file offsets, that the VHDX structures explain: the
// headers, BAT, log, metadata, payload blocks and, for a differencing image, the sector bitmaps.
// TryCreateUnaccountedChangesMatrix takes them away from the changed ranges.
rctapi::range_set_t CVhdxDisk::GetBatMatrix() {
  auto ranges = rctapi::MakeEmptyRangeSet();
  try {
    // The first unit of the file holds the identifier, the headers and the region tables. It is
    // listed by hand since no region entry describes it.
    ranges->push_back({0, region::CVhdxStorageMap::kUnit});
    ranges->push_back({IRBatOffset(), IRBatOffset() + IRBatLength()});
    ranges->push_back({m_header->GetLogOffset(), m_header->GetLogOffset() + m_header->GetLogLength()});
    ranges->push_back({IRMetadataOffset(), IRMetadataOffset() + IRMetadataLength()});
    const std::uint64_t block = DiskBlockSize();
    for (std::uint64_t i = 0; i < m_bat->GetPayloadBlockCount(); ++i) {
      const region::CVhdxBatEntry entry = m_bat->GetDataEntry(i);
      if (IsPresent(entry.GetState())) ranges->push_back({entry.GetOffset(), entry.GetOffset() + block});
    }
    // The bitmap entries matter only for a differencing image, where they tell which sectors of a
    // partially present block are the child's own.
    if (DiskType() == 3)
      for (std::uint64_t j = 0; j < m_bat->GetChunkCount(); ++j) {
        const region::CVhdxBatEntry entry = m_bat->GetBitmapEntry(j);
        if (entry.GetState() == region::kBitmapPresent)
          ranges->push_back({entry.GetOffset(), entry.GetOffset() + region::bat_layout::kBitmapBlockSize});
      }
    return rctapi::MergeRanges(ranges);
  } catch (const std::exception& e) {
    logging::channels::dsk().warning(util::str_format("Failed to generate BAT matrix: %1", exc::get_user_text(e)));
  }
  // Reached only after an error, with the ranges gathered so far and not merged. Fewer ranges are
  // then subtracted by the caller, so more changes count as unaccounted for, not fewer.
  return ranges;
}

// Gives the file changes recorded in the CTP files of this image alone, in file offsets. Without
// parameters, without an entry for the disk, or for a disk not changed since the last backup, the
// result is empty.
rctapi::range_set_t CVhdxDisk::GetUnaccountedChanges(
    const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params) {
  auto result = rctapi::MakeEmptyRangeSet();
  try {
    if (!params) return result;
    const auto disk = params->FindDiskParams(GetName4Log(), CtkText(m_fullPath));
    if (!disk || !disk->changedSinceLastBackup) return result;
    const auto files = CtpFilesOf(*disk);
    std::shared_ptr<disklib::ctk::detail::CCtpChangesTable> table;
    // Without CTP files this stays 0, and the subtraction below then starts at 0 and leaves
    // nothing.
    std::uint64_t tracked = 0;
    if (!files.empty()) {
      table = disklib::ctk::detail::LoadCtpChangesTable(files);
      tracked = disklib::ctk::detail::GetLatestTrackedSize(files);
    }
    result = disklib::ctk::detail::CtpTableToRanges(table);
    // Cuts off whatever lies at or past the latest tracked size. With a tracked size of 10 MB, a
    // change from 8 MB to 12 MB is kept as 8 MB to 10 MB.
    result = rctapi::SubtractRanges(
        result, util::rangeset_t{tracked, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())});
  } catch (const std::exception& e) {
    logging::channels::dsk().warning(
        util::str_format("Failed to generate unaccounted changes matrix: %1", exc::get_user_text(e)));
  }
  return result;
}

// Both operands are ranges of the image file, so they can be subtracted directly; virtual disk
// offsets must not be mixed in. The parents are not visited. An error gives an empty set and no
// log line here, so an empty result does not prove that there was nothing to report.
std::shared_ptr<std::vector<util::rangeset_t>> CVhdxDisk::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>& spec) {
  try {
    std::lock_guard<std::recursive_mutex> guard(*m_lock);
    const auto params = disklib::ctk::spec::SpecOrDefault(spec)->GetHvDiskCtkParams();
    return rctapi::SubtractRanges(GetUnaccountedChanges(params), GetBatMatrix());
  } catch (const std::exception&) {
    return rctapi::MakeEmptyRangeSet();
  }
}

}  // namespace disklib::vhdx
