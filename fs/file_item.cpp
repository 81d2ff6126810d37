// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/file_item.h"

#include <string>

#include "core/exc/exceptions.h"

namespace fslib {

void ThrowUnsupportedWriteMode(std::uint32_t mode) {
  // "{0}" is the system's own placeholder spelling; filled here by hand so
  // no formatter reads it as one of its own.
  std::string text = "Unsupported write mode '{0}'";
  text.replace(text.find("{0}"), 3, std::to_string(mode));
  throw exc::runtime_exc_t(text);
}

std::uint64_t file_item_t::Skip(std::int64_t delta) {
  const std::uint64_t position = GetPosition();
  if (delta < 0 && static_cast<std::uint64_t>(-(delta + 1)) + 1 > position)
    throw exc::runtime_exc_t("Cannot skip before the start of file [%1]. Position: [%2]. Delta: [%3].", GetPath(),
                             position, delta);
  return Seek(position + static_cast<std::uint64_t>(delta));
}

}  // namespace fslib
