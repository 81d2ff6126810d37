// SPDX-License-Identifier: GPL-3.0-or-later
// VHDX log regions from arbitrary bytes: the entry reader, sequences and the
// active-sequence search over a 1 MiB ring, the bounds of what a sequence
// may write, and the replayed view of a file behind it. The first byte
// chooses whether the checksum of the entry at offset 0 is made right, so
// the descriptors behind it are reached. Reads and allocations stay within
// the ring; a found sequence is only applied in memory and through the
// read-only view.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/crc32c_fast.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_log_entry.h"
#include "disks/vhdx/vhdx_replay_partition.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/image_files_fuzz.h"

namespace {

using namespace disklib::vhdx;
using L = log::log_layout;

constexpr std::uint32_t kRing = 1048576;

// The checksum of the entry at offset 0 over its whole length, what lies
// past the given bytes being zeros; nothing for a length off the ring.
void seal_first_entry(std::string& region) {
  std::uint32_t length = 0;
  std::memcpy(&length, region.data() + L::kEntryLengthAt, 4);
  if (length < L::kHeaderSize || length > kRing) return;
  static const std::vector<std::uint8_t> zeros(65536, 0);
  const std::uint64_t given = std::min<std::uint64_t>(length, region.size());
  std::uint32_t crc = util::crc32c_update_fast(0, region.data(), L::kChecksumAt);
  crc = util::crc32c_update_fast(crc, zeros.data(), 4);
  crc = util::crc32c_update_fast(crc, region.data() + L::kChecksumAt + 4, given - L::kChecksumAt - 4);
  for (std::uint64_t left = length - given; left > 0;) {
    const std::uint64_t piece = std::min<std::uint64_t>(left, zeros.size());
    crc = util::crc32c_update_fast(crc, zeros.data(), piece);
    left -= piece;
  }
  for (int i = 0; i < 4; ++i) region[L::kChecksumAt + i] = static_cast<char>(crc >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  std::string region = input.bytes(kRing);
  if (region.size() < L::kHeaderSize) region.resize(L::kHeaderSize, '\0');
  if (choice & 1) seal_first_entry(region);
  // A file of the ring's size that holds the input's bytes, zeros after
  // them: no 1 MiB buffer is made and cleared for every input.
  fuzzsupport::sparse_file_t bytes;
  bytes.size = kRing;
  bytes.runs.push_back({0, region});
  auto file = std::make_shared<base::CVhdxFilePartition>(std::make_shared<fuzzsupport::mem_file_t>(
      std::make_shared<fuzzsupport::sparse_bytes_t>(bytes), true, L"/img/log"));
  base::CRingBufferPartition ring(file, 0, kRing);
  log::CVhdxReloadedLogEntry::TryRead(ring, 0);
  const auto guid = vhdx_guid_t::FromBytes(region.data() + L::kLogGuidAt);
  const auto sequence = log::FindActiveSequence(ring, guid);
  if (!sequence) return 0;
  fuzzsupport::check(sequence->GetTotalLength() <= kRing);
  // The sequence runs from its head's tail, or from right after the empty
  // entry of another log that tail names.
  const std::uint64_t tail = sequence->GetEntries().back()->GetTail();
  const std::uint64_t first = sequence->GetOffsets().front();
  fuzzsupport::check(first == tail || first == (tail + L::kSector) % kRing);
  // What passes the bounds stays within the file's end after the replay.
  try {
    sequence->CheckReplayBounds(kRing);
    std::uint64_t fileEnd = kRing;
    for (const auto& entry : sequence->GetEntries()) fileEnd = std::max(fileEnd, entry->GetLastFileOffset());
    fuzzsupport::check(fileEnd <= L::kMaxFileEnd);
    for (const auto& entry : sequence->GetEntries())
      for (const auto& descriptor : entry->GetDescriptors())
        fuzzsupport::check(descriptor->GetLength() != 0 && descriptor->GetFileOffset() <= fileEnd &&
                           descriptor->GetLength() <= fileEnd - descriptor->GetFileOffset());
  } catch (const exc::exc_base_t&) {
  }
  static std::vector<std::uint8_t> buffer(8192);
  for (const auto& entry : sequence->GetEntries()) {
    for (const auto& descriptor : entry->GetDescriptors()) {
      try {
        sequence->ApplyToBuffer(buffer.data(), descriptor->GetFileOffset(), static_cast<std::uint32_t>(buffer.size()));
      } catch (const exc::exc_base_t&) {
      }
    }
  }
  try {
    log::CVhdxReplayPartition view(sequence->GetLastFileOffset(), file, sequence);
    view.Read(0, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (view.GetSize() > buffer.size())
      view.Read(view.GetSize() - buffer.size(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
