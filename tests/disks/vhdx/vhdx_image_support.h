// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// New images formatted in memory and written to files, and the opened state
// of an image as the disk builds it (region table, metadata, BAT, storage
// map and allocator), for the tests of the payload readers and writers.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/util/text_conv.h"
#include "disks/vhdx/vhdx_bat.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_formatter.h"
#include "disks/vhdx/vhdx_metadata.h"
#include "disks/vhdx/vhdx_region_loader.h"
#include "disks/vhdx/vhdx_region_table.h"
#include "disks/vhdx/vhdx_storage.h"
#include "io/filesys/host_file_object.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace vhdx_image {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;

constexpr std::uint64_t kMiB = 1048576;

// What the disk's file creation does with a formatted memory partition.
inline void write_image(const std::string& path, const base::CMemCachedPartition& formatted, std::uint64_t size) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& chunk : formatted.GetChunks())
      out.write(reinterpret_cast<const char*>(chunk->data()), static_cast<std::streamsize>(chunk->size()));
  }
  std::filesystem::resize_file(path, size);
}

inline std::uint64_t format_file(const std::string& path, const vx_detail::CVhdxScheme& scheme) {
  base::CMemCachedPartition formatted;
  const auto sizes = vx_detail::FormatNewVhdx(std::shared_ptr<base::IVhdxPartition>(&formatted, [](auto*) {}), scheme);
  write_image(path, formatted, sizes.first);
  return sizes.first;
}

inline std::shared_ptr<base::CVhdxFilePartition> open_file(const std::string& path, bool readOnly) {
  return std::make_shared<base::CVhdxFilePartition>(
      std::make_shared<filesys::host_file_object_t>(util::utf8_to_wstr(path), readOnly));
}

struct opened_image_t {
  base::partition_ptr_t file;
  region::region_table_ptr_t table;
  std::shared_ptr<region::CVhdxMetadata> metadata;
  region::bat_ptr_t bat;
  std::shared_ptr<region::CVhdxStorageAllocator> allocator;
  std::uint64_t blockSize = 0;
  std::uint64_t sectorSize = 0;
  std::uint64_t diskSize = 0;
};

// The log lies at [1 MiB, 2 MiB) in every image these tests make. The map
// covers fileSize bytes, or the partition's size when 0.
inline opened_image_t open_image(const base::partition_ptr_t& file, bool difference = false,
                                 std::uint64_t fileSize = 0) {
  opened_image_t image;
  image.file = file;
  image.table = std::make_shared<region::CVhdxRegionTable>(file);
  image.table->read();
  const region::SVhdxRegionContext context{image.table, file};
  image.metadata = region::LoadMetadataRegion(context);
  image.blockSize = image.metadata->Uint32Property("FileParameters.BlockSize");
  image.sectorSize = image.metadata->Uint32Property("LogicalSectorSize.LogicalSectorSize");
  image.diskSize = image.metadata->Uint64Property("VirtualDiskSize.VirtualDiskSize");
  const auto g = region::CalcBatGeometry(image.diskSize, image.blockSize, image.sectorSize);
  image.bat = region::LoadBatRegion(context, g.chunkRatio, g.payloadBlockCount, g.chunkCount, !difference);
  if (fileSize == 0) fileSize = file->GetSize();
  region::CVhdxStorageMap map((fileSize + kMiB - 1) / kMiB * kMiB);
  map.SetAsUsed(0, 2 * kMiB);
  for (const auto& entry : image.table->GetEntries()) map.SetAsUsed(entry->GetFileOffset(), entry->GetLength());
  image.bat->FillStorageMap(map, image.blockSize);
  image.allocator = std::make_shared<region::CVhdxStorageAllocator>(map, file);
  return image;
}

// Where log_after_table_image puts the log.
inline constexpr std::uint64_t kLogAfterTable = 4 * kMiB;

// A dynamic image (64 MiB unless told; log, metadata and table at 1, 2 and 3 MiB as
// formatted), its header pair then naming a log at 4 MiB, right after the
// table: growing the table moves the log.
inline std::vector<std::uint8_t> log_after_table_image(const testsupport::temp_dir_t& dir,
                                                       std::uint64_t size = 64 * kMiB) {
  const std::string path = dir / "formatted.vhdx";
  vhdx_image::format_file(path, vx_detail::CVhdxScheme(std::vector<std::uint8_t>(size / kMiB, 0), kMiB, size, 512, 4096,
                                                       vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::dynamic));
  const std::string formatted = testsupport::read_file(path);
  std::vector<std::uint8_t> bytes(formatted.begin(), formatted.end());
  bytes.resize(kLogAfterTable + kMiB, 0);
  for (std::size_t copy : {65536, 131072}) {
    vhdx_test::put64(bytes, copy + 72, kLogAfterTable);
    vhdx_test::seal(bytes, copy, 4096, 4);
  }
  return bytes;
}

// A peer call, bounded in time; its exit status and output.
inline std::string tool(const std::string& command, int* status) {
  return testsupport::run_tool(command, status, 120);
}

}  // namespace vhdx_image
