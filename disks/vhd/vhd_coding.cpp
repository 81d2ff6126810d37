// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/vhd_coding.h"

#include <utf8.h>

#include <iterator>

#include "core/util/text_conv.h"

namespace disklib::vhd {

// Turns UTF-16 text into wide strings, going through UTF-8. The byte version joins byte pairs into
// units up to the first zero unit and hands them to the unit version.
std::wstring utf16_to_wstr(const std::u16string& units) {
  std::u16string valid;
  // utf16to8 throws on an unpaired surrogate; mend those first.
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // A proper pair is copied whole, and ++i steps over its second half.
      valid.push_back(u);
      valid.push_back(units[++i]);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      valid.push_back(u'\uFFFD');
    } else {
      valid.push_back(u);
    }
  }
  std::string text;
  utf8::utf16to8(valid.begin(), valid.end(), std::back_inserter(text));
  return util::utf8_to_wstr(text);
}

std::wstring utf16le_bytes_to_wstr(const std::uint8_t* bytes, std::size_t size) {
  std::u16string units;
  // An odd last byte is ignored: size 5 reads the pairs at 0 and 2.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return utf16_to_wstr(units);
}

}  // namespace disklib::vhd
