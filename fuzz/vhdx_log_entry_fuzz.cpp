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
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_log_entry.h"
#include "disks/vhdx/vhdx_replay_partition.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace disklib::vhdx;
using L = log::log_layout;

constexpr std::uint32_t kRing = 1048576;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  std::string region = input.bytes(kRing);
  region.resize(kRing, '\0');
  if (choice & 1) {
    std::uint32_t length = 0;
    std::memcpy(&length, region.data() + L::kEntryLengthAt, 4);
    if (length >= L::kHeaderSize && length <= kRing) {
      const std::uint32_t crc = VhdxChecksum(region.data(), length, L::kChecksumAt);
      for (int i = 0; i < 4; ++i) region[L::kChecksumAt + i] = static_cast<char>(crc >> (8 * i));
    }
  }
  auto file = std::make_shared<base::CMemCachedPartition>();
  file->Write(0, region.data(), kRing);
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
  std::vector<std::uint8_t> buffer(8192);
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
