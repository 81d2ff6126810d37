// SPDX-License-Identifier: GPL-3.0-or-later
// Reads change-tracking files from arbitrary bytes; the first byte chooses
// the reader: 0 a CTP line of one file, 1 a VCT file, 2 a change-matrix
// text, 3 a changed-extents document, 4 a CTP file read by the CTP tracker.
// A failure must be one of the program's exceptions; what was read must be
// a merged range set, and walks must ascend.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "disks/ctk/changed_extents.h"
#include "disks/ctk/ct_files.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/ctp_table.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/ctk/kolva_ctp_tracker.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sparse_files.h"

namespace {

using fuzzsupport::check;

// Walks stop here: a tracker over a huge volume is bounded by its caller.
constexpr int kMaxSteps = 4096;

// The readers take paths: one scratch file of each kind in a folder of the
// process's own, which goes with the process.
const std::string& scratch_path(const char* extension) {
  static const std::string ctp = fuzzsupport::memory_scratch_folder("ctk_files_fuzz") + "/changes.ctp";
  static const std::string vct = fuzzsupport::memory_scratch_folder("ctk_files_fuzz") + "/changes.vct";
  return std::string(extension) == "ctp" ? ctp : vct;
}

const std::string& write_scratch(const char* extension, const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_path(extension);
  fuzzsupport::write_scratch_file(path, data, size);
  return path;
}

void check_merged(const rctapi::range_set_t& set) {
  check(set != nullptr);
  for (std::size_t i = 0; i < set->size(); ++i) {
    check((*set)[i].begin < (*set)[i].end);
    if (i > 0) check((*set)[i - 1].end < (*set)[i].begin);
  }
}

template <class Tracker>
void walk(Tracker& tracker, bool strictlyAscending) {
  std::uint64_t previous = 0;
  std::uint64_t block = 0;
  for (int step = 0; step < kMaxSteps && tracker.NextChangedBlock(block); ++step) {
    if (step > 0) check(strictlyAscending ? block > previous : block >= previous);
    previous = block;
  }
}

void read_ctp_line(const std::string& path) {
  disklib::ctk::detail::ctp_file_desc_t desc;
  desc.path = path;
  desc.initialIndex = 1;
  const auto table = disklib::ctk::detail::LoadCtpChangesTable({desc});
  check_merged(disklib::ctk::detail::CtpTableToRanges(table));
  if (!table) return;
  for (const std::uint64_t block : {std::uint64_t{512}, std::uint64_t{1} << 20}) {
    auto target = std::make_shared<disklib::ctk::hvdisk_tracker_builder_t>(false, 64ull << 20, block);
    table->UpdateMatrix(4096, 0, 64ull << 20, target);
  }
  disklib::ctk::detail::GetLatestTrackedSize({desc});
}

void read_vct(const std::string& path) {
  const auto file = disklib::ct::file::open(path);
  check_merged(file->get_matrix(1, 65535));
  check_merged(file->get_matrix(7, 3));
  check(file->get_matrix(0, 5)->size() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  try {
    switch (data[0] % 5) {
      case 0:
        read_ctp_line(write_scratch("ctp", body, length));
        break;
      case 1:
        read_vct(write_scratch("vct", body, length));
        break;
      case 2:
        check_merged(disklib::ct::manager::string_to_matrix(std::string(body, body + length)));
        break;
      case 3: {
        disklib::ctk::CViDiskChangedExtents extents(4096);
        extents.LoadText(std::string(body, body + length));
        walk(extents, true);
        break;
      }
      default: {
        disklib::ctk::spec::CFileCtkParams params;
        params.ctpPath = write_scratch("ctp", body, length);
        params.baseChangeId = 3;
        for (const std::uint64_t block : {std::uint64_t{0}, std::uint64_t{65536}, std::uint64_t{4} << 20}) {
          disklib::ctk::kolva_ctp_tracker_t tracker(block, params);
          walk(tracker, false);
        }
        break;
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
