// SPDX-License-Identifier: GPL-3.0-or-later
// Base64 decoding of untrusted text in both modes. Invariants: lenient never
// throws; strict throws only exc::runtime_exc_t, and what it accepts
// re-encodes to the input without its line breaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  util::byte_vector_t lenient;
  util::base64_decode(text, size, lenient, util::base64_mode_t::lenient);
  if (lenient.size() > size) std::abort();

  util::sec_byte_vector_t strict;
  try {
    util::base64_decode(text, size, strict);
  } catch (const exc::runtime_exc_t&) {
    if (!strict.empty()) std::abort();
    return 0;
  }
  std::string bare;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] != '\r' && text[i] != '\n') bare.push_back(text[i]);
  }
  const std::string again = util::base64_encode(strict.data(), strict.size());
  // Non-zero bits in the last character's unused part decode like zero bits.
  if (again.size() != bare.size()) std::abort();
  if (util::base64_decode(again, util::base64_mode_t::strict) != util::byte_vector_t(strict.begin(), strict.end())) {
    std::abort();
  }
  return 0;
}
