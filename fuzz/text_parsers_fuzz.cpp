// SPDX-License-Identifier: GPL-3.0-or-later
// Parsers of texts from files and configuration: GUIDs, hexadecimal bytes,
// packed log names and XML entities. Any failure must be a program exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/byte_text.h"
#include "core/util/guid.h"
#include "core/util/log_name.h"
#include "core/util/xml_entities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const util::guid_t guid(text);
    if (util::guid_t(util::guid_to_astr(guid)) != guid) std::abort();
  } catch (const exc::runtime_exc_t&) {
  }
  try {
    const auto bytes = util::hex_to_bytes(text);
    if (bytes->size() * 2 != size) std::abort();
  } catch (const exc::runtime_exc_t&) {
  }
  try {
    util::unpack_log_name(text);
  } catch (const exc::runtime_exc_t&) {
  }
  if (util::unpack_log_name(util::pack_log_name(text)) != text) std::abort();
  util::str_xml_unescape(util::str_xml_escape(text));
  return 0;
}
