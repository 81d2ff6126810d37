// SPDX-License-Identifier: GPL-3.0-or-later
// Item links come from backup specifications and restore point texts.
// Invariants: only program exceptions and the parser's logic error escape; a parsed link writes
// a text that parses to the same link when its name and folder hold no "#" (which the writer
// does not escape).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "StgLib/stglib/kolvafs_link.h"
#include "core/exc/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  stglib::CKolvafsLink link;
  try {
    link = stglib::CKolvafsLink::Parse(text, "/source/disk.vmdk", (size & 1) == 0);
  } catch (const exc::exc_base_t&) {
    return 0;
  } catch (const std::logic_error&) {
    return 0;
  }
  if (!link.isLink) return 0;
  if (link.name.find_first_of("#@/\\") != std::string::npos || link.folder.find('#') != std::string::npos ||
      link.name.empty())
    return 0;
  const stglib::CKolvafsLink back = stglib::CKolvafsLink::Parse(stglib::CKolvafsLink::ToString(link), "", true);
  if (back.name != link.name || back.folder != link.folder || back.storagePath != link.storagePath ||
      back.options != link.options || back.hashTerminated != link.hashTerminated)
    std::abort();
  return 0;
}
