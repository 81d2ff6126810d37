// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/disk_path_table.h"

#include <array>
#include <cstring>

#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace disklib {
namespace {

// Decides which back-end a disk path text names by trying a fixed list of prefixes from top to
// bottom. Match walks the rows and Matches applies the comparison each row asks for: bytes without
// case, exact bytes, or wide characters without case. The same list is indexed directly by
// back-end value to give a prefix back, so its order serves both the search and the lookup.
enum class compare_t { no_case, exact, wide_no_case };

struct row_t {
  disk_backend_t backend;
  const char* prefix;
  compare_t compare;
};

// Order matters: the first row that matches wins.
constexpr std::array<row_t, 14> kRows = {{
    {disk_backend_t::vddk, "vddk://", compare_t::no_case},
    {disk_backend_t::hotadd, "hotadd://", compare_t::no_case},
    {disk_backend_t::vmfssan, "vmfssan://", compare_t::no_case},
    {disk_backend_t::nfs, "nfs://", compare_t::no_case},
    {disk_backend_t::harddiskdevice, "harddiskdevice://", compare_t::no_case},
    {disk_backend_t::windows_device, "\\\\.\\", compare_t::exact},
    {disk_backend_t::hosted, "hosted://", compare_t::no_case},
    {disk_backend_t::multi, "multi://", compare_t::no_case},
    {disk_backend_t::emulated, "emulated://", compare_t::no_case},
    {disk_backend_t::consolidatedVhd, "consolidatedVhd://", compare_t::wide_no_case},
    {disk_backend_t::vhdx, "vhdx://", compare_t::exact},
    {disk_backend_t::MonolithicVmdk, "MonolithicVmdk://", compare_t::wide_no_case},
    {disk_backend_t::AmazonS3Disk, "AmazonS3Disk://", compare_t::no_case},
    {disk_backend_t::nfc, "nfc://", compare_t::no_case},
}};

// A row is found by its back-end's value.
constexpr bool RowsInEnumOrder() {
  // Row i must hold the enumerator of value i: hosted is 6, so it has to stand at index 6.
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<std::size_t>(kRows[i].backend) != i) return false;
  return true;
}
// An enumerator added or moved without its row stops the build here; otherwise DiskPathPrefix
// would return another back-end's prefix.
static_assert(kRows.size() == kDiskBackendCount && RowsInEnumOrder());

bool StartsNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return text.size() >= n && util::str_is_equal_no_case(text.substr(0, n), prefix);
}

bool Matches(const std::string& text, const std::wstring& wide, const row_t& row) {
  switch (row.compare) {
    case compare_t::no_case:
      return StartsNoCase(text, row.prefix);
    case compare_t::exact:
      return text.compare(0, std::strlen(row.prefix), row.prefix) == 0;
    case compare_t::wide_no_case: {
      const std::wstring prefix = util::utf8_to_wstr(row.prefix);
      return wide.size() >= prefix.size() && util::str_is_equal_no_case(wide.substr(0, prefix.size()), prefix);
    }
  }
  return false;
}

bool Match(const std::string& path, disk_backend_t& backend) {
  // The wide form is made only for the rows that compare on it, and a text
  // that is not UTF-8 simply matches none of them.
  std::wstring wide;
  bool wideMade = false;
  for (const auto& row : kRows) {
    if (row.compare == compare_t::wide_no_case && !wideMade) {
      wideMade = true;
      wide = util::utf8_to_wstr_safe(path);
    }
    if (Matches(path, wide, row)) {
      // Written only on a match; on false the caller's value is left as it was.
      backend = row.backend;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* DiskPathPrefix(disk_backend_t backend) { return kRows[static_cast<std::size_t>(backend)].prefix; }

bool MatchDiskPath(const std::string& path, disk_backend_t& backend) { return Match(path, backend); }

}  // namespace disklib
