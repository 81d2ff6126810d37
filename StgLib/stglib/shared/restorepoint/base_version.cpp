// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/base_version.h"

#include <algorithm>
#include <cctype>

#include "compression/digest_engine.h"
#include "core/util/byte_text.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"

namespace stglib::shared {

namespace {

// Shifting out the low byte first fixes the order whatever the host's own is: 0x0102 is hashed as
// 02 01 and six zero bytes. Stored fingerprints depend on it.
void PutU64(alglib::calc::md5_digest_engine_t& engine, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  engine.Update(bytes, sizeof bytes);
}

}  // namespace

std::string CalcBaseVersionDigest(std::uint64_t fileSize, const digest::digests_array_t& digests) {
  alglib::calc::md5_digest_engine_t engine;
  PutU64(engine, fileSize);
  PutU64(engine, digests.GetDigestSize());
  const std::uint8_t* data = digests.GetData();
  std::uint64_t left = digests.GetCount() * digests.GetDigestSize();
  // Update is given a 32-bit length, so larger digest data has to be fed in pieces: 2.5 GiB goes
  // in as 1, 1 and 0.5 GiB. MD5 does not depend on how the input is split, so the step size does
  // not affect the result. With no digests the loop is skipped and just the two sizes are hashed.
  constexpr std::uint64_t kStep = std::uint64_t{1} << 30;
  while (left > 0) {
    const std::uint64_t step = std::min(left, kStep);
    engine.Update(data, static_cast<std::uint32_t>(step));
    data += step;
    left -= step;
  }
  const auto& digest = engine.Finalize();
  std::string hex = util::bytes_to_hex(digest.data(), digest.size());
  // The parameter is unsigned char because toupper is undefined for negative values other than
  // EOF.
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return hex;
}

std::string FindBaseVersionDigest(const cnt::CPropsDictionary* props) {
  std::string value;
  // Missing properties and a missing entry both leave the value empty.
  if (props) props->TryGetMbs(kBaseVersionDigestProp, value);
  return value;
}

std::shared_ptr<cnt::CPropsDictionary> WithBaseVersionDigest(const cnt::CPropsDictionary* props,
                                                             const std::string& digest) {
  std::shared_ptr<cnt::CPropsDictionary> copy =
      props ? cnt::CPropsDictionary::Deserialize(props->SerializeToBlob()) : std::make_shared<cnt::CPropsDictionary>();
  copy->SetMbs(kBaseVersionDigestProp, digest);
  return copy;
}

}  // namespace stglib::shared
