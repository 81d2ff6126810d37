// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of change-tracking files, built from their layouts: nothing in the
// program writes them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/util/crc.h"
#include "core/util/le_coding.h"
#include "disks/ctk/ct_files.h"
#include "disks/ctk/ctp_table.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

using disklib::ct::vct_layout;
using disklib::ctk::detail::ctp_layout;

// Assembles change-tracking files by hand for ctk_files_fuzz. ctp_file and vct_file each lay out a
// zeroed header, store the fields at their layout offsets and append one 16-bit little-endian
// number per list entry. ctk_files_seeds puts a selector byte before each of these and before the
// text forms, which are written out as literals. Selectors 0 and 4 both take ctp_file output.
std::string ctp_file(std::uint64_t blockSize, std::uint64_t trackedSize, const std::vector<std::uint16_t>& indices) {
  std::string bytes(ctp_layout::kHeaderSize, '\0');
  // The pointer is good just until the string grows, so all header fields are stored before the
  // first push_back.
  auto* raw = reinterpret_cast<std::uint8_t*>(bytes.data());
  util::store_le<std::uint64_t>(raw + ctp_layout::kSignatureOffset, ctp_layout::kSignature);
  util::store_le<std::uint64_t>(raw + 8, ctp_layout::kHeaderSize);  // where the indices start
  util::store_le<std::uint64_t>(raw + ctp_layout::kVersionOffset, ctp_layout::kVersion);
  util::store_le<std::uint64_t>(raw + ctp_layout::kBlockSizeOffset, blockSize);
  util::store_le<std::uint64_t>(raw + ctp_layout::kTrackedSizeOffset, trackedSize);
  util::store_le<std::uint64_t>(raw + ctp_layout::kSequenceOffset, 7);
  for (const std::uint16_t index : indices) {
    bytes.push_back(static_cast<char>(index & 0xFF));
    bytes.push_back(static_cast<char>(index >> 8));
  }
  return bytes;
}

std::string vct_file(std::uint64_t blockSize, std::uint64_t trackedSize, const std::vector<std::uint16_t>& ids) {
  std::string bytes(vct_layout::kHeaderSize, '\0');
  auto* raw = reinterpret_cast<std::uint8_t*>(bytes.data());
  // Eight characters replace eight bytes, so the header keeps its size.
  bytes.replace(0, 8, "KolvaVCT");
  util::store_le<std::int64_t>(raw + vct_layout::kStateOffset, -1);
  util::store_le<std::uint32_t>(raw + vct_layout::kLastChangeIdOffset, 9);
  util::store_le<std::uint64_t>(raw + vct_layout::kBlockSizeOffset, blockSize);
  util::store_le<std::uint64_t>(raw + vct_layout::kSizeOffset, trackedSize);
  // The checksum covers the whole header, its own field included, so that field must hold the
  // fixed value while the CRC is computed. The result then overwrites it. A header field changed
  // after this point would no longer match; the ids lie outside the sum.
  util::store_le<std::uint32_t>(raw + vct_layout::kChecksumOffset, vct_layout::kChecksumFieldValue);
  util::store_le<std::uint32_t>(raw + vct_layout::kChecksumOffset, util::crc32_update(0, raw, vct_layout::kHeaderSize));
  for (const std::uint16_t id : ids) {
    bytes.push_back(static_cast<char>(id & 0xFF));
    bytes.push_back(static_cast<char>(id >> 8));
  }
  return bytes;
}

void ctk_files_seeds(const seeds_t& seeds) {
  // Six indices accompany five tracked blocks here; the next seed has three for three.
  seeds.add("ctp-line", 0, ctp_file(4096, 5 * 4096, {0, 1, 5, 0, 2, 9}));
  seeds.add("ctp-line-1mib", 0, ctp_file(1 << 20, 3 << 20, {1, 0, 1}));
  // 1100 bytes in 512-byte blocks make two full blocks and one of 76 bytes, hence three ids.
  seeds.add("vct", 1, vct_file(512, 1100, {2, 4, 5}));
  seeds.add("vct-4k", 1, vct_file(4096, 8 * 4096, {0, 1, 2, 3, 4, 5, 6, 7}));
  seeds.add("ctm", 2, "{ctm-v1}:0:512:512:512:8192:4096");
  seeds.add("ctm-empty", 2, "{ctm-v1}");
  seeds.add("extents", 3,
            "<changedExtents><extent startOffset=\"0\" length=\"10\"/><extent startOffset=\"4096\" length=\"8192\"/>"
            "<extent startOffset=\"65536\" length=\"1\"/></changedExtents>");
  seeds.add("ctp-tracker", 4, ctp_file(1 << 20, 4 << 20, {5, 1, 4, 3, 9}));
  seeds.add("ctp-tracker-small", 4, ctp_file(4096, 4 * 4096, {4, 4, 0, 4}));
}

const registration_t registration{{"ctk_files_fuzz", ctk_files_seeds}};

}  // namespace
}  // namespace fuzzseeds
