// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the "Keys" answer of a remote storage factory from arbitrary bytes: a u64 count, then
// that many key sets. A count the bytes cannot back must fail before it sizes anything, and every
// key set returned was read whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "StgLib/stglib/pod/remote_key_sets.h"
#include "core/exc/exceptions.h"
#include "crypto/keyset.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  auto blob = std::make_shared<stglib::pod::protocol::CFastBuffer>(size);
  if (size != 0) std::memcpy(blob->GetData(), data, size);
  try {
    const stglib::pod::remote_key_sets_t keySets = stglib::pod::ReadKeysBlob(blob);
    fuzzsupport::check(keySets.size() * crypto::CKeySet::kMinSerializedSize + 8 <= size);
    for (const auto& keySet : keySets) fuzzsupport::check(keySet != nullptr);
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
