// SPDX-License-Identifier: GPL-3.0-or-later
// What the dynamic unit tells the disk's change tracking and auto-recovery:
// changed blocks from CTP files, the file ranges in use, the file's
// unaccounted changes, the allocated regions and runs, and where disk
// regions lie in the file.
#include <algorithm>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/ctp_table.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::vhd::dyn {
namespace {

// Answers where the dynamic unit's data lies, on the disk and in its file, mostly by walking the
// BAT, whose entries give each allocated block's record as a sector number. A record is a sector
// bitmap followed by the block's data, so code that wants data adds the bitmap size, while code
// that wants occupied space counts from the record itself. Change tracking adds CTP tables to
// this, keyed by file position. The methods share the unit's BAT under the cache lock, and most
// merge their ranges before returning them.
std::string UnitCtkText(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

// Keeps the order in which the parameters list the CTP files.
std::vector<disklib::ctk::detail::ctp_file_desc_t> CtpLine(const disklib::ctk::spec::SHvDiskParams& params) {
  std::vector<disklib::ctk::detail::ctp_file_desc_t> line;
  for (const auto& file : params.ctpFiles) line.push_back(disklib::ctk::detail::MakeCtpFileDesc(*file));
  return line;
}

// A writer that aligns block data to 4 KiB leaves the 3584 bytes before a
// one-sector bitmap unused, and its footer area is 4 KiB.
constexpr std::uint64_t kAlignedGap = 3584;
constexpr std::uint64_t kAlignedFooterArea = 4096;

}  // namespace

void CDynVhdUnit::UpdateCtkMatrix(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                                  const std::shared_ptr<disklib::ctk::spec::SHvDiskParams>& params,
                                  const std::shared_ptr<io::CCoutMultiplexor>& notifications) {
  try {
    const auto& log = logging::channels::dsk();
    log.info(util::str_format("Updating CTK matrix for dynamic VHD '%1'.", GetFileText()));
    // Only a definite "not changed" ends the update here. With null parameters the walk goes on
    // without a table and marks every allocated block.
    if (params && !params->changedSinceLastBackup) {
      log.info(util::str_format("VHD '%1' was not changed since the last backup.", GetFileText()));
      return;
    }
    std::shared_ptr<disklib::ctk::detail::CCtpChangesTable> table;
    if (params && !params->ctpFiles.empty())
      table = disklib::ctk::detail::LoadCtpChangesTableOrNotify(CtpLine(*params), notifications);
    std::shared_ptr<CBatTab> bat;
    {
      // The lock covers only the copy of the pointer. An expansion or resize puts another table
      // object into m_bat, and this copy keeps the walked one alive.
      WSynchronize guard(m_cacheLock);
      bat = m_bat;
    }
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < bat->Size(); ++i) {
      const std::uint32_t entry = bat->GetEntry(i);
      if (entry == kVhdUnallocated) continue;
      const std::uint64_t diskOffset = std::uint64_t{i} * m_blockSize;
      // Entries count sectors, and the data follows the bitmap: entry 100 with a 512-byte bitmap
      // gives 100 * 512 + 512 = 51712. Widening comes first because a 32-bit product would wrap
      // for records beyond 4 GiB.
      const std::uint64_t fileOffset = std::uint64_t{entry} * kVhdSectorSize + m_bitmapSize;
      // Without a table, or when the table cannot settle this block, the whole block is marked:
      // too much is reported rather than too little.
      if (!table || !table->UpdateMatrix(diskOffset, fileOffset, m_blockSize, matrix))
        matrix->MarkChanged(diskOffset, m_blockSize, end);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to update CTK matrix for dynamic VHD '%1'.", GetFileText(), e);
  }
}

rctapi::range_set_t CDynVhdUnit::GetBatMatrix() {
  auto ranges = rctapi::MakeEmptyRangeSet();
  try {
    // The I/O lock is taken before the cache lock, the order that compaction, expansion and resize
    // also use. Reversing it here could deadlock with them.
    WSynchronize io(m_ioLock);
    WSynchronize guard(m_cacheLock);
    const bool aligned4k = m_bat->DetectAlignment() == 2;
    ranges->push_back({0, GetMetadataEnd()});
    const std::uint64_t fileSize = m_extents.empty() ? m_file->GetSize() : m_extents.back()->end;
    const std::uint64_t footerArea = aligned4k ? kAlignedFooterArea : kVhdFooterSize;
    // The min keeps the unsigned subtraction from wrapping when the file is shorter than its
    // footer area: 300 bytes give [0, 300).
    ranges->push_back({fileSize - std::min(fileSize, footerArea), fileSize});
    const std::uint64_t before = aligned4k ? kAlignedGap : 0;
    // Blocks stored one after another give one range, so the merge below
    // sorts a few ranges, not one for each of a million entries.
    m_bat->AppendRecordRanges(before, std::uint64_t{m_bitmapSize} + m_blockSize, *ranges);
    // The block size is the threshold, so gaps too small to hold a block's data are counted as
    // used.
    return ComputeBatCoverage(ranges, m_blockSize);
  } catch (const std::exception& e) {
    logging::channels::dsk().warning(
        util::str_format("Failed to generate BAT matrix: %1", exc::get_user_text(e)));
    // A failure is logged but not passed on; the caller gets the ranges gathered so far, without
    // the joining of gaps.
    return ranges;
  }
}

// Joins ranges whose gap is below the threshold. With threshold 100, [0, 50), [120, 200) and [300,
// 400) become [0, 200) and [300, 400): the gap of 70 is bridged, the gap of exactly 100 is not.
rctapi::range_set_t ComputeBatCoverage(const rctapi::range_set_t& ranges, std::uint64_t threshold) {
  const auto& log = logging::channels::dsk();
  log.info(util::str_format(
      "Computing effective VHD disk coverage according to BAT. Initial range set size: [%1]. Decision threshold: [%2].",
      ranges ? ranges->size() : 0, threshold));
  const auto merged = rctapi::MergeRanges(ranges);
  log.info(util::str_format("Range set size after optimization: [%1].", merged->size()));
  if (merged->empty()) return merged;
  auto out = rctapi::MakeEmptyRangeSet();
  util::rangeset_t current = merged->front();
  for (std::size_t i = 1; i < merged->size(); ++i) {
    const util::rangeset_t& next = (*merged)[i];
    // The unsigned gap below is only right for sorted ranges without overlap; otherwise it would
    // wrap to a huge value.
    if (next.begin < current.end) throw exc::runtime_exc_t("Range set was not optimized.");
    if (next.begin - current.end < threshold) {
      current.end = std::max(current.end, next.end);
      continue;
    }
    out->push_back(current);
    current = next;
  }
  if (current.end > current.begin) out->push_back(current);
  log.info(util::str_format("Effective range set size: [%1].", out->size()));
  if (!out->empty())
    log.info(util::str_format("Effective coverage area: [%1]-[%2].", out->front().begin, out->back().end));
  return out;
}

rctapi::range_set_t CDynVhdUnit::GetUnaccountedChanges(
    const std::shared_ptr<disklib::ctk::spec::CHvDiskCtkParams>& params) {
  try {
    if (!params) return rctapi::MakeEmptyRangeSet();
    const auto disk = params->FindDiskParams(UnitCtkText(m_name), UnitCtkText(m_path));
    // A disk the parameters don't know gives the same empty answer as an unchanged one.
    if (!disk || !disk->changedSinceLastBackup) return rctapi::MakeEmptyRangeSet();
    const auto line = CtpLine(*disk);
    const auto table = disklib::ctk::detail::LoadCtpChangesTable(line);
    const std::uint64_t tracked = disklib::ctk::detail::GetLatestTrackedSize(line);
    // Cutting away everything from the tracked size up leaves the changes below it: with 1000
    // bytes tracked, a change at [900, 1100) leaves [900, 1000).
    return rctapi::SubtractRanges(
        disklib::ctk::detail::CtpTableToRanges(table),
        util::rangeset_t{tracked, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())});
  } catch (const std::exception& e) {
    logging::channels::dsk().warning(
        util::str_format("Failed to generate unaccounted changes matrix: %1", exc::get_user_text(e)));
    return rctapi::MakeEmptyRangeSet();
  }
}

rctapi::range_set_t CDynVhdUnit::GetAllocatedRegions() {
  auto out = rctapi::MakeEmptyRangeSet();
  WSynchronize guard(m_cacheLock);
  for (std::uint32_t i = 0; i < m_bat->Size(); ++i) {
    if (m_bat->GetEntry(i) == kVhdUnallocated) continue;
    const std::uint64_t start = std::uint64_t{i} * m_blockSize;
    // The BAT can hold entries past the capacity, for instance after a shrink that failed
    // part-way. They are no part of the disk, and a start beyond the capacity would give an
    // inverted range below.
    if (start >= m_capacity) continue;
    // The capacity may end inside the last block: with 2 MiB blocks and 5 MiB of disk, block 2
    // gives [4 MiB, 5 MiB).
    out->push_back({start, std::min(start + m_blockSize, m_capacity)});
  }
  return rctapi::MergeRanges(out);
}

void CDynVhdUnit::CollectAllocatedRuns(std::vector<detail::vhd_scheme_t::run_t>& runs, std::uint64_t blockSize) {
  // Runs are block numbers in this unit's block size and mean nothing in another, so on a mismatch
  // the caller's list stays as it was.
  if (blockSize != m_blockSize) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  {
    WSynchronize guard(m_cacheLock);
    m_bat->ForEachAllocatedRun(found);
  }
  for (const auto& [first, count] : found) runs.emplace_back(first, count);
}

// Turns disk ranges into file ranges, one block at a time, since neighbouring blocks may lie far
// apart in the file. Unallocated parts have no place there and are only counted as missed. The
// merged result follows file order, so it can't be matched to the input range by range.
rctapi::range_set_t CDynVhdUnit::RemapRegions(const rctapi::range_set_t& regions) {
  logging::trace_t scope(logging::channels::dsk(),
                         util::str_format("Remapping dynamic extent [%1] regions.", UnitCtkText(m_name)));
  auto out = rctapi::MakeEmptyRangeSet();
  std::uint64_t remapped = 0;
  std::uint64_t missed = 0;
  std::shared_ptr<CBatTab> bat;
  {
    WSynchronize guard(m_cacheLock);
    bat = m_bat;
  }
  if (regions) {
    for (const auto& range : *regions) {
      const std::uint64_t end = std::min(range.end, m_capacity);
      for (std::uint64_t at = range.begin; at < end;) {
        const std::uint64_t block = at / m_blockSize;
        const std::uint64_t inBlock = at % m_blockSize;
        // A piece stops at the block's end: with 2 MiB blocks, [3 MiB, 5 MiB) splits into the
        // second half of block 1 and the first half of block 2.
        const std::uint64_t piece = std::min<std::uint64_t>(end - at, m_blockSize - inBlock);
        const std::uint32_t entry =
            block < bat->Size() ? bat->GetEntry(static_cast<std::uint32_t>(block)) : kVhdUnallocated;
        if (entry == kVhdUnallocated) {
          missed += piece;
        } else {
          remapped += piece;
          // For entry 100, a 512-byte bitmap and 1 MiB into the block: 51200 + 512 + 1048576 =
          // 1100288.
          const std::uint64_t from = std::uint64_t{entry} * kVhdSectorSize + m_bitmapSize + inBlock;
          out->push_back({from, from + piece});
        }
        at += piece;
      }
    }
  }
  logging::channels::dsk().info(
      util::str_format("Remapped data size: [%1]. Missed data size: [%2].", remapped, missed));
  auto merged = rctapi::MergeRanges(out);
  scope.finish_quietly();
  return merged;
}

}  // namespace disklib::vhd::dyn
