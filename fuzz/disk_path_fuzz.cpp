// SPDX-License-Identifier: GPL-3.0-or-later
// Disk images of up to four files (fuzz/support/image_files_fuzz.h) written
// into a folder of the process's own, opened as the program opens a disk
// path: through disklib::CreateDiskByPath with "consolidatedVhd://",
// "vhdx://" or "MonolithicVmdk://" before the first file's path, or with a
// shadow specification that maps the paths the images record to the files
// of the folder ("%DIR%" in its text stands for the folder). The VMDK rows
// take the descriptor and its flat extent; the VHD and VHDX rows follow the
// parents through the host browsers the openers make. The disk is read to
// its end (or across it); a writable one takes 8 KiB at the offset, which
// must read back.
//
// Input: a choice byte (bits 0-1 the row: 0 consolidatedVhd, 1 vhdx,
// 2 MonolithicVmdk, 3 a shadow specification, behind "vhdx://" with bit 2
// and "consolidatedVhd://" without; bit 3 writable, bit 4 a resize by a few
// MiB, up with bit 5), four bytes of offset,
// a u16 length and the specification's text, the image files.
// A failure must be one of the program's exceptions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/disk_path_dispatcher.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/image_files_fuzz.h"
#include "fuzz/support/sparse_files.h"
#include "io/disk/disk.h"
#include "io/filesys/filesys_browser_with_open_retries.h"

namespace {

using fuzzsupport::check;
using fuzzsupport::guarded;

constexpr std::uint32_t kWrite = 8192;

// The openers retry a missing file 20 times, 100 ms apart.
void NoPause(std::int32_t) {}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  filesys::set_open_retry_pause(&NoPause);
  const std::string& folder = fuzzsupport::memory_scratch_folder("disk_path_fuzz");
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  const std::uint32_t where = input.u32();
  const std::size_t specLength = input.byte() | (std::size_t{input.byte()} << 8);
  const std::string spec = replace_all(input.bytes(specLength), "%DIR%", folder);
  const fuzzsupport::image_set_t image = fuzzsupport::read_image_files(input);
  // The last input's files go first: a name this input does not give must not be found.
  // Their paths keep their memory from input to input: an input whose
  // allocations outnumber its releases is run again under the leak checker.
  static std::array<std::string, fuzzsupport::kMaxImageFiles> written = [&] {
    std::array<std::string, fuzzsupport::kMaxImageFiles> paths;
    for (std::string& path : paths) path.reserve(folder.size() + 1 + 0xFF);
    return paths;
  }();
  static std::size_t writtenCount = 0;
  for (std::size_t i = 0; i < writtenCount; ++i) ::unlink(written[i].c_str());
  writtenCount = image.names.size();
  for (std::size_t i = 0; i < writtenCount; ++i) {
    written[i].assign(folder).append("/").append(image.names[i]);
    fuzzsupport::write_sparse_file(written[i], image.contents[i]);
  }
  if (image.paths.empty() && (choice & 3) != 3) return 0;
  const std::string first = writtenCount == 0 ? std::string() : written.front();
  std::string path;
  switch (choice & 3) {
    case 0:
      path = "consolidatedVhd://" + first;
      break;
    case 1:
      path = "vhdx://" + first;
      break;
    case 2:
      path = "MonolithicVmdk://" + first;
      break;
    default:
      path = std::string((choice & 4) ? "vhdx://" : "consolidatedVhd://") + spec;
      break;
  }
  const bool writable = (choice & 8) != 0;
  std::shared_ptr<io::disk::disk_t> disk;
  try {
    disk = disklib::CreateDiskByPath(path, !writable, nullptr);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  check(disk != nullptr);
  const std::uint64_t capacity = disk->GetDiskSize();
  const std::uint32_t sector = disk->GetLogicalSectorSize();
  fuzzsupport::read_through(capacity, sector, [&](std::uint64_t at, std::uint64_t length, std::uint8_t* buffer) {
    guarded([&] { disk->Read(at, length, buffer); });
  });
  if (writable && capacity >= kWrite && sector != 0) {
    const std::uint64_t at = (where % (capacity - kWrite + 1)) / sector * sector;
    std::string bytes(kWrite, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + choice + 1);
    guarded([&] {
      disk->Write(at, kWrite, bytes.data());
      std::string back(kWrite, '\x5A');
      disk->Read(at, kWrite, back.data());
      check(back == bytes);
    });
  }
  if (writable && (choice & 16)) {
    const std::uint64_t step = std::uint64_t{1 + (where >> 24) % 4} << 20;
    const std::uint64_t wanted = (choice & 32) ? capacity + step : (capacity > step ? capacity - step : 0);
    if (wanted <= (64u << 20))
      guarded([&] {
        disk->Resize(wanted);
        fuzzsupport::read_through(disk->GetDiskSize(), sector,
                                  [&](std::uint64_t at, std::uint64_t length, std::uint8_t* buffer) {
                                    guarded([&] { disk->Read(at, length, buffer); });
                                  });
      });
  }
  guarded([&] {
    if (auto flushable = std::dynamic_pointer_cast<io::disk::flushable_disk_t>(disk)) flushable->Flush();
  });
  return 0;
}
