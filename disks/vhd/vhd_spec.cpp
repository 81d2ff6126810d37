// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/vhd_spec.h"

#include <sstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "disks/vhd/vhd_structures.h"
#include "io/cnt/blocks_bit_mask.h"

namespace disklib::vhd {
namespace {
// Up, as every producer rounds; a capacity in the last sector below 2^64
// would wrap to a small one and shape a disk that holds nothing.
std::uint64_t RoundToSector(std::uint64_t bytes) {
  if (bytes > ~std::uint64_t{0} - 511)
    throw exc::runtime_exc_t("Invalid capacity: '%1'. It cannot be rounded up to whole sectors.", bytes);
  return (bytes + 511) / 512 * 512;
}
}  // namespace

std::string SaveVhdSpec(const SVhdSpec& spec) {
  try {
    xml::document_t document;
    xml::node_t root = xml::node_t(document).add_child("vhdSpec");
    root.set_attr("isFixed", spec.isFixed);
    root.set_attr("id", spec.id);
    root.set_attr("capacity", spec.capacity);
    root.set_attr("timeStamp", std::uint64_t{spec.timeStamp});
    xml::node_t geometry = root.add_child("geometry");
    geometry.set_attr("cyl", std::uint64_t{spec.geometry.cylinders});
    geometry.set_attr("heads", std::uint64_t{spec.geometry.heads});
    geometry.set_attr("sectorsPerTrack", std::uint64_t{spec.geometry.sectorsPerTrack});
    if (!spec.isFixed) root.add_child("dynDiskDetails").set_attr("blockSize", spec.blockSize);
    return document.to_string();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to serialize VHD disk backup metadata.", e);
  }
}

SVhdSpec LoadVhdSpec(const std::string& text) {
  try {
    const xml::document_t document = xml::document_t::parse(text);
    const xml::node_t root = xml::node_t(document).get_child("vhdSpec");
    SVhdSpec spec;
    spec.isFixed = root.get_attr_bool("isFixed");
    spec.id = root.get_attr_guid("id");
    spec.capacity = RoundToSector(root.get_attr_uint64("capacity"));
    spec.timeStamp = static_cast<std::uint32_t>(root.get_attr_uint64("timeStamp"));
    const xml::node_t geometry = root.get_child("geometry");
    spec.geometry.cylinders = static_cast<std::uint16_t>(geometry.get_attr_uint64("cyl"));
    spec.geometry.heads = static_cast<std::uint8_t>(geometry.get_attr_uint64("heads"));
    spec.geometry.sectorsPerTrack = static_cast<std::uint8_t>(geometry.get_attr_uint64("sectorsPerTrack"));
    if (spec.isFixed) {
      spec.blockSize = kVhdFixedBlockSize;
    } else {
      const std::int64_t blockSize = util::str_to_int64(root.get_child("dynDiskDetails").get_attr("blockSize"));
      // A size the dynamic header would refuse makes an image no reader
      // opens, and 0 would divide the block count by zero.
      if (blockSize <= 0)
        throw exc::runtime_exc_t("Invalid block size: '%1'. Block size is not power of 2.", util::to_str(blockSize));
      detail::ValidateBlockSize(static_cast<std::uint64_t>(blockSize));
      spec.blockSize = static_cast<std::uint64_t>(blockSize);
    }
    return spec;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to de-serialize VHD disk backup metadata ('%1').", text, e);
  }
}

namespace detail {

std::string vhd_scheme_t::ToString() const {
  std::ostringstream out;
  out << "{v7.0}:{" << (spec.isFixed ? "1" : "0") << "," << spec.timeStamp << "," << util::guid_to_astr(spec.id)
      << "," << spec.capacity << "," << spec.geometry.cylinders << "," << unsigned(spec.geometry.heads) << ","
      << unsigned(spec.geometry.sectorsPerTrack) << "," << spec.blockSize << "}:" << runs.size();
  for (const auto& run : runs) out << ":" << run.first << ":" << run.second;
  return out.str();
}

void vhd_scheme_t::MergeRuns(const std::vector<run_t>& input) {
  std::size_t r = 0;
  std::size_t s = 0;
  while (r < runs.size() && s < input.size()) {
    const run_t& in = input[s];
    run_t& have = runs[r];
    if (in.first + in.second < have.first) {
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(r), in);
      ++r;
      ++s;
    } else if (have.first + have.second < in.first) {
      ++r;
    } else {
      const std::uint64_t first = std::min(have.first, in.first);
      const std::uint64_t end = std::max(have.first + have.second, in.first + in.second);
      have = run_t(first, end - first);
      ++s;
    }
  }
  for (; s < input.size(); ++s) runs.push_back(input[s]);
}

void vhd_scheme_t::SetRunsFromMatrix(const std::shared_ptr<cnt::CBlocksBitMask>& matrix) {
  if (matrix->GetBlockSize() != spec.blockSize)
    throw exc::runtime_exc_t(
        "Size of the standard block for allocation matrix (%1) differs from standard block size for VHD (%2).",
        matrix->GetBlockSize(), spec.blockSize);
  const std::uint64_t bits = matrix->GetBitsCount();
  for (std::uint64_t i = 0; i < bits;) {
    if (!matrix->GetBit(i)) {
      ++i;
      continue;
    }
    std::uint64_t j = i;
    while (j < bits && matrix->GetBit(j)) ++j;
    runs.emplace_back(i, j - i);
    i = j;
  }
}

}  // namespace detail
}  // namespace disklib::vhd
