// SPDX-License-Identifier: GPL-3.0-or-later
// A VHD image of up to four files held in memory (fuzz/support/
// image_files_fuzz.h): a differencing child and its parents, found by their
// locators, and the extent files of split units. The first file is opened
// as a disk opens one: the chain followed through relative and absolute
// parent paths, parents read-only, every unit's extents discovered and
// their footers compared. The disk is then read to its end (or across it),
// synchronously and asynchronously, so that every unit's allocation table
// and sector bitmaps are used.
//
// Input: a choice byte, four bytes of offset, the image files. Choice bits:
// 0 the top unit writable: 8 KiB written at the offset read back, and the
// disk flushed; 1 the second file an auto-recovery unit: the backup
// metadata and the auto-recovery map; 2 a resize by a few blocks.
// A failure must be one of the program's exceptions; a read supplies no
// more than asked; an asynchronous read tells its task once, with the bytes
// the synchronous read gave; what a write stored reads back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/vhd/vhd_disk.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/image_files_fuzz.h"
#include "io/disk/disk.h"

namespace {

using fuzzsupport::check;
using fuzzsupport::counting_task_t;
using fuzzsupport::guarded;

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kWrite = 8192;

// The synchronous read, then the asynchronous one of the same bytes.
void read_both(disklib::vhd::CVhdDisk& disk, std::uint64_t offset, std::uint64_t length, std::uint8_t* buffer) {
  std::int32_t got = -1;
  guarded([&] {
    got = disk.ReadAt(offset, buffer, static_cast<std::int32_t>(length));
    check(got >= 0 && static_cast<std::uint64_t>(got) <= length);
  });
  static std::vector<std::uint8_t> again(fuzzsupport::kReadPiece);
  auto task = std::make_shared<counting_task_t>();
  bool submitted = false;
  guarded([&] {
    disk.ReadAsync(offset, length, again.data(), task);
    submitted = true;
  });
  check(task->completed + task->failed <= 1);
  if (!submitted) return;
  check(task->completed + task->failed == 1);
  if (task->completed == 1 && static_cast<std::uint64_t>(got) == length)
    check(std::memcmp(buffer, again.data(), length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  const auto [choice, where, image] = fuzzsupport::read_disk_input(data, size);
  if (image.paths.empty()) return 0;
  std::vector<std::wstring> autoRecovery;
  if ((choice & 2) && image.paths.size() > 1) autoRecovery.push_back(image.paths[1]);
  const bool writable = (choice & 1) != 0;
  try {
    auto disk = std::make_shared<disklib::vhd::CVhdDisk>(fuzzsupport::image_browser(image.files, !writable),
                                                         image.paths.front(), autoRecovery);
    const std::uint64_t capacity = disk->GetSize();
    fuzzsupport::read_through(capacity, kSector, [&](std::uint64_t at, std::uint64_t length, std::uint8_t* buffer) {
      read_both(*disk, at, length, buffer);
    });
    if (choice & 2) {
      guarded([&] { disk->GetBackupMeta(); });
      guarded([&] {
        disklib::auto_recovery_extent_map_t map;
        disk->FillAutoRecoveryExtentMap(map);
      });
      guarded([&] { disk->GetBatMatrix(); });
    }
    if (writable && capacity >= kWrite) {
      const std::uint64_t at = (where % (capacity - kWrite + 1)) / kSector * kSector;
      std::string bytes(kWrite, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + choice + 1);
      guarded([&] {
        const std::int32_t written = disk->WriteAt(at, bytes.data(), kWrite);
        check(written >= 0 && static_cast<std::uint32_t>(written) <= kWrite);
        if (written != static_cast<std::int32_t>(kWrite)) return;
        std::string back(kWrite, '\x5A');
        check(disk->ReadAt(at, back.data(), kWrite) == static_cast<std::int32_t>(kWrite));
        check(back == bytes);
      });
      guarded([&] { static_cast<io::disk::flushable_disk_t&>(*disk).Flush(); });
    }
    if (writable && (choice & 4)) {
      const std::uint64_t step = std::uint64_t{1 + (where >> 24) % 4} << 20;
      const std::uint64_t wanted = (choice & 8) ? capacity + step : (capacity > step ? capacity - step : kSector);
      if (wanted <= (64u << 20))
        guarded([&] {
          static_cast<io::disk::disk_t&>(*disk).Resize(wanted);
          fuzzsupport::read_through(
              disk->GetSize(), kSector, [&](std::uint64_t at, std::uint64_t length, std::uint8_t* buffer) {
                const std::int32_t got = disk->ReadAt(at, buffer, static_cast<std::int32_t>(length));
                check(got >= 0 && static_cast<std::uint64_t>(got) <= length);
              });
        });
    }
  } catch (const exc::exc_base_t&) {
    // An image the opener refuses, or damage a step after it met.
  }
  return 0;
}
