// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of block bit masks, digest lists and file signatures.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/defined_blocks_mask.h"
#include "io/digest/digests_array.h"
#include "io/digest/digests_list.h"
#include "io/digest/file_signature.h"

namespace fuzzseeds {
namespace {

// The first byte picks the form: bit mask, defined-blocks mask.
void bit_mask_seeds(const seeds_t& seeds) {
  // The size is 409617 bytes: 100 whole blocks and a tail of 17 bytes, which makes block 100 the
  // last valid index.
  auto mask = std::make_shared<cnt::CBlocksBitMask>(100 * 4096 + 17, 4096, false);
  mask->SetRange(3, 20, true);
  mask->SetBit(64, true);
  mask->SetBit(100, true);
  seeds.add("bit-mask", 0, written([&](auto& out) { mask->Serialize(out); }));
  // An exact multiple of the block size, 64 blocks with no short tail, unlike the mask above.
  const cnt::CBlocksBitMask full(64 * 65536, 65536, true);
  seeds.add("bit-mask-full", 0, written([&](auto& out) { full.Serialize(out); }));
  // Wraps the same mask object as the first seed, so both forms describe the same bits.
  const backup::CDefinedBlocksMask defined(mask);
  seeds.add("defined-blocks", 1, written([&](auto& out) { defined.WriteCompressed(out); }));
}

// The first byte picks the form: digests array, digests list.
void digests_seeds(const seeds_t& seeds) {
  digest::digests_array_t array(16, 5);
  for (std::uint64_t i = 0; i < 5; ++i) {
    // Each digest repeats one byte, 0x10 for element 0 up to 0x14 for element 4, which makes
    // elements easy to tell apart in a dump.
    const std::string value(16, static_cast<char>(0x10 + i));
    array.SetElement(i, value.data(), value.size());
  }
  seeds.add("digests-array", 0, written([&](auto& out) { array.Serialize(out); }));
  digest::CSerializableDigestsList list;
  // Only indexes 0, 2 and 4 are set, leaving gaps at 1 and 3.
  for (std::uint64_t i = 0; i < 3; ++i) list.SetElement(i * 2, digest::digest_bytes_t(20, static_cast<char>(0x60 + i)));
  seeds.add("digests-list", 1, written([&](auto& out) { list.Serialize(out); }));
}

// The first byte picks the form: plain, blob.
void signature_seeds(const seeds_t& seeds) {
  // Four digests match the signature below: 3 * 65536 + 500 bytes make three full blocks and one
  // short one. Change the size and this count together.
  auto signatureDigests = std::make_shared<digest::digests_array_t>(16, 4);
  for (std::uint64_t i = 0; i < 4; ++i) {
    const std::string value(16, static_cast<char>(0x21 * (i + 1)));
    signatureDigests->SetElement(i, value.data(), value.size());
  }
  const digest::file_signature_t signature(3 * 65536 + 500, 65536, signatureDigests);
  seeds.add("plain", 0, str(*digest::SerializeSignature(signature)));
  // Both blob seeds share the number 1 and differ only in the last argument.
  seeds.add("blob", 1, str(*digest::SerializeSignatureToBlob(signature, false)));
  seeds.add("blob-compressed", 1, str(*digest::SerializeSignatureToBlob(signature, true)));
}

const registration_t registration{
    {"bit_mask_fuzz", bit_mask_seeds}, {"digests_fuzz", digests_seeds}, {"signature_fuzz", signature_seeds}};

}  // namespace
}  // namespace fuzzseeds
