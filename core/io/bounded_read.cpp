// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/bounded_read.h"

#include <optional>
#include <string>

#include "core/exc/exceptions.h"

namespace io {

void check_remaining(const IReadOnlyDev& device, std::uint64_t needed, short_read_error_t fail) {
  const std::optional<std::uint64_t> remaining = device.Remaining();
  if (remaining && *remaining < needed) detail::short_read(fail, *remaining, needed);
}

void check_count(const IReadOnlyDev& device, std::uint64_t count, std::uint64_t minSize, const char* what) {
  const std::optional<std::uint64_t> remaining = device.Remaining();
  if (remaining) check_count(*remaining, count, minSize, what);
}

void check_count(std::uint64_t remaining, std::uint64_t count, std::uint64_t minSize, const char* what) {
  if (count == 0 || minSize == 0) return;
  if (count > remaining / minSize)
    throw exc::runtime_exc_t("The record announces %1 %2, but only %3 bytes remain (each takes at least %4 bytes).",
                             count, std::string(what), remaining, minSize);
}

}  // namespace io
