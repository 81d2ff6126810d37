// SPDX-License-Identifier: GPL-3.0-or-later
// VHDX disk scheme texts, as a backed-up disk item carries them. A text that
// parses writes back to a text that parses to the same fields; a small
// fixed or dynamic one also formats into memory without failing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_formatter.h"
#include "disks/vhdx/vhdx_scheme.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/image_files_fuzz.h"

namespace {

using disklib::vhdx::detail::CVhdxScheme;
using disklib::vhdx::detail::EVhdxDiskType;

// Small enough that the table and the written structures stay a few MiB.
constexpr std::uint64_t kMaxFormatted = 1ull << 30;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CVhdxScheme scheme;
  try {
    scheme.FromString(text);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::string written = scheme.ToString();
  CVhdxScheme again;
  again.FromString(written);
  fuzzsupport::check(again.ToString() == written);
  fuzzsupport::check(again.GetRuns() == scheme.GetRuns());
  const EVhdxDiskType type = scheme.GetDiskType();
  if (scheme.GetStoredCapacity() > kMaxFormatted || scheme.GetLogicalSectorSize() == 0 ||
      (type != EVhdxDiskType::fixed && type != EVhdxDiskType::dynamic))
    return 0;
  try {
    // Pages made as writes reach them: the formatter's structures lie at
    // whole MiB apart, and 1 MiB chunks cleared for each cost every input.
    fuzzsupport::sparse_file_t empty;
    auto file = std::make_shared<disklib::vhdx::base::CVhdxFilePartition>(std::make_shared<fuzzsupport::mem_file_t>(
        std::make_shared<fuzzsupport::sparse_bytes_t>(empty), false, L"/img/new.vhdx"));
    const auto sizes = disklib::vhdx::detail::FormatNewVhdx(file, scheme);
    fuzzsupport::check(sizes.second <= sizes.first && sizes.second % 1048576 == 0);
  } catch (const exc::exc_base_t&) {
    // Sector sizes that give no chunk ratio or do not fit the metadata items.
  }
  return 0;
}
