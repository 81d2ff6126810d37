// SPDX-License-Identifier: GPL-3.0-or-later
// Parses snapshot slot headers from arbitrary bytes. The first byte chooses
// the slot format (0, 5, 9, or an unknown one) and whether the harness pads
// the input to the slot size and stamps a valid checksum over it, so that
// accepted headers are reached too. A failure must be one of the program's
// exceptions; an accepted header must serialise to bytes that parse back to
// a header of the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace stglib::tstg;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::int32_t kFormats[] = {0, 5, 9, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::int32_t format = kFormats[control & 3];
  std::vector<std::uint8_t> slot(data + 1, data + size);
  if ((control & 4) != 0 && format != 3) {
    slot.resize(std::max<std::uint64_t>(slot.size(), CSlotHdrRw::GetSlotSize(format)), 0);
    if (slot.size() >= 120) {
      std::uint32_t declared = 0;
      std::memcpy(&declared, slot.data() + 116, 4);
      const std::uint64_t end = std::min<std::uint64_t>(slot.size(), 124 + 16 * std::uint64_t{declared});
      const std::uint32_t crc = format > 5 ? CalcCrc32c(slot.data() + 4, end - 4) : CalcCrc32(slot.data() + 4, end - 4);
      std::memcpy(slot.data(), &crc, 4);
    }
  }
  std::shared_ptr<CSlotHdrRw> parsed;
  try {
    parsed = CSlotHdrRw::Parse(format, slot.data(), slot.size());
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  if (!parsed) return 0;
  const CSlotHdr& header = *parsed->GetHdr();
  check(header.GetUsedBankCount() <= header.GetMaxBankCount());
  std::ostringstream dump;
  header.Dump(CDumpIndent(0), dump);
  const std::vector<std::uint8_t> bytes = CSlotHdrRw::Serialize(*parsed);
  const auto again = CSlotHdrRw::Parse(format, bytes.data(), bytes.size());
  check(again != nullptr);
  check(CSlotHdrRw::Serialize(*again) == bytes);
  check(again->GetHdr()->GetSnapshot().Equals(header.GetSnapshot()));
  return 0;
}
