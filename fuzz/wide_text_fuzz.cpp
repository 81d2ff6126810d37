// SPDX-License-Identifier: GPL-3.0-or-later
// Names and pages of the file-level-restore view from arbitrary bytes: the
// lenient UTF-8 to wide conversion that file names and listing pages of any
// encoding go through. It must never fail; it gives one wide character of
// the Basic Multilingual Plane per character or damaged sequence, never more
// characters than bytes, and exactly what the strict conversion gives for a
// text that conversion takes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "fs/flr/lin_dir_entry.h"
#include "fuzz/support/fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = fslib::lindir::ToWideLenient(text);
  check(wide.size() <= text.size());
  for (const wchar_t c : wide) check(static_cast<std::uint32_t>(c) <= 0xFFFF);
  try {
    check(util::utf8_to_wstr(text) == wide);
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
