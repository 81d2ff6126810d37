// SPDX-License-Identifier: GPL-3.0-or-later
// The VHD disk's change trackers: from the host's resilient change tracking,
// from the units' BATs (the placeholder point), or from the CTP files each
// unit file has; and the file's changes the BAT does not account for.
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/ctk/range_sets.h"
#include "disks/ctk/rct_api.h"
#include "disks/vhd/vhd_disk.h"
#include "io/ctk/ctk_cursor.h"
#include "io/ctk/default_tracker.h"
#include "logging/channels.h"
#include "logging/cout_multiplexor.h"
#include "logging/trace.h"

namespace disklib::vhd {
namespace {

std::string CtkDiskText(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

void Notify(const std::shared_ptr<io::CCoutMultiplexor>& sink, const std::string& text) {
  if (sink) sink->WriteAsyncNotification("--ct:" + text, io::kConsoleNotification);
}

}  // namespace

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CVhdDisk::TryCreateTracker(
    std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
    const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) {
  std::shared_lock<std::shared_mutex> guard(*m_lock);
  try {
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Initializing CTK tracker for VHD '%1'. Disk size: '%2'. Block size: '%3'.",
                                            CtkDiskText(m_path), dataSize, blockSize));
    const auto ctkSpec = disklib::ctk::spec::SpecOrDefault(spec);
    const auto rct = ctkSpec->GetHvRctParams();
    const auto disks = ctkSpec->GetHvDiskCtkParams();
    bool hasParams = false;
    const bool sparse = disklib::ctk::IsSparseCtk(*ctkSpec, hasParams);
    if (!hasParams) logging::channels::dsk().info("VHD disk has no change tracking specification.");
    auto matrix = std::make_shared<disklib::ctk::hvdisk_tracker_builder_t>(sparse, dataSize, blockSize);
    if (!disks && rct)
      UpdateCtkMatrixByRct(matrix, rct, notificationSink);
    else
      UpdateCtkMatrixByFct(matrix, disks, notificationSink);
    auto tracker = matrix->CreateTracker();
    scope.finish_with_message(util::str_format("CTK tracker is initialized for VHD '%1'.", CtkDiskText(m_path)));
    return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(tracker, blockSize, dataSize);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(
        util::str_format("Failed to initialize change tracker for VHD '%1'.", CtkDiskText(m_path)), e);
    Notify(notificationSink, exc::get_user_text(e));
  }
  return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
      std::make_shared<io::ctk::default_tracker_t>(dataSize, blockSize), blockSize, dataSize);
}

void CVhdDisk::UpdateCtkMatrixByRct(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                                    const std::shared_ptr<disklib::ctk::spec::CHvRctParams>& params,
                                    const std::shared_ptr<io::CCoutMultiplexor>&) {
  const std::string name = CtkDiskText(m_units.front()->GetName());
  const auto& log = logging::channels::dsk();
  if (params->rctId == disklib::ctk::spec::kNoRctPointId) {
    log.info(util::str_format("Updating CTK matrix for VHD '%1' using VHD disk BAT.", name));
    MarkAllocatedByBat(matrix);
    return;
  }
  try {
    log.info(util::str_format("Updating CTK matrix for VHD '%1' using Native RCT.", name));
    rctapi::parameters query;
    query.diskType = rctapi::kDiskTypeVhd;
    query.capacity = GetDiskSizeLocked();
    query.capacityKnown = true;
    query.point = std::make_shared<rctapi::identifier>();
    query.point->Parse(params->rctId);
    const auto changes = rctapi::GetChanges(params->diskPath, query);
    std::uint64_t end = 0;
    for (const auto& range : *changes) matrix->MarkChanged(range.begin, range.end - range.begin, end);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to update CTK matrix for VHD '%1' using Native RCT.", name, e);
  }
}

void CVhdDisk::UpdateCtkMatrixByFct(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                                    const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params,
                                    const std::shared_ptr<io::CCoutMultiplexor>& sink) {
  const std::string top = CtkDiskText(m_units.front()->GetName());
  try {
    const auto& log = logging::channels::dsk();
    log.info(util::str_format("Updating CTK matrix for VHD '%1' using Kolva FCT driver.", top));
    for (const auto& unit : m_units) {
      const std::string name = CtkDiskText(unit->GetName());
      bool disabled = false;
      std::shared_ptr<disklib::ctk::spec::SHvDiskParams> disk;
      if (params) {
        disabled = params->IsCtkDisabledForUnit(name);
        if (!disabled) disk = params->FindDiskParams(name, CtkDiskText(unit->GetPath()));
      }
      if (!disk) {
        if (disabled) {
          log.info(util::str_format("CTK for unit '%1' is disabled.", name));
        } else {
          log.warning(util::str_format("Change tracking files are not specified for VHD '%1'.", name));
          Notify(sink, "Change tracking files are not specified for VHD " + name);
        }
      }
      unit->UpdateCtkMatrix(matrix, disk, sink);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to update CTK matrix for VHD '%1' using Kolva FCT driver.", top, e);
  }
}

void CVhdDisk::MarkAllocatedByBat(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix) {
  for (const auto& unit : m_units) unit->MarkAllocated(matrix);
}

rctapi::range_set_t CVhdDisk::GetBatMatrix() {
  if (m_units.empty()) {
    logging::channels::dsk().warning("Failed to generate BAT matrix: Disk have no units");
    return rctapi::MakeEmptyRangeSet();
  }
  return m_units.front()->GetBatMatrix();
}

rctapi::range_set_t CVhdDisk::GetUnaccountedChanges(
    const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params) {
  if (m_units.empty()) {
    logging::channels::dsk().warning("Failed to generate unaccounted changes matrix: Disk have no units");
    return rctapi::MakeEmptyRangeSet();
  }
  return m_units.front()->GetUnaccountedChanges(params);
}

std::shared_ptr<std::vector<util::rangeset_t>> CVhdDisk::TryCreateUnaccountedChangesMatrix(
    const std::shared_ptr<io::ctk::ICtkSpec>& spec) {
  try {
    std::shared_lock<std::shared_mutex> guard(*m_lock);
    const auto params = disklib::ctk::spec::SpecOrDefault(spec)->GetHvDiskCtkParams();
    const auto changes = GetUnaccountedChanges(params);
    const auto used = GetBatMatrix();
    return rctapi::SubtractRanges(changes, used);
  } catch (const std::exception&) {
    return rctapi::MakeEmptyRangeSet();
  }
}

}  // namespace disklib::vhd
