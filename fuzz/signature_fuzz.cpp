// SPDX-License-Identifier: GPL-3.0-or-later
// Reads file signatures in their plain form and as persistent blobs from
// arbitrary bytes; the first byte chooses the form. A failure must be one of
// the program's exceptions; a signature that was read must compare, verify
// and write out without failing in ways its own data cannot explain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/digest/digests_array.h"
#include "io/digest/file_signature.h"

namespace {

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  digest::file_signature_ptr_t signature;
  try {
    signature = data[0] % 2 == 0 ? digest::DeserializeSignature(buffer) : digest::DeserializeSignatureFromBlob(buffer);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  check(signature->GetBlockSize() != 0);
  try {
    const auto mask = digest::CompareSignatures(*signature, *signature);
    check(mask->Count(true) == 0);
  } catch (const exc::exc_base_t&) {
    // A count that does not cover the file size is refused.
    check(signature->GetDigests()->GetCount() < signature->GetBlocksCount());
  }
  std::vector<std::uint64_t> corrupt;
  digest::VerifySignatures(*signature, *signature, corrupt);
  check(corrupt.empty());
  const auto blob = digest::SerializeSignatureToBlob(*signature, size % 3 == 0);
  const auto back = digest::DeserializeSignatureFromBlob(blob);
  check(*back->GetDigests() == *signature->GetDigests());
  check(back->GetFileSize() == signature->GetFileSize());
  return 0;
}
