// SPDX-License-Identifier: GPL-3.0-or-later
// Restore point specifications come back in binary form from wherever a backup job stored them.
// Invariants: only program exceptions escape; what a read specification writes reads back to the
// same item paths and flag, and writes the same bytes again (the first write may normalise the
// storage paths' extent prefixes and the flag).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "core/util/singleton_manager.h"
#include "fuzz/support/stream_fuzz.h"
#include "restore/rp_spec.h"

namespace {

std::string Written(const restore::CRPSpec& spec) {
  io::binary_stream_tt output = fuzzsupport::stream_over(nullptr, 0);
  spec.Serialize(output);
  return fuzzsupport::written(output);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Item paths ask the storage library context for the local extent.
  util::CSingletonManager::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::binary_stream_tt input = fuzzsupport::stream_over(data, size);
  std::shared_ptr<restore::CRPSpec> spec;
  try {
    spec = restore::CRPSpec::Deserialize(input);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::string first = Written(*spec);
  io::binary_stream_tt reread =
      fuzzsupport::stream_over(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
  const std::shared_ptr<restore::CRPSpec> again = restore::CRPSpec::Deserialize(reread);
  if (*reread.Remaining() != 0) std::abort();
  if (again->IsForceExport() != spec->IsForceExport()) std::abort();
  const auto& items = spec->GetItemPaths();
  const auto& itemsAgain = again->GetItemPaths();
  if (items.size() != itemsAgain.size()) std::abort();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].GetInnerPath() != itemsAgain[i].GetInnerPath() ||
        items[i].GetStgPath().GetPath() != itemsAgain[i].GetStgPath().GetPath() ||
        items[i].GetStgPath().GetExtentLocation() != itemsAgain[i].GetStgPath().GetExtentLocation())
      std::abort();
  }
  if (Written(*again) != first) std::abort();
  return 0;
}
