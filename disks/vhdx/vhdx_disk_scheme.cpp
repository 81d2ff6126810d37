// SPDX-License-Identifier: GPL-3.0-or-later
// What a VHDX disk tells about its chain for the backup item: the disk
// schemes, the reservation of a restore target and the auto-recovery remap.

#include <filesystem>
#include <system_error>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/hosted/sized_host_file.h"
#include "core/util/format.h"
#include "core/util/fs_helpers.h"
#include "core/util/fs_path_name.h"
#include "core/util/text_conv.h"
#include "disks/vhdx/vhdx_disk.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_formatter.h"
#include "io/cnt/props_dictionary.h"
#include "io/filesys/host_file_object.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/trace.h"

namespace disklib::vhdx {
namespace {

std::string SchemeText(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

bool IsAllocated(std::uint32_t state) {
  return state == region::kPayloadFullyPresent || state == region::kPayloadPartiallyPresent;
}

}  // namespace

// Follows the chain to its last image, whose block size serves as the granularity of the whole
// chain's scheme. A differencing child may have another block size than its base.
std::uint32_t CVhdxDisk::GetBaseBlockSize() {
  CVhdxDisk* disk = this;
  while (disk->DiskType() == 3 && disk->m_parent) disk = disk->m_parent.get();
  return disk->DiskBlockSize();
}

int CVhdxDisk::GetBaseDiskType() {
  CVhdxDisk* disk = this;
  while (disk->DiskType() == 3 && disk->m_parent) disk = disk->m_parent.get();
  return disk->DiskType();
}

std::vector<std::uint8_t> CVhdxDisk::EmptyBlockMap(std::uint64_t granularity) {
  const std::uint64_t size = DiskSize();
  // Rounds up without adding to the size first, so it cannot overflow. A disk of 10 MB and 512
  // bytes with a granularity of 1 MB gets 11 entries.
  return std::vector<std::uint8_t>(size / granularity + (size % granularity != 0 ? 1 : 0), 0);
}

// Sets entries to 1 and never clears one, so calls for several images on the same map give the
// union of their blocks.
void CVhdxDisk::MarkAllocatedBlocks(std::vector<std::uint8_t>& map, std::uint64_t granularity) {
  const std::uint64_t block = DiskBlockSize();
  const std::uint64_t blocks = DiskDataBlockCount();
  for (std::uint64_t i = 0; i < blocks; ++i) {
    if (!IsAllocated(m_bat->GetDataEntry(i).GetState())) continue;
    if (granularity < block) {
      // A block spans several entries: with 32 MB blocks and a granularity of 2 MB, block 3 sets
      // entries 48 to 63. The test against the map size cuts off a last block that reaches past
      // the end of the disk.
      const std::uint64_t per = block / granularity;
      for (std::uint64_t k = i * per; k < i * per + per && k < map.size(); ++k) map[k] = 1;
    } else {
      // Several blocks share one entry, and a single allocated one is enough to set it: with 2 MB
      // blocks and a granularity of 32 MB, block 35 falls into entry 2. Equal sizes come here too
      // and map one to one.
      const std::uint64_t at = i / (granularity / block);
      if (at < map.size()) map[at] = 1;
    }
  }
}

void CVhdxDisk::MarkChainAllocatedBlocks(std::vector<std::uint8_t>& map, std::uint64_t granularity) {
  if (DiskType() == 3 && m_parent) m_parent->MarkChainAllocatedBlocks(map, granularity);
  MarkAllocatedBlocks(map, granularity);
}

void CVhdxDisk::MarkChainAutoRecoveryBlocks(std::vector<std::uint8_t>& map, std::uint64_t granularity) {
  if (DiskType() == 3 && m_parent) m_parent->MarkChainAutoRecoveryBlocks(map, granularity);
  // Images without the flag add nothing, but the walk still passes through them to reach flagged
  // parents.
  if (m_autoRecoveryExtent) MarkAllocatedBlocks(map, granularity);
}

// Describes the chain as one flat disk: the granularity and the type come from the base image, the
// size, sectors and page 83 data from this one. The result is kept, and later calls return the
// same object.
std::shared_ptr<detail::CVhdxScheme> CVhdxDisk::DiskScheme() {
  if (!m_opened) throw exc::runtime_exc_t("VHDx:CVhdxDisk.DiskScheme: Disk is not opened");
  if (m_scheme) return m_scheme;
  const std::uint64_t granularity = GetBaseBlockSize();
  const int type = GetBaseDiskType();
  std::vector<std::uint8_t> map = EmptyBlockMap(granularity);
  if (DiskType() == 3 && m_parent) m_parent->MarkChainAllocatedBlocks(map, granularity);
  MarkAllocatedBlocks(map, granularity);
  m_scheme = std::make_shared<detail::CVhdxScheme>(map, granularity, DiskSize(), DiskLogicalSectorSize(),
                                                   DiskPhysicalSectorSize(), DiskPage83(),
                                                   static_cast<detail::EVhdxDiskType>(type));
  return m_scheme;
}

std::shared_ptr<detail::CVhdxScheme> CVhdxDisk::DiskAutoRecoveryScheme() {
  if (!m_opened) throw exc::runtime_exc_t("Disk is not opened");
  // Uses this image's own block size and, below, its own type, unlike DiskScheme. The two maps may
  // therefore differ in length and must not be compared entry by entry.
  const std::uint64_t granularity = DiskBlockSize();
  std::vector<std::uint8_t> map = EmptyBlockMap(granularity);
  if (DiskType() == 3 && m_parent) m_parent->MarkChainAutoRecoveryBlocks(map, granularity);
  if (m_autoRecoveryExtent) MarkAllocatedBlocks(map, granularity);
  // Built anew on each call and not kept, so a flag set after an earlier call is taken into
  // account.
  return std::make_shared<detail::CVhdxScheme>(map, granularity, DiskSize(), DiskLogicalSectorSize(),
                                               DiskPhysicalSectorSize(), DiskPage83(),
                                               static_cast<detail::EVhdxDiskType>(DiskType()));
}

std::shared_ptr<cnt::CPropsDictionary> MakeVhdxItemMeta(const detail::CVhdxScheme& scheme,
                                                        const detail::CVhdxScheme& autoRecovery) {
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs(cnt::CPropsDictionary::GetItemTypePropName(), "vhdx");
  props->SetMbs("DiskScheme", scheme.ToString());
  props->SetMbs("AutoRecoveryScheme", autoRecovery.ToString());
  return props;
}

std::shared_ptr<cnt::CPropsDictionary> CVhdxDisk::GetBackupMeta() {
  return MakeVhdxItemMeta(*DiskScheme(), *DiskAutoRecoveryScheme());
}

// Makes the restore target large enough: a missing file is created from the scheme, a smaller disk
// is grown, and a larger one keeps its size with a warning. An existing image is not formatted
// again, so its contents stay.
void CVhdxDisk::ReserveBlocks(const std::wstring& path, const std::shared_ptr<detail::CVhdxScheme>& scheme) {
  try {
    if (!scheme) throw exc::runtime_exc_t("CVhdxDisk::ReserveBlocks: Incorrect parameter <scheme: {null}>");
    CCommonLibCtx::Instance()->CheckFilesAccess(path);
    const std::string narrow = SchemeText(path);
    if (!util::fs_exists(narrow)) {
      CreateNewVhdxFile(path, scheme);
      return;
    }
    // Rounded up to whole sectors: an image whose size is off the sector
    // grid would not open again.
    const std::uint64_t capacity = scheme->GetCapacity();
    auto disk = std::make_shared<CVhdxDisk>();
    disk->DiskOpen(path);
    const std::uint64_t size = disk->GetDiskSize();
    if (size < capacity)
      disk->Resize(capacity);
    else if (size > capacity)
      logging::channels::dsk().warning("VHDX: Disk truncation was not performed to prevent data loss (bug work-around)");
    disk->DiskClose();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CVhdxDisk::ReserveBlocks: failed", e);
  }
}

// Formats the image in memory first, so a scheme that cannot be formatted fails before the
// existing file is removed.
void CreateNewVhdxFile(const std::wstring& path, const std::shared_ptr<detail::CVhdxScheme>& scheme) {
  try {
    const auto image = std::make_shared<base::CMemCachedPartition>();
    const std::uint64_t fileSize = detail::FormatNewVhdx(image, *scheme).first;
    // A file left in place would keep its bytes wherever the new image
    // writes none, such as in the blocks a fixed image allocates.
    std::error_code ignored;
    // A file that is not there is no error for remove, and any other error is dropped too; the
    // creation that follows then has to deal with the file.
    std::filesystem::remove(util::fs_path_from_wstr(path), ignored);
    auto object = std::make_shared<filesys::host_file_object_t>(path, hosted::CreateSizedHostFile(path, fileSize), true);
    auto file = std::make_shared<base::CVhdxFilePartition>(object);
    std::uint64_t at = 0;
    // The chunks are written end to end from offset 0, so two chunks of 1 MB land at 0 and
    // 1048576. The file may be longer than their sum, since its size was set when it was created.
    for (const auto& chunk : image->GetChunks()) {
      file->Write(at, chunk->data(), static_cast<std::uint32_t>(chunk->size()));
      at += chunk->size();
    }
    file->Flush();
    object->Close();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create new VHDX file '%1'.", SchemeText(path), e);
  }
}

// Gives ranges of the virtual disk that this image decides for itself. Only not-present blocks are
// left out, so this is wider than IsAllocated: a zero or unmapped block also hides what the parent
// holds there.
rctapi::range_set_t CVhdxDisk::GetAllocatedExtents() {
  const std::uint64_t block = DiskBlockSize();
  auto ranges = rctapi::MakeEmptyRangeSet();
  for (std::uint64_t i = 0; i < m_bat->GetPayloadBlockCount(); ++i) {
    if (m_bat->GetDataEntry(i).GetState() == region::kPayloadNotPresent) continue;
    const std::uint64_t size = LockedDiskSize();
    if (i * block > size) continue;
    // The last block is cut at the end of the disk: with 32 MB blocks and a 40 MB disk, block 1
    // gives 32 MB to 40 MB.
    ranges->push_back({i * block, std::min(i * block + block, size)});
  }
  return rctapi::MergeRanges(ranges);
}

// Turns ranges of the virtual disk into ranges of this image's file. Parts for which this image
// holds no data are only counted for the log; the parents are not consulted here.
rctapi::range_set_t CVhdxDisk::RemapExtents(const rctapi::range_set_t& ranges) {
  const std::uint64_t block = DiskBlockSize();
  std::uint64_t remapped = 0;
  std::uint64_t missed = 0;
  auto files = rctapi::MakeEmptyRangeSet();
  for (const auto& range : *ranges) {
    const std::uint64_t size = LockedDiskSize();
    // Ranges may come from an image with a larger virtual disk, so they are dropped or cut at this
    // disk's end before the BAT is indexed.
    if (range.begin >= size) continue;
    const std::uint64_t end = std::min(range.end, size);
    for (std::uint64_t f = range.begin; f < end;) {
      // Takes what is left of the block or of the range, whichever is shorter, since neighbouring
      // blocks can lie far apart in the file. With 1 MB blocks, 1.5 MB to 2.5 MB becomes two
      // halves; if block 1 lies at 8 MB in the file, the first gives 8.5 MB to 9 MB.
      const std::uint64_t piece = std::min(block - f % block, end - f);
      const region::CVhdxBatEntry entry = m_bat->GetDataEntry(f / block);
      if (IsAllocated(entry.GetState())) {
        remapped += piece;
        const std::uint64_t at = entry.GetOffset() + f % block;
        files->push_back({at, at + piece});
      } else {
        missed += piece;
      }
      f += piece;
    }
  }
  logging::channels::vhd().info(
      util::str_format("Remapped data size: [%1]. Missed data size: [%2].", remapped, missed));
  return rctapi::MergeRanges(files);
}

// Goes from the child towards the base. A flagged image adds its allocated ranges to the
// accumulated set, and an unflagged one gets a map entry with that set translated to its own file.
// The order matters: an image sees only the flagged images above it, so one with none above gets
// an empty set.
void CVhdxDisk::FillAutoRecoveryExtents(auto_recovery_extent_map_t& map, rctapi::range_set_t& accumulated) {
  {
    logging::trace_t scope(logging::channels::vhd(), util::str_format("VHDX extent: [%1].", SchemeText(m_fullPath)));
    if (m_autoRecoveryExtent) {
      const auto extents = GetAllocatedExtents();
      accumulated = rctapi::UniteRanges(accumulated, extents);
      logging::channels::vhd().info(
          util::str_format("Auto-recovery extent: added [%1] regions to remap.", extents->size()));
    } else {
      // An entry already in the map under this path stays, since emplace does not replace it.
      map.emplace(m_fullPath, RemapExtents(accumulated));
    }
    scope.finish_quietly();
  }
  // Called after the block above has closed its trace scope, so that the scopes of the images
  // follow one another and do not nest.
  if (m_parent) m_parent->FillAutoRecoveryExtents(map, accumulated);
}

// Starts the walk with an empty set. The error is wrapped here, outside the recursion, so it gets
// this message once however deep the chain is; entries added before the failure stay in the map.
void CVhdxDisk::FillAutoRecoveryExtentMap(auto_recovery_extent_map_t& map) {
  try {
    auto accumulated = rctapi::MakeEmptyRangeSet();
    FillAutoRecoveryExtents(map, accumulated);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to fill auto recovery changes extent map.", e);
  }
}

}  // namespace disklib::vhdx
