// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/emulated_disk_tracker.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/guid.h"
#include "core/util/guid_platform.h"
#include "disks/ctk/ct_files.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/range_sets.h"
#include "disks/devices/volume_bitmap_tracker.h"
#include "disks/devices/volume_device.h"
#include "disks/emulation/emulated_disk_io_notifier.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "io/ctk/multi_tracker_cursor.h"
#include "io/ctk/sparse_ctk_cursor.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::emulation {
namespace {

using ctk::spec::CFileCtkParams;
using ctk::spec::CWinVolumeCtkParams;
using rctapi::range_set_t;

constexpr std::int32_t kKindData = 1;

struct sub_tracker_t {
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> cursor;
  std::uint64_t start;
  std::uint64_t length;
};

struct sub_trackers_t {
  std::vector<sub_tracker_t> trackers;
  std::vector<util::rangeset_t> gaps;
};

// Rounded up to a multiple of unit; a value that cannot be is rounded down.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
  const std::uint64_t rest = value % unit;
  if (rest == 0 || value > ~std::uint64_t{0} - (unit - rest)) return value - rest;
  return value + (unit - rest);
}

std::string Prefix(std::uint64_t start, std::uint64_t length) {
  return "[KolvaVolumeCt] " + util::to_str(start) + "-" + util::to_str(length) + ": ";
}

std::string TypeName(const io::disk::disk_t& source) { return util::detail::type_name(typeid(source)); }

// The key a volume is matched by: its device path with one backslash appended.
std::string VolumeKey(const std::string& devicePath) { return devicePath + "\\"; }

win_dev::CVolumeDevice* VolumeOf(const disk::CDiskCollection::extent_t& extent) {
  return dynamic_cast<win_dev::CVolumeDevice*>(extent.disk.get());
}

range_set_t Single(std::uint64_t begin, std::uint64_t end) {
  auto set = rctapi::MakeEmptyRangeSet();
  if (begin < end) set->push_back({begin, end});
  return set;
}

range_set_t Shift(const range_set_t& set, std::uint64_t offset) {
  return rctapi::ShiftRanges(set, util::checked_cast<std::int64_t>(offset));
}

// Walks a cursor over one extent; calls visit(kind, first byte, end byte) in
// extent bytes, clipped to the extent. A cursor that stops moving is refused.
template <class Visit>
void WalkRuns(io::ctk::ctk_tracker_cursor_t& cursor, std::uint64_t start, std::uint64_t length,
              std::uint64_t blockSize, Visit&& visit) {
  io::ctk::seek_result_t seek;
  while (!cursor.IsEof()) {
    io::ctk::block_run_t run;
    cursor.GetNextChangedBlock(run);
    if (run.endBlock <= run.firstBlock)
      throw exc::runtime_exc_t("The change tracker of the extent at %1 reported an empty run at block %2.", start,
                               run.firstBlock);
    const std::uint64_t blocks = length / blockSize + 1;
    const std::uint64_t first = std::min(run.firstBlock, blocks) * blockSize;
    const std::uint64_t end = std::min(std::min(run.endBlock, blocks) * blockSize, length);
    if (first < end) visit(run.areaType, first, end);
    cursor.SeekToBlock(run.endBlock, seek);
  }
}

class tracker_builder_t {
 public:
  tracker_builder_t(const emulated_disk_view_t& disk, std::uint64_t requestedSize, std::uint64_t blockSize,
                    const std::shared_ptr<io::ctk::ICtkSpec>& spec,
                    const std::shared_ptr<io::CCoutMultiplexor>& companion)
      : m_disk(disk), m_requested(requestedSize), m_block(blockSize), m_spec(spec), m_companion(companion) {
    if (m_block == 0) throw exc::runtime_exc_t("Change tracking of an emulated disk needs a block size.");
  }

  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> BlockFilter();
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> VctTracker(const CWinVolumeCtkParams& params);
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> MixedTracker(const CWinVolumeCtkParams& params);

 private:
  sub_trackers_t EnumerateSubTrackers();
  const disk::CDiskCollection::map_t& Extents() const { return m_disk.collection.Extents(); }
  // Start of the first extent of the volume; with error lines when none.
  std::uint64_t VolumeOffset(const std::string& key);
  const disk::CDiskCollection::map_t::value_type* FindVolumeExtent(const std::string& key) const;
  range_set_t VolumeChangeRanges(const CFileCtkParams& params, std::uint64_t offset, std::uint64_t extentLength,
                                 std::uint64_t& volumeSize);
  range_set_t DirtyBlocks(const std::string& key);
  range_set_t OtherExtents(const std::set<std::string>& handled);
  // Step 3 of the VCT tracker for one volume: its changes, united into W.
  void AddVctVolume(const std::string& key, const CFileCtkParams& params, const CWinVolumeCtkParams& all,
                    const char* what, range_set_t& changes);
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> Finish(const CWinVolumeCtkParams& params,
                                                        const std::set<std::string>& handled, range_set_t changes);

  const emulated_disk_view_t& m_disk;
  const std::uint64_t m_requested;
  const std::uint64_t m_block;
  const std::shared_ptr<io::ctk::ICtkSpec>& m_spec;
  const std::shared_ptr<io::CCoutMultiplexor>& m_companion;
};

sub_trackers_t tracker_builder_t::EnumerateSubTrackers() {
  try {
    sub_trackers_t found;
    std::uint64_t p = 0;
    for (const auto& [start, extent] : Extents()) {
      if (start > p) found.gaps.push_back({p, start});
      if (auto cursor = extent.disk->TryCreateTracker(extent.length, m_block, m_spec, m_companion))
        found.trackers.push_back({std::move(cursor), start, extent.length});
      p = start + extent.length;
    }
    if (p < m_disk.diskSize) found.gaps.push_back({p, m_disk.diskSize});
    return found;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate subtrackers. Block granularity: %1", m_block, e);
  }
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> tracker_builder_t::BlockFilter() {
  logging::trace_t scope(logging::channels::dsk(), "[emulation] Initializing block filter");
  const sub_trackers_t subs = EnumerateSubTrackers();
  if (subs.trackers.empty() && subs.gaps.empty()) {
    scope.finish_with_message("[emulation] Change tracking is not available");
    return nullptr;
  }
  auto empty = std::make_shared<cnt::CBlocksBitMask>(m_disk.diskSize, m_block, false);
  auto toRead = std::make_shared<cnt::CBlocksBitMask>(m_disk.diskSize, m_block, true);
  // Only blocks wholly inside a skipped range leave the blocks to read.
  const auto skip = [&](std::uint64_t begin, std::uint64_t end, bool isEmpty) -> std::uint64_t {
    const std::uint64_t n = RoundUp(begin, m_block);
    const std::uint64_t m = end / m_block * m_block;
    if (n >= m) return 0;
    if (isEmpty) empty->SetBits(n / m_block, (m - n) / m_block, true);
    toRead->SetBits(n / m_block, (m - n) / m_block, false);
    return m - n;
  };
  for (const auto& sub : subs.trackers) {
    const bool isEmpty = sub.cursor->IsAllocationMap();
    std::uint64_t skipped = 0;
    WalkRuns(*sub.cursor, sub.start, sub.length, m_block, [&](std::int32_t kind, std::uint64_t first, std::uint64_t end) {
      if (kind != kKindData) skipped += skip(sub.start + first, sub.start + end, isEmpty);
    });
    if (m_disk.notifier) m_disk.notifier->NotifyExtentInfo(sub.start, sub.length - skipped);
    logging::channels::dsk().trace(util::str_format("Extent offset: %1, extent length: %2, bytes skipped: %3",
                                                    sub.start, sub.length, skipped));
  }
  for (const auto& gap : subs.gaps) skip(gap.begin, gap.end, true);
  auto emptyCursor = std::make_shared<io::ctk::CSparseCtkTrackerCursor>(
      std::make_shared<io::ctk::bitmap_tracker_t>(true, empty), m_block, m_disk.diskSize);
  auto dataCursor = std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
      std::make_shared<io::ctk::bitmap_tracker_t>(false, toRead), m_block, m_disk.diskSize);
  auto result = std::make_shared<io::ctk::CMultiTrackerCursor>(
      std::vector<std::shared_ptr<io::ctk::ctk_tracker_cursor_t>>{emptyCursor, dataCursor});
  scope.finish_ok();
  return result;
}

const disk::CDiskCollection::map_t::value_type* tracker_builder_t::FindVolumeExtent(const std::string& key) const {
  for (const auto& entry : Extents()) {
    if (auto* volume = VolumeOf(entry.second); volume && VolumeKey(volume->GetDevicePath()) == key)
      return &entry;
  }
  return nullptr;
}

std::uint64_t tracker_builder_t::VolumeOffset(const std::string& key) {
  if (const auto* entry = FindVolumeExtent(key)) return entry->first;
  const std::string text = "Fatal logic error: No appropriate disk object found for volume '" + key + "'";
  logging::channels::cli().info("[error] " + text);
  for (const auto& [start, extent] : Extents()) logging::channels::cli().info("[error]   map-item: " + TypeName(*extent.disk));
  throw exc::runtime_exc_t(text);
}

range_set_t tracker_builder_t::VolumeChangeRanges(const CFileCtkParams& params, std::uint64_t offset,
                                                  std::uint64_t extentLength, std::uint64_t& volumeSize) {
  const auto file = ct::file::open(params.ctpPath);
  std::string bare = params.generationId;
  if (!bare.empty() && bare.front() == '{') bare.erase(0, 1);
  if (!bare.empty() && bare.back() == '}') bare.pop_back();
  util::guid_platform::bytes_t rfc{};
  util::guid_platform::Parse(bare, params.generationId, rfc);
  const util::guid_t expected = util::guid_t::from_rfc_bytes(rfc);
  std::array<std::uint8_t, 16> expectedBytes{};
  expected.to_bytes(expectedBytes.data(), expectedBytes.size());
  const auto current = file->get_generation_id();
  if (current != expectedBytes) {
    util::guid_t currentGuid;
    currentGuid.from_bytes(current.data(), current.size());
    throw exc::runtime_exc_t("Failed to generate volume change tracking: Different VCT generation Id (Current: " +
                             util::guid_to_astr(currentGuid) + ", Previous: " + util::guid_to_astr(expected) + ")");
  }
  range_set_t ranges = file->get_matrix(params.baseChangeId, file->get_last_changeid());
  ranges = rctapi::UniteRanges(ranges, ct::manager::load_matrix_from_file(params.autoRecoveryMatrixPath1));
  ranges = rctapi::UniteRanges(ranges, ct::manager::load_matrix_from_file(params.autoRecoveryMatrixPath2));
  volumeSize = file->get_size();
  // Changes past the extent belong to no byte of this volume on the emulated disk.
  ranges = rctapi::IntersectRanges(ranges, Single(0, std::min(volumeSize, extentLength)));
  return Shift(ranges, offset);
}

range_set_t tracker_builder_t::DirtyBlocks(const std::string& key) {
  const auto* entry = FindVolumeExtent(key);
  if (!entry)
    throw exc::runtime_exc_t("Fatal logic error: No appropriate disk object found for volume '" + key + "'");
  const std::uint64_t offset = entry->first;
  const std::uint64_t length = entry->second.length;
  range_set_t used;
  try {
    win_dev::CVolumeBitmapTracker tracker(
        std::make_shared<win_dev::CDeviceVolumeClusters>(VolumeOf(entry->second)->GetFile()),
        entry->second.disk->GetDiskSize(), m_block);
    used = rctapi::IntersectRanges(tracker.GetUsedRanges(), Single(0, length));
  } catch (const std::exception& e) {
    logging::channels::cli().warning_exc(
        "Failed to get dirty block tracker for volume '" + key + "': Forcing full change dirty block matrix.", e);
    used = Single(0, length);
  }
  used = Shift(used, offset);
  logging::channels::cli().info(Prefix(offset, length) + "Generating dirty blocks matrix for volume '" + key +
                                "' (Used space: " + util::to_str(rctapi::GetRangesLength(used)) + " bytes).");
  return used;
}

range_set_t tracker_builder_t::OtherExtents(const std::set<std::string>& handled) {
  range_set_t all = rctapi::MakeEmptyRangeSet();
  for (const auto& [start, extent] : Extents()) {
    if (auto* volume = VolumeOf(extent)) {
      const std::string key = VolumeKey(volume->GetDevicePath());
      if (!handled.count(key)) all = rctapi::UniteRanges(all, DirtyBlocks(key));
      continue;
    }
    logging::channels::cli().info(Prefix(start, extent.length) +
                                  "Generating full change tracking matrix for non-volume device '" +
                                  extent.disk->GetPath4Log() + "'.");
    all = rctapi::UniteRanges(all, Single(start, start + extent.length));
  }
  return all;
}

void tracker_builder_t::AddVctVolume(const std::string& key, const CFileCtkParams& params,
                                     const CWinVolumeCtkParams& all, const char* what, range_set_t& changes) {
  const std::uint64_t offset = VolumeOffset(key);
  const std::uint64_t extentLength = Extents().at(offset).length;
  std::uint64_t volumeSize = 0;
  range_set_t volumeChanges = VolumeChangeRanges(params, offset, extentLength, volumeSize);
  if (all.unchangedBlocksMarker == 0 && !all.bitmapTrackerOff)
    volumeChanges = rctapi::IntersectRanges(volumeChanges, DirtyBlocks(key));
  changes = rctapi::UniteRanges(changes, volumeChanges);
  const std::uint64_t total = rctapi::GetRangesLength(volumeChanges);
  logging::channels::cli().info(Prefix(offset, volumeSize) + what + key + "' (Total changes: " +
                                util::to_str(total) + " bytes).");
  if (m_disk.notifier) m_disk.notifier->NotifyExtentInfo(offset, total);
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> tracker_builder_t::Finish(const CWinVolumeCtkParams& params,
                                                                         const std::set<std::string>& handled,
                                                                         range_set_t changes) {
  changes = rctapi::UniteRanges(changes, OtherExtents(handled));
  changes = rctapi::IntersectRanges(changes, Single(0, m_disk.diskSize));
  const std::uint64_t total = rctapi::GetRangesLength(changes);
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f",
                m_requested == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(m_requested) * 100.0);
  logging::channels::cli().info(Prefix(0, m_requested) + "Total disk changes: " + util::to_str(total) + " bytes (" +
                                percent + "%).");
  auto mask = std::make_shared<cnt::CBlocksBitMask>(m_disk.diskSize, m_block, false);
  for (const auto& range : *changes) mask->SetByteRange(range.begin, range.end - range.begin, true);
  return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
      std::make_shared<io::ctk::bitmap_tracker_t>(params.unchangedBlocksMarker == 0, mask), m_block,
      m_disk.diskSize);
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> tracker_builder_t::VctTracker(const CWinVolumeCtkParams& params) {
  logging::channels::cli().info(Prefix(0, m_requested) + "Generating VCT change tracker for disk '" +
                                m_disk.path4Log + "'");
  range_set_t changes = rctapi::MakeEmptyRangeSet();
  std::set<std::string> handled;
  for (const auto& [path, volume] : params.fileParams) {
    const std::string key = VolumeKey(path);
    AddVctVolume(key, *volume, params, "Generating change tracking matrix for volume '", changes);
    handled.insert(key);
  }
  return Finish(params, handled, changes);
}

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> tracker_builder_t::MixedTracker(const CWinVolumeCtkParams& params) {
  logging::channels::cli().info(Prefix(0, m_requested) + "Generating MIXED change tracker for disk '" +
                                m_disk.path4Log + "'");
  const sub_trackers_t subs = EnumerateSubTrackers();
  if (subs.trackers.empty() && subs.gaps.empty()) {
    logging::channels::cli().info("Change tracking is not available.");
    return nullptr;
  }
  range_set_t changes = rctapi::MakeEmptyRangeSet();
  std::set<std::string> handled;
  for (const auto& [path, volume] : params.fileParams) {
    const std::string key = VolumeKey(path);
    if (volume->isVct) {
      AddVctVolume(key, *volume, params, "Generating VCT change tracking matrix for volume '", changes);
      handled.insert(key);
      continue;
    }
    const std::uint64_t offset = VolumeOffset(key);
    const auto sub = std::find_if(subs.trackers.begin(), subs.trackers.end(),
                                  [&](const sub_tracker_t& s) { return s.start == offset; });
    if (sub == subs.trackers.end()) {
      const std::string text = "Fatal logic error: Failed to find appropriate MFT change tracker for volume '" + key + "'.";
      logging::channels::cli().error(text);
      throw exc::runtime_exc_t(text);
    }
    // The runs the volume's own tracker reports as data are its changes.
    range_set_t volumeChanges = rctapi::MakeEmptyRangeSet();
    WalkRuns(*sub->cursor, sub->start, sub->length, m_block, [&](std::int32_t kind, std::uint64_t first, std::uint64_t end) {
      if (kind == kKindData) volumeChanges->push_back({sub->start + first, sub->start + end});
    });
    volumeChanges = rctapi::MergeRanges(volumeChanges);
    const std::uint64_t total = rctapi::GetRangesLength(volumeChanges);
    if (m_disk.notifier) m_disk.notifier->NotifyExtentInfo(offset, total);
    changes = rctapi::UniteRanges(changes, volumeChanges);
    logging::channels::cli().info(Prefix(offset, sub->length) + "Generating MFT change tracking matrix for volume '" +
                                  key + "' (Total changes: " + util::to_str(total) + " bytes).");
    handled.insert(key);
  }
  return Finish(params, handled, changes);
}

}  // namespace

std::shared_ptr<io::ctk::ctk_tracker_cursor_t> CreateEmulatedDiskTracker(
    const emulated_disk_view_t& disk, std::uint64_t requestedSize, std::uint64_t blockSize,
    const std::shared_ptr<io::ctk::ICtkSpec>& spec, const std::shared_ptr<io::CCoutMultiplexor>& companion) {
  const auto ctkSpec = std::dynamic_pointer_cast<ctk::spec::ctk_spec_t>(spec);
  if (spec && !ctkSpec) {
    logging::channels::dsk().warning("Unsupported type '" + util::detail::type_name(typeid(*spec)) +
                                     "' of change tracking specification");
    return nullptr;
  }
  tracker_builder_t builder(disk, requestedSize, blockSize, spec, companion);
  const auto params = ctkSpec ? ctkSpec->GetWinVolumeCtkParams() : nullptr;
  std::size_t vct = 0;
  if (params)
    for (const auto& [path, volume] : params->fileParams) vct += volume && volume->isVct ? 1 : 0;
  if (vct == 0) return builder.BlockFilter();
  for (const auto& [path, volume] : params->fileParams)
    if (!volume) throw exc::runtime_exc_t("The change-tracking parameters of volume '%1' are missing.", path);
  if (vct == params->fileParams.size()) return builder.VctTracker(*params);
  return builder.MixedTracker(*params);
}

}  // namespace disklib::emulation
