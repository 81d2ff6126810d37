// SPDX-License-Identifier: GPL-3.0-or-later
// A VHDX image of up to four files held in memory (fuzz/support/
// image_files_fuzz.h), the first opened as a disk opens one: identifier,
// header pair, the log found and replayed (into the file when writable, in
// memory when not), region table, metadata and its checks, BAT, sector
// bitmaps, and for a differencing image the parent chain through relative
// and absolute locators, read-only, with its linkage check. The disk is then
// read to its end (or across it), synchronously and asynchronously, so that
// the BAT, the bitmaps and the parents are used.
//
// Input: a choice byte, four bytes of offset, the image files. Choice bits:
// 0 writable: 8 KiB written at the offset read back, the disk closed and
// opened again read-only, where the bytes must read the same; 1 the schemes,
// backup metadata and auto-recovery map; 2 a resize by a few blocks (with 0).
// A failure must be one of the program's exceptions; an asynchronous read
// tells its task once, with the bytes the synchronous read gave.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_disk.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/image_files_fuzz.h"

namespace {

using disklib::vhdx::CVhdxDisk;
using fuzzsupport::check;
using fuzzsupport::counting_task_t;
using fuzzsupport::guarded;

constexpr std::uint32_t kWrite = 8192;

void read_both(CVhdxDisk& disk, std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer) {
  bool read = false;
  guarded([&] {
    disk.DiskRead(offset, buffer, static_cast<std::uint32_t>(length));
    read = true;
  });
  static std::vector<std::uint8_t> again(fuzzsupport::kReadPiece);
  auto task = std::make_shared<counting_task_t>();
  disk.ReadAsync(offset, length, again.data(), task);
  check(task->completed + task->failed == 1);
  if (read && task->completed == 1) check(std::memcmp(buffer, again.data(), length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  const auto [choice, where, image] = fuzzsupport::read_disk_input(data, size);
  if (image.paths.empty()) return 0;
  const bool writable = (choice & 1) != 0;
  auto disk = std::make_shared<CVhdxDisk>();
  try {
    disk->DiskOpen(fuzzsupport::image_browser(image.files, !writable), image.paths.front());
  } catch (const exc::exc_base_t&) {
    check(!disk->IsOpened());
    return 0;
  }
  const std::uint64_t capacity = disk->DiskSize();
  const std::uint32_t sector = disk->DiskLogicalSectorSize();
  fuzzsupport::read_through(capacity, sector, [&](std::uint64_t at, std::uint64_t length, std::uint8_t* buffer) {
    read_both(*disk, at, length, buffer);
  });
  if (choice & 2) {
    guarded([&] { disk->DiskScheme(); });
    guarded([&] { disk->DiskAutoRecoveryScheme(); });
    guarded([&] { disk->GetBackupMeta(); });
    guarded([&] { disk->GetBatMatrix(); });
    guarded([&] {
      disklib::vhdx::MarkAutoRecoveryExtents(disk, {L"base.vhdx"});
      disklib::auto_recovery_extent_map_t map;
      disk->FillAutoRecoveryExtentMap(map);
    });
  }
  if (!writable) return 0;
  std::string bytes(kWrite, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + choice + 1);
  std::uint64_t at = 0;
  bool written = false;
  if (capacity >= kWrite) {
    at = (where % (capacity - kWrite + 1)) / sector * sector;
    guarded([&] {
      disk->DiskWrite(at, bytes.data(), kWrite);
      std::string back(kWrite, '\x5A');
      disk->DiskRead(at, back.data(), kWrite);
      check(back == bytes);
      written = true;
    });
  }
  if (choice & 4) {
    const std::uint64_t step = std::uint64_t{1 + (where >> 24) % 4} << 20;
    const std::uint64_t wanted = (choice & 8) ? capacity + step : (capacity > step ? capacity - step : 0);
    if (wanted <= (64u << 20))
      guarded([&] {
        disk->Resize(wanted / sector * sector);
        written = written && at + kWrite <= disk->DiskSize();
        fuzzsupport::read_through(disk->DiskSize(), sector,
                                  [&](std::uint64_t from, std::uint64_t length, std::uint8_t* buffer) {
                                    guarded([&] { disk->DiskRead(from, buffer, static_cast<std::uint32_t>(length)); });
                                  });
      });
  }
  bool closed = false;
  guarded([&] {
    disk->DiskClose();
    closed = true;
  });
  disk.reset();
  if (!closed || !written) return 0;
  // What the closed image holds: its log has been applied and emptied.
  auto reopened = std::make_shared<CVhdxDisk>();
  reopened->DiskOpen(fuzzsupport::image_browser(image.files, true), image.paths.front());
  std::string back(kWrite, '\x5A');
  reopened->DiskRead(at, back.data(), kWrite);
  check(back == bytes);
  return 0;
}
