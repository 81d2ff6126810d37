// SPDX-License-Identifier: GPL-3.0-or-later
// Times read from text with a format: the first byte picks one of the
// formats the program's texts use, or takes the format from the input up to
// its first zero byte. A failure must be one of the program's exceptions; a
// time read with the default format prints in that format to a text that
// reads back to the same time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/date_time.h"
#include "fuzz/support/fuzz_support.h"

using fuzzsupport::check;

namespace {

const std::string kFormats[] = {
    util::CDateTime::DefaultFormat, "%d.%m.%Y %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y%m%dT%H%M%S", "%d/%m/%Y", "%H:%M",
    "%a %b %d %H:%M:%S %Y",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t choice = data[0] % (std::size(kFormats) + 1);
  std::string format;
  if (choice < std::size(kFormats)) {
    format = kFormats[choice];
  } else {
    const std::size_t end = text.find('\0');
    if (end == std::string::npos) return 0;
    format = text.substr(0, end);
    text.erase(0, end + 1);
  }
  util::CDateTime time;
  try {
    time = util::CDateTime(text, format);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  if (choice != 0 || !time.IsValid()) return 0;
  std::string printed;
  try {
    printed = time.ToString();
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  check(util::CDateTime(printed, format) == time);
  return 0;
}
